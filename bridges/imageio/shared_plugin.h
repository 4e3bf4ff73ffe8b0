// The QLX plug-in as every reader and writer of this module reaches it: loaded by the driver's
// rule (QLX_PLUGIN, else qlx.so beside this module) the first time it is needed, and kept for the
// life of the process, as the image library keeps this module.
#ifndef QLX_BRIDGES_IMAGEIO_SHARED_PLUGIN_H
#define QLX_BRIDGES_IMAGEIO_SHARED_PLUGIN_H

#include <string>

#include "driver/plugin.h"

namespace qlximageio {

// The loaded plug-in; null with the cause in `error` when it cannot be loaded.
const qlxdriver::Plugin* SharedPlugin(std::string& error);

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_SHARED_PLUGIN_H
