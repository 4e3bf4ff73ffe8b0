/*
 * Writes a document through the plug-in into a temporary file, reads that file back and compares
 * it with the document in memory before it takes the target's place. SaveDocumentFile runs its
 * steps in a fixed order (check, create, write, close, verify, commit); the first that fails ends
 * the save, and the destructor of ReplacementFile then drops the uncommitted file. MatchesReadBack
 * compares the description field by field and the pixels by digest, so the read-back need not keep
 * pixels.
 */
#include "driver/files/save_file.h"

#include <cstdlib>

#include "driver/files/document_file.h"
#include "driver/files/file_stream.h"
#include "driver/files/file_system.h"
#include "driver/raster.h"
#include "driver/save_document.h"

namespace qlxdriver {

namespace {

// An inclusive bound: 128 read back as 130 passes, 131 is reported as a difference.
constexpr int32_t kOpacityTolerance = 2;

std::string Have(const std::string& what, int64_t have, int64_t want) {
    return what + ": have " + std::to_string(have) + ", want " + std::to_string(want);
}

// The digests the read-back must show for a layer: its colour planes, then its mask, which a
// layer without alpha gets all opaque.
std::vector<uint64_t> ExpectedLayerDigests(const Layer& layer) {
    std::vector<uint64_t> want = DigestPlanes(layer.pixels);
    if (!layer.pixels.alpha) {
        // A 100 x 50 layer without alpha expects one more digest, taken over 5000 bytes of 255.
        // The width is widened first so that the product is computed in size_t.
        const std::vector<uint8_t> opaque(static_cast<size_t>(layer.pixels.width) * layer.pixels.height, 255);
        PlaneDigest digest;
        digest.Add(opaque.data(), opaque.size());
        want.push_back(digest.Value());
    }
    return want;
}

}  // namespace

bool MatchesReadBack(const Document& written, bool lossless, const Document& read, const ReadOutcome& digests,
                     std::string& difference) {
    if (read.width != written.width || read.height != written.height) {
        difference = "size: have " + std::to_string(read.width) + " x " + std::to_string(read.height) + ", want " +
                     std::to_string(written.width) + " x " + std::to_string(written.height);
        return false;
    }
    if (read.model != written.model || read.bitsPerChannel != written.bitsPerChannel) {
        difference = "the depth differs from what was written";
        return false;
    }
    if (read.resolution.x != written.resolution.x || read.resolution.y != written.resolution.y) {
        difference = Have("horizontal resolution", read.resolution.x, written.resolution.x) + "; " +
                     Have("vertical resolution", read.resolution.y, written.resolution.y);
        return false;
    }
    // The loop below indexes read.layers by the positions of written.layers, so unequal counts
    // must end the comparison here.
    if (read.layers.size() != written.layers.size()) {
        difference =
            Have("layers", static_cast<int64_t>(read.layers.size()), static_cast<int64_t>(written.layers.size()));
        return false;
    }
    for (size_t i = 0; i < written.layers.size(); ++i) {
        const Layer& want = written.layers[i];
        const Layer& have = read.layers[i];
        const std::string place = "layer " + std::to_string(i) + " ";
        // Both edges are exclusive: left 10 and width 50 give right 60.
        const int32_t right = want.left + want.pixels.width, bottom = want.top + want.pixels.height;
        if (have.left != want.left || have.top != want.top || have.right != right || have.bottom != bottom) {
            difference = place + "lies elsewhere than written";
        } else if (have.name != StoredLayerName(want.name)) {
            // The name is compared in its stored form, so one that StoredLayerName alters can
            // still match.
            difference = place + "name: have \"" + have.name + "\", want \"" + StoredLayerName(want.name) + "\"";
        } else if (have.visible != want.visible) {
            difference = place + "visibility differs";
        } else if (std::abs(have.opacity - want.opacity) > kOpacityTolerance) {
            difference = Have(place + "opacity", have.opacity, want.opacity);
        } else if (have.flag115 != (want.flag115 & 1)) {
            // Only the lowest bit of the written flag is expected back: 3 must return as 1.
            difference = Have(place + "flag -115", have.flag115, want.flag115 & 1);
        } else if (have.text.has_value() != want.text.has_value()) {
            difference = place + (want.text ? "lost its text settings" : "gained text settings");
        } else if (want.text && (have.text->text != want.text->text || have.text->faceName != want.text->faceName)) {
            // The branch before this one has settled that both sides have text or neither has, so
            // testing want.text is enough before both are dereferenced.
            difference = place + "text or face name differs from what was written";
        } else if (lossless && digests.layers[i] != ExpectedLayerDigests(want)) {
            // Digests count only for a lossless save, since lossy coding may change the samples.
            difference = place + "pixels differ from those written";
        } else {
            continue;
        }
        return false;
    }
    if (lossless && digests.merged != DigestPlanes(written.merged)) {
        difference = "merged image: pixels differ from those written";
        return false;
    }
    return true;
}

bool SaveDocumentFile(const Plugin& plugin, const Document& document, const std::string& target,
                      const SaveRequest& request, Fault& fault) {
    if (!CheckWritable(document, fault)) return false;
    ReplacementFile file;
    std::string error;
    if (!file.Create(target, error)) {
        fault = {"", error};
        return false;
    }
    // The stream works on the handle that `file` owns; `file` is declared first and so outlives
    // the stream and the watch.
    FileStream stream(file.file());
    FileStreamWatch watch(stream);
    WriteRequest write;
    write.quality = request.quality;
    write.watch = &watch;
    write.progress = request.progress;
    if (!WriteDocument(plugin, stream.stream(), document, write, fault)) return false;
    // ClosePlug cannot report what failed inside it: the stream's record and the read-back can.
    if (stream.Faulted()) {
        fault = {"saving", stream.fault};
        return false;
    }
    // The read-back opens the file by its path, so data still buffered must be written out first.
    // Nothing may go through the stream after this.
    if (!file.Close(error)) {
        fault = {"saving", error};
        return false;
    }
    if (request.verify) {
        ReadRequest readBack;
        readBack.keepPixels = false;
        // An empty std::function throws when called, so the wrapper is set only when there is a
        // receiver. A phase "layer 2 of 4" arrives as "verifying: layer 2 of 4".
        if (request.progress) {
            readBack.progress = [&request](const ProgressStep& step) {
                request.progress({"verifying: " + step.phase, step.done, step.total});
            };
        }
        Document read;
        ReadOutcome digests;
        Fault readFault;
        if (!ReadDocumentFile(plugin, file.temporaryPath(), readBack, read, digests, readFault)) {
            fault = {"verifying the saved file", readFault.Text()};
            return false;
        }
        std::string difference;
        if (!MatchesReadBack(document, request.quality == 100, read, digests, difference)) {
            fault = {"verifying the saved file", difference};
            return false;
        }
    }
    if (!file.Commit(error)) {
        fault = {"saving", error};
        return false;
    }
    return true;
}

}  // namespace qlxdriver
