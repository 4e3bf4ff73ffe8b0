// Writing text chunks is not built yet: no text chunk is written.
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {

void WriteTextLayer(PlugStruct*, const TextLayerInfo*) {}

}  // namespace qlx
