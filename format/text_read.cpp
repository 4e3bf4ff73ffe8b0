// Reading text chunks is not built yet: no layer has text.
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {

int32_t ReadTextLayer(PlugStruct*, TextLayerInfo* info) {
    zelMemZero(info, sizeof *info);
    return 0;
}

}  // namespace qlx
