#include "driver/failure.h"

#include "abi/abi.h"

namespace qlxdriver {

std::string PlugErrorText(int32_t code) {
    const char* words = nullptr;
    switch (code) {
        // The plug-in asks the heap for what the data declares: a damaged size fails here too.
        case kErrorNoMemory: words = "the data declares a size the plug-in cannot hold, or memory ran out"; break;
        case kErrorDoesNotFit: words = "the document's data, the codec library or the request does not fit"; break;
        case kErrorShortWrite: words = "the stream took fewer bytes than written"; break;
        case kErrorNoCode: words = "the plug-in recorded no cause"; break;
        default: words = "an error code the host does not know"; break;
    }
    return std::string(words) + " (" + std::to_string(code) + ")";
}

}  // namespace qlxdriver
