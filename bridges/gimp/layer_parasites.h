// What a GIMP layer keeps of a QLX layer beyond its pixels, as parasites on the layer: the text
// settings of a text layer, and the layer flag the document keeps (property -115). Both are
// persistent, so an XCF of the image keeps them too, and saving the image again as QLX writes them
// back.
//
// The text parasite "qlx-text-layer" holds UTF-8 lines "key=value", the first line "version=1".
// The text and the face name escape backslash, line feed, carriage return and the other control
// characters (\\, \n, \r, \xHH); integers are decimal; reals are the shortest decimal form that
// reads back to the same double. Unknown keys are passed over, keys not given are 0.
#ifndef QLX_BRIDGES_GIMP_LAYER_PARASITES_H
#define QLX_BRIDGES_GIMP_LAYER_PARASITES_H

#include <string>

#include "driver/document.h"

namespace qlxgimp {

inline constexpr const char* kTextParasite = "qlx-text-layer";
// "1" when the flag is set; a layer whose flag is clear carries none.
inline constexpr const char* kFlagParasite = "qlx-layer-flag";

std::string FormatTextSettings(const qlxdriver::TextSettings& settings);

// False with the cause in `error` on a line that is not "key=value", an unknown version, a
// number that does not parse or does not fit its field, or a bad escape.
bool ParseTextSettings(const std::string& data, qlxdriver::TextSettings& settings, std::string& error);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_LAYER_PARASITES_H
