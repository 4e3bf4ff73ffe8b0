// read_installed FILE: reads a QLX document whole through the installed driver and the plug-in
// it finds, and prints "WIDTHxHEIGHT, N layers: NAME, NAME, ...; merged WIDTHxHEIGHT". Exit
// status 1 on a failure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/plugin.h"
#include "driver/read_document.h"

namespace {

// The document's bytes in memory, read-only, as the plug-in reads a host's stream.
struct BytesStream {
    HostStream base;
    std::vector<char> bytes;
    int32_t at = 0;
};

int32_t QLX_CDECL Read(HostStream* self, void* destination, int32_t count) {
    auto* s = reinterpret_cast<BytesStream*>(self);
    const int32_t left = static_cast<int32_t>(s->bytes.size()) - s->at;
    const int32_t n = count < left ? count : left;
    if (n <= 0) return 0;
    std::memcpy(destination, s->bytes.data() + s->at, static_cast<size_t>(n));
    s->at += n;
    return n;
}

int32_t QLX_CDECL Write(HostStream*, const void*, int32_t) { return 0; }

int32_t QLX_CDECL Seek(HostStream* self, int32_t offset, int32_t origin) {
    auto* s = reinterpret_cast<BytesStream*>(self);
    const int64_t base = origin == kSeekStart ? 0 : origin == kSeekCurrent ? s->at : static_cast<int64_t>(s->bytes.size());
    const int64_t to = base + offset;
    if (to >= 0 && to <= static_cast<int64_t>(s->bytes.size())) s->at = static_cast<int32_t>(to);
    return s->at;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_installed FILE\n");
        return 2;
    }
    BytesStream stream{{Read, Write, Seek}, {}, 0};
    std::ifstream file(argv[1], std::ios::binary);
    stream.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "read_installed: cannot read %s\n", argv[1]);
        return 1;
    }

    qlxdriver::Plugin plugin;
    std::string error;
    if (!qlxdriver::LoadPlugin(qlxdriver::DefaultPluginPath(), plugin, error)) {
        std::fprintf(stderr, "read_installed: %s\n", error.c_str());
        return 1;
    }
    qlxdriver::Document document;
    qlxdriver::ReadOutcome outcome;
    qlxdriver::Fault fault;
    const bool read = qlxdriver::ReadDocument(plugin, &stream.base, {}, document, outcome, fault);
    qlxdriver::UnloadPlugin(plugin);
    if (!read) {
        std::fprintf(stderr, "read_installed: %s: %s\n", argv[1], fault.Text().c_str());
        return 1;
    }
    std::printf("%dx%d, %zu layers:", document.width, document.height, document.layers.size());
    const char* separator = " ";
    for (const qlxdriver::Layer& layer : document.layers) {
        std::printf("%s%s", separator, layer.name.c_str());
        separator = ", ";
    }
    std::printf("; merged %dx%d\n", document.merged.width, document.merged.height);
    return 0;
}
