// The raw structure of a QLX file, read by the host itself without the plug-in and without
// decoding any image: the header, every directory record, every block the header and the records
// point at (offset and kind), the heads of the name blocks and the fields of the text chunks.
// Every read is bounded by the file: what lies outside it is named as a problem, never followed.
#ifndef QLX_HOST_DUMP_H
#define QLX_HOST_DUMP_H

#include <string>

#include "host/files/json.h"

namespace qlxhost {

// The structure of the file at `path` as a tree (the `dump --json` output). False when the file
// cannot be read or does not start with a QLX header, with the cause in `error`.
bool DumpStructure(const std::string& path, Json& tree, std::string& error);

// The same tree as indented text, one "key  value" line per scalar.
std::string StructureText(const Json& tree);

}  // namespace qlxhost

#endif  // QLX_HOST_DUMP_H
