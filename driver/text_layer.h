// Text settings to and from the plug-in's text-layer record (property -117). The record's text
// is a block of the platform heap: on reading the plug-in hands it over and the host frees it;
// on writing the host allocates it and frees it once the plug-in has taken the record.
#ifndef QLX_DRIVER_TEXT_LAYER_H
#define QLX_DRIVER_TEXT_LAYER_H

#include <string>

#include "driver/document.h"
#include "abi/abi.h"

namespace qlxdriver {

// The settings of a reported record, its text read from its block (at most textLength units, up
// to the first zero unit). The block stays the caller's to free.
TextSettings TextSettingsOf(const TextLayerInfo& record);

// A text block of the platform heap, freed with its owner.
class HeapText {
public:
    HeapText() = default;
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    ~HeapText();
    ZelHandle handle = 0;
};

// The record for `settings`, its text in `text` (no block for an empty text). Fails when the
// face name has more than 31 UTF-16 units (the record's 32nd is its terminator), or the heap
// gives no block.
bool MakeTextLayer(const TextSettings& settings, TextLayerInfo& record, HeapText& text, std::string& error);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_TEXT_LAYER_H
