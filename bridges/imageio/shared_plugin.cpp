#include "bridges/imageio/shared_plugin.h"

namespace qlximageio {

namespace {

struct Loaded {
    qlxdriver::Plugin plugin;
    bool ok = false;
    std::string error;
};

Loaded Load() {
    Loaded loaded;
    loaded.ok = qlxdriver::LoadPlugin(qlxdriver::DefaultPluginPath(), loaded.plugin, loaded.error);
    return loaded;
}

}  // namespace

const qlxdriver::Plugin* SharedPlugin(std::string& error) {
    static const Loaded loaded = Load();  // once, also when several threads open images at once
    error = loaded.error;
    return loaded.ok ? &loaded.plugin : nullptr;
}

}  // namespace qlximageio
