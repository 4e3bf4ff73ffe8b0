// Text-layer chunks are not built yet: no layer has text, and no text chunk is written.
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {

int32_t ReadTextLayer(PlugStruct*, TextLayerInfo* info) {
    zelMemZero(info, sizeof *info);
    return 0;
}

void WriteTextLayer(PlugStruct*, const TextLayerInfo*) {}

}  // namespace qlx
