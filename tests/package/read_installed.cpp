// read_installed FILE: reads a QLX document whole through the installed driver and the plug-in
// it finds, and prints "WIDTHxHEIGHT, N layers: NAME, NAME, ...; merged WIDTHxHEIGHT". Exit
// status 1 on a failure.
#include <cstdio>
#include <string>

#include "driver/files/document_file.h"
#include "driver/plugin.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_installed FILE\n");
        return 2;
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
    const bool read = qlxdriver::ReadDocumentFile(plugin, argv[1], {}, document, outcome, fault);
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
