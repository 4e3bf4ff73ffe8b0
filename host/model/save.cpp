/*
 * Passes a save on to the driver's SaveDocumentFile with the host's settings.
 */
#include "host/model/save.h"

namespace qlxhost {

bool SaveDocument(const Plugin& plugin, const Document& document, const std::string& target, const SaveRequest& request,
                  Fault& fault) {
    qlxdriver::SaveRequest save;
    save.quality = request.quality;
    save.verify = request.verify;
    if (Progress* progress = request.progress; progress != nullptr) {
        progress->SetSubject(target);
        // Captures the pointer only, so the Progress must live until the save returns.
        save.progress = [progress](const ProgressStep& step) { progress->Show(step); };
    }
    return qlxdriver::SaveDocumentFile(plugin, document, target, save, fault);
}

}  // namespace qlxhost
