/*
 * Writes a document's images to PNG files while the document is read, so that their pixels need
 * not be kept. For each image the reader calls Begin, which opens a file and its writer thread,
 * then Rows for each band, the last of which commits the file. One image is open at a time. A
 * failed write stops all later ones, while an image cut short is only listed as failed; at the end
 * the file names are given to the layers.
 */
#include "host/model/extraction.h"

#include <memory>
#include <set>

#include "host/files/file_system.h"
#include "host/model/band_writer.h"
#include "host/model/document_file.h"
#include "host/model/safe_name.h"

namespace qlxhost {

namespace {

// One image being written: its file, replaced whole, the PNG going into it and the thread that
// writes the PNG's rows (last, so that it stops first).
struct ImageFile {
    std::string name;
    std::string place;
    ReplacementFile file;
    PngWriter png;
    std::unique_ptr<BandWriter> bands;
};

// Keeps references to the folder, request and extraction, which must outlive it. Begin takes the
// resolution from the very document that the read fills in.
class ExtractSink : public qlxdriver::RowSink {
public:
    ExtractSink(const std::string& folder, const ExtractRequest& request, Extraction& extraction)
        : folder_(folder), request_(request), extraction_(extraction) {}

    bool Begin(const qlxdriver::StartedImage& image, const Raster& shape, Fault& fault) override {
        // An image still open here never got its last row, so it is given up before the next one
        // starts.
        Abandon();
        // The slot is added before anything can fail, which keeps layerFiles_ in step with the
        // layers even when this one is refused.
        if (!image.IsMerged()) layerFiles_.emplace_back();
        // The read keeps going after a fault, so each later image must be refused here.
        if (!extraction_.writeError.empty()) return Refuse(image, fault);
        auto next = std::make_unique<ImageFile>();
        next->name = image.IsMerged() ? std::string(kMergedImageName)
                                      : LayerFileName(image.index, Utf8FromUtf16(image.name), taken_);
        next->place = image.place;
        std::string error;
        const std::string path = JoinPath(folder_, next->name);
        if (!next->file.Create(path, error, ReplacementFile::Links::Refuse) ||
            !next->png.Start(next->file.file(), ShapeOf(shape), &extraction_.document.resolution, request_.compression,
                             error)) {
            return WriteFailed(path, error, fault);
        }
        next->bands = std::make_unique<BandWriter>(next->png, ShapeOf(shape));
        // Only the pointer moves; the ImageFile stays in place, so the BandWriter's reference to
        // its png remains valid.
        open_ = std::move(next);
        return true;
    }

    bool Rows(const qlxdriver::StartedImage& image, int32_t first, int32_t count, qlxdriver::PlaneBand& band,
              Fault& fault) override {
        std::string error;
        if (!open_->bands->Push(count, [&](int plane, int32_t row) { return band.Row(plane, row); }, error)) {
            return WriteFailed(JoinPath(folder_, open_->name), error, fault);
        }
        if (request_.progress != nullptr) {
            request_.progress->Show(ProgressStep{"writing PNGs: " + image.place, first + count, image.height});
        }
        // With a height of 100, a band of 4 rows starting at 96 completes the image; earlier bands
        // return here.
        if (first + count < image.height) return true;
        // The order matters: the writer thread is joined before this thread finishes the PNG, and
        // the commit comes last, so that only a complete file takes the final name.
        if (!open_->bands->Finish(error) || !open_->png.Finish(error) || !open_->file.Close(error) ||
            !open_->file.Commit(error)) {
            return WriteFailed(JoinPath(folder_, open_->name), error, fault);
        }
        (image.IsMerged() ? mergedFile_ : layerFiles_.back()) = open_->name;
        open_.reset();
        return true;
    }

    // After the read: the image left unfinished is counted as failed.
    void Finish() { Abandon(); }

    // The file of each layer started, in their order ("" for one not written), and of the merged image.
    const std::vector<std::string>& layerFiles() const { return layerFiles_; }
    const std::string& mergedFile() const { return mergedFile_; }

private:
    void Abandon() {
        // After a write error nothing is added, as writeError already tells the cause.
        if (open_ && extraction_.writeError.empty()) extraction_.failed.push_back(open_->place);
        open_.reset();
    }

    bool Refuse(const qlxdriver::StartedImage& image, Fault& fault) {
        fault = {image.place, "not written after the failed write"};
        return false;
    }

    bool WriteFailed(const std::string& path, const std::string& error, Fault& fault) {
        extraction_.writeError = path + ": " + error;
        open_.reset();
        fault = {"", extraction_.writeError};
        return false;
    }

    const std::string& folder_;
    const ExtractRequest& request_;
    Extraction& extraction_;
    // Starts with the names of the merged image and the manifest, to keep layer files from taking
    // them.
    std::set<std::string> taken_ = {kMergedImageName, kManifestName};
    std::unique_ptr<ImageFile> open_;
    std::vector<std::string> layerFiles_;
    std::string mergedFile_;
};

// The files written go to their layers; the layers without one are left out.
void NameTheImages(const ExtractSink& sink, Document& document) {
    std::vector<Layer> kept;
    // Bounded by both lists, since a read that stops early may have started fewer images than the
    // document has layers.
    for (size_t i = 0; i < document.layers.size() && i < sink.layerFiles().size(); ++i) {
        if (sink.layerFiles()[i].empty()) continue;
        document.layers[i].image = sink.layerFiles()[i];
        kept.push_back(std::move(document.layers[i]));
    }
    document.layers = std::move(kept);
    document.mergedImage = sink.mergedFile();
}

}  // namespace

bool ExtractDocument(const Plugin& plugin, const std::string& path, const std::string& folder,
                     const ExtractRequest& request, Extraction& extraction, Fault& fault) {
    extraction = Extraction{};
    ExtractSink sink(folder, request, extraction);
    ReadRequest read;
    read.keepPixels = false;
    read.sink = &sink;
    read.keepGoing = true;
    read.budget = request.budget;
    // The sink shows the progress: each image is written as it is read.
    if (request.progress != nullptr) request.progress->SetSubject(path);
    ReadOutcome outcome;
    const bool ok = ReadDocument(plugin, path, read, extraction.document, outcome, fault);
    // Must precede the checks below: an image cut off at the end of the read is only now added to
    // the failed ones.
    sink.Finish();
    extraction.notes = outcome.notes;
    // A width above zero shows that the description was read, even if the pixels later failed.
    extraction.described = extraction.document.width > 0;
    NameTheImages(sink, extraction.document);
    return ok && extraction.failed.empty() && extraction.writeError.empty();
}

}  // namespace qlxhost
