// The raw structure of a QLX file, read by the host itself without the plug-in and without
// decoding any image: the header, every directory record, every block the header and the records
// point at (offset and kind), the heads of the name blocks and the fields of the text chunks.
// Every read is bounded by the file: what lies outside it is named as a problem, never followed.
#ifndef QLX_HOST_DUMP_H
#define QLX_HOST_DUMP_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/files/json.h"

namespace qlxhost {

// An object of scalars (a directory record, a block): most of a large dump, so it is kept as the
// text of its members rather than as a tree.
class FlatObject {
public:
    void Add(const char* key, int64_t value) { members_.emplace_back(key, std::to_string(value)); }
    void Add(const char* key, const std::string& text) { members_.emplace_back(key, JsonScalarText(Json(text))); }
    // Each member's key and its value's JSON text.
    const std::vector<std::pair<const char*, std::string>>& members() const { return members_; }
    Json ToJson() const;

private:
    std::vector<std::pair<const char*, std::string>> members_;
};

// Where the structure goes as the file is walked: its members in their order (file, size, header,
// directory, blocks, names, textChunks, problems), each scalar or object whole, each array's
// elements one by one.
class StructureSink {
public:
    virtual ~StructureSink() = default;
    virtual void Member(const std::string& key, const Json& value) = 0;
    virtual void BeginArray(const std::string& key) = 0;
    virtual void Element(const Json& value) = 0;
    virtual void Element(const FlatObject& object) { Element(object.ToJson()); }
    virtual void EndArray() = 0;
};

// Walks the structure of the file at `path` into `sink`, holding no more than a part of its
// directory at a time. False when the file cannot be read or does not start with a QLX header,
// with the cause in `error`.
bool DumpStructure(const std::string& path, StructureSink& sink, std::string& error);

// The structure as a tree (the `dump --json` output).
bool DumpStructure(const std::string& path, Json& tree, std::string& error);

// Writes the structure to `out` as it walks it: as JSON (the tree's JsonText) or as text (its
// StructureText).
bool WriteStructure(const std::string& path, bool json, FILE* out, std::string& error);

// The same tree as indented text, one "key  value" line per scalar.
std::string StructureText(const Json& tree);

}  // namespace qlxhost

#endif  // QLX_HOST_DUMP_H
