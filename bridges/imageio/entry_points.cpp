// The entry points the image library looks up in a format plug-in named qlx.imageio.so: its
// interface version, the library version it was built against, and the reader's and writer's
// factories with the file extensions they serve. A version script exports these alone.
#include <OpenImageIO/imageio.h>

#include "bridges/imageio/qlx_input.h"
#include "bridges/imageio/qlx_output.h"

extern "C" {

OIIO_EXPORT int qlx_imageio_version = OIIO_PLUGIN_VERSION;

OIIO_EXPORT const char* qlx_imageio_library_version() { return nullptr; }

OIIO_EXPORT OIIO::ImageInput* qlx_input_imageio_create() { return new qlximageio::QlxInput; }

OIIO_EXPORT const char* qlx_input_extensions[] = {"qlx", nullptr};

OIIO_EXPORT OIIO::ImageOutput* qlx_output_imageio_create() { return new qlximageio::QlxOutput; }

OIIO_EXPORT const char* qlx_output_extensions[] = {"qlx", nullptr};

}  // extern "C"
