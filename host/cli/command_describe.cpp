// qlx describe: the plug-in's descriptor.
#include <cstdio>

#include "host/cli/command.h"
#include "host/files/escapes.h"
#include "host/model/document.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx describe\n"
    "Prints the descriptor of the plug-in: its format number, description, file pattern and the\n"
    "words it fixes for the host.\n";

}  // namespace

int RunDescribe(Context& context, const std::vector<std::string>& args) {
    CommandLine line("describe", kUsage, context.settings());
    // Declared only to collect stray operands, so that they are refused with this command's own
    // message and not the parser's.
    std::vector<std::string> operands;
    line.app().add_option("OPERAND", operands);
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    if (!operands.empty()) return UsageError("describe", "takes no operands");
    const Plugin* plugin = context.LoadedPlugin();
    if (plugin == nullptr) return kExitFailed;
    // Starts zeroed, so a field the plug-in leaves alone prints as 0 or as empty text. The size
    // has to be set before the call, while the rest is the plug-in's to fill.
    PlugInfo info{};
    info.structSize = sizeof info;
    plugin->getPlugInfo(&info);
    std::printf("format       %d\n", info.formatId);
    // The descriptor's text is UTF-16: it is converted to UTF-8 first and then passed through
    // Printable, like other outside text that the commands print.
    std::printf("description  %s\n", Printable(Utf8FromUtf16(UnitsUpTo(info.description, 260))).c_str());
    std::printf("pattern      %s\n", Printable(Utf8FromUtf16(UnitsUpTo(info.extensionPattern, 260))).c_str());
    std::printf("words        %d %d %d %d %d %d %d %d\n", info.word4, info.word12, info.word16, info.word20,
                info.word24, info.word28, info.word32, info.word36);
    return kExitOk;
}

}  // namespace qlxhost
