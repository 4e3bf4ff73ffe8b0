// Whole images kept for stb_image_write: rows are gathered in file order as they come, and the
// codec's finish codes them all and hands the file to the stream.
#include <stdlib.h>

#include "platform/fileio/portable_codec.h"

namespace zelio {
namespace {

size_t RowBytes(const Shape& shape) { return size_t(shape.width) * size_t(shape.channels); }

// The library's callers give B, G, R; the files hold R, G, B.
void CopyRow(const uint8_t* from, uint8_t* to, const Shape& shape) {
    size_t rowBytes = RowBytes(shape);
    for (size_t i = 0; i < rowBytes; i += size_t(shape.channels)) {
        if (shape.channels == 1) {
            to[i] = from[i];
        } else {
            to[i] = from[i + 2];
            to[i + 1] = from[i + 1];
            to[i + 2] = from[i];
        }
    }
}

}  // namespace

bool WholeCreate(WholeWriter* w, HostStream* stream, const Shape* shape) {
    uint64_t bytes = uint64_t(shape->width) * uint64_t(shape->height) * uint64_t(shape->channels);
    if (bytes > kWholeImageCap || !WriterInit(&w->out, stream) || !RewindStream(stream)) return false;
    w->shape = *shape;
    w->pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes)));
    return w->pixels != nullptr;
}

int32_t WholeWriteRows(WholeWriter* w, int32_t count, const uint8_t* first, ptrdiff_t distance) {
    for (int32_t done = 0; done < count; ++done, ++w->rows)
        CopyRow(first + done * distance, w->pixels + size_t(w->rows) * RowBytes(w->shape), w->shape);
    return count;
}

void PutToStream(void* context, void* data, int size) {
    if (size > 0) WriterPut(static_cast<StreamWriter*>(context), data, static_cast<size_t>(size));
}

void WholeCloseWriter(WholeWriter* w) {
    free(w->pixels);
    w->pixels = nullptr;
    WriterFree(&w->out);
}

}  // namespace zelio
