// file-qlx: GIMP's file plug-in for QLX documents. It registers a load procedure (by extension
// and by the signature at the start of the file) and a save procedure with a quality argument,
// and reaches the QLX plug-in beside it through the table driver.
#include <cstdint>
#include <string>

#include <libgimp/gimp.h>

#include "bridges/gimp/load.h"
#include "bridges/gimp/quality_dialog.h"
#include "bridges/gimp/save.h"
#include "driver/plugin.h"

namespace {

constexpr const char* kBinary = "file-qlx";
constexpr const char* kLoadProcedure = "file-qlx-load";
constexpr const char* kSaveProcedure = "file-qlx-save";
constexpr const char* kMimeType = "image/x-qlx";

// GIMP's parameter records name their strings without const.
constexpr GimpParamDef Param(GimpPDBArgType type, const char* name, const char* description) {
    return {type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

void Query() {
    // The order of these lists is a contract: Load and Save read their arguments by position, the
    // filename at index 1 for loading and 3 for saving, the image at 1 and the quality at 5.
    static const GimpParamDef loadArguments[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        Param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    static const GimpParamDef loadResults[] = {Param(GIMP_PDB_IMAGE, "image", "The image")};
    static const GimpParamDef saveArguments[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        Param(GIMP_PDB_IMAGE, "image", "The image to save"),
        Param(GIMP_PDB_DRAWABLE, "drawable", "Not used: every layer of the image is saved"),
        Param(GIMP_PDB_STRING, "filename", "The name of the file to save the image in"),
        Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
        Param(GIMP_PDB_INT32, "quality",
              "0 or 100: lossless (the default); 1-99: lossy at that quality (a 16-bit document is lossless)"),
    };
    gimp_install_procedure(kLoadProcedure, "Loads QLX layered documents",
                           "Opens a QLX document as an image of one layer per document layer, with their names, "
                           "places, opacity, visibility and masks; text layers keep their text settings.",
                           "QLX", "QLX", "2026", "QLX layered document", nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments, loadResults);
    // The handlers refer to the procedure by name, so they follow its installation. The magic rule
    // looks at offset 0, which lets GIMP recognise a document whose extension says nothing.
    gimp_register_file_handler_mime(kLoadProcedure, kMimeType);
    gimp_register_magic_load_handler(kLoadProcedure, "qlx", "", "0,string,XLQW");

    gimp_install_procedure(kSaveProcedure, "Saves QLX layered documents",
                           "Saves every layer of the image, with its name, place, opacity, visibility and mask "
                           "(alpha times layer mask), and the merged image. Quality 0 or 100 saves lossless, 1-99 "
                           "lossy.",
                           "QLX", "QLX", "2026", "QLX layered document", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                           G_N_ELEMENTS(saveArguments), 0, saveArguments, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, kMimeType);
    gimp_register_save_handler(kSaveProcedure, "qlx", "");
}

// The codec's quality for the argument: 0 (what gimp-file-save passes) and 100 are lossless.
bool QualityOf(int32_t argument, int32_t& quality, std::string& error) {
    // The codec sees a single value for lossless: 0 and 100 both give 100, 37 stays 37, while -1
    // and 101 fail and leave quality as it was.
    if (argument < 0 || argument > 100) {
        error = "a quality of " + std::to_string(argument) + ": it is 0 or 100 for lossless, 1-99 for lossy";
        return false;
    }
    quality = argument == 0 ? 100 : argument;
    return true;
}

// The QLX plug-in, loaded for one call and unloaded after it.
class LoadedPlugin {
public:
    LoadedPlugin() { loaded_ = qlxdriver::LoadPlugin(qlxdriver::DefaultPluginPath(), plugin_, error_); }
    // A copy would unload the same plug-in twice.
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    ~LoadedPlugin() {
        // Only a load that succeeded is paired with an unload.
        if (loaded_) qlxdriver::UnloadPlugin(plugin_);
    }
    // Callers check this before they use get(). The constructor has no result to return, so it
    // keeps the cause in error_ until it is asked for here.
    bool Loaded(std::string& error) const {
        if (!loaded_) error = "the QLX plug-in cannot be loaded: " + error_;
        return loaded_;
    }
    const qlxdriver::Plugin& get() const { return plugin_; }

private:
    qlxdriver::Plugin plugin_;
    std::string error_;
    bool loaded_ = false;
};

bool Load(const GimpParam* params, gint32& image, std::string& error) {
    const std::string filename = params[1].data.d_string;
    // Lives until Load returns, so the plug-in stays loaded through the whole of LoadImage.
    LoadedPlugin plugin;
    if (!plugin.Loaded(error)) return false;
    image = qlxgimp::LoadImage(plugin.get(), filename, error);
    if (image == -1) error = filename + ": " + error;
    return image != -1;
}

// The quality a save uses: the argument of a non-interactive call, the user's choice in the
// export dialog (which starts from the last one), or the last one.
GimpPDBStatusType ChooseQuality(gint nparams, const GimpParam* params, int32_t& quality, std::string& error) {
    // Overwrites quality only if an earlier save stored one; otherwise the caller's 100 stands.
    // The stored bytes have to be an int32_t, as Save writes them.
    gimp_get_data(kSaveProcedure, &quality);
    switch (static_cast<GimpRunMode>(params[0].data.d_int32)) {
        case GIMP_RUN_INTERACTIVE:
            return qlxgimp::AskQuality(kBinary, kSaveProcedure, quality) ? GIMP_PDB_SUCCESS : GIMP_PDB_CANCEL;
        case GIMP_RUN_WITH_LAST_VALS: return GIMP_PDB_SUCCESS;
        case GIMP_RUN_NONINTERACTIVE: break;
    }
    // Drops whatever gimp_get_data fetched, so a script's result does not depend on earlier saves.
    // The quality is optional: Run lets a call with five arguments through, and index 5 exists
    // only from the sixth.
    quality = 100;
    if (nparams > 5 && !QualityOf(params[5].data.d_int32, quality, error)) return GIMP_PDB_CALLING_ERROR;
    return GIMP_PDB_SUCCESS;
}

GimpPDBStatusType Save(gint nparams, const GimpParam* params, std::string& error) {
    const std::string filename = params[3].data.d_string;
    int32_t quality = 100;
    // The quality is settled before the plug-in is loaded, so a cancelled dialog or a bad argument
    // costs no load. A cancel leaves error empty, and Run then returns the status alone.
    if (const GimpPDBStatusType chosen = ChooseQuality(nparams, params, quality, error); chosen != GIMP_PDB_SUCCESS) {
        return chosen;
    }
    LoadedPlugin plugin;
    if (!plugin.Loaded(error)) return GIMP_PDB_EXECUTION_ERROR;
    if (!qlxgimp::SaveImage(plugin.get(), params[1].data.d_image, filename, quality, error)) {
        error = filename + ": " + error;
        return GIMP_PDB_EXECUTION_ERROR;
    }
    // Stored only once SaveImage has succeeded, so a cancelled or failed save does not change the
    // last quality. Non-interactive saves store theirs too.
    gimp_set_data(kSaveProcedure, &quality, sizeof quality);
    return GIMP_PDB_SUCCESS;
}

void Run(const gchar* name, gint nparams, const GimpParam* params, gint* nreturn, GimpParam** results) {
    // Static because GIMP reads the results after Run has returned; error has to outlive the call
    // as well, since values[1] may point into its buffer.
    static GimpParam values[2];
    static std::string error;
    // GEGL has to be initialised before the drawables' buffers are read or written.
    gegl_init(nullptr, nullptr);
    error.clear();
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    *nreturn = 1;
    *results = values;

    const std::string procedure = name;
    // This status stands for an unknown procedure name or too few arguments.
    GimpPDBStatusType status = GIMP_PDB_CALLING_ERROR;
    if (procedure == kLoadProcedure && nparams >= 3) {
        gint32 image = -1;
        status = Load(params, image, error) ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
        if (status == GIMP_PDB_SUCCESS) {
            *nreturn = 2;
            values[1].type = GIMP_PDB_IMAGE;
            values[1].data.d_image = image;
        }
    } else if (procedure == kSaveProcedure && nparams >= 5) {
        status = Save(nparams, params, error);
    }
    values[0].data.d_status = status;
    // A successful call must leave error empty, because the message takes the slot that holds the
    // loaded image.
    if (!error.empty()) {
        // GIMP shows the second result of a failed call as its error message.
        *nreturn = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = const_cast<gchar*>(error.c_str());
    }
}

// MAIN() hands GIMP the plug-in's callbacks under this name.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

}  // namespace

// Expands to the program's main, which hands PLUG_IN_INFO to gimp_main; GIMP then has it run Query
// or Run.
MAIN()
