// File names for the layers that `extract` writes. A layer name is outside input: the file name
// made from it holds no path separator, no control character, no name that starts with a dot
// (so neither "." nor ".."), nothing a common file system refuses, and stays short.
#ifndef QLX_HOST_SAFE_NAME_H
#define QLX_HOST_SAFE_NAME_H

#include <set>
#include <string>

namespace qlxhost {

// The most bytes of a layer name kept in its file name.
constexpr size_t kMaxNameBytesInFileName = 64;

// The name's characters that are safe in a file name, others replaced by '_', cut to
// kMaxNameBytesInFileName bytes on a character boundary; "layer" when nothing is left.
std::string SafeNamePart(const std::string& layerName);

// "NN-name.png", NN the record index (at least two digits), unique among `taken` (compared without
// regard to ASCII case, for file systems that ignore it), and added to `taken`.
std::string LayerFileName(int index, const std::string& layerName, std::set<std::string>& taken);

}  // namespace qlxhost

#endif  // QLX_HOST_SAFE_NAME_H
