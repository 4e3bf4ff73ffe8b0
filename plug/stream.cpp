/*
 * Presents a parent stream, shifted by a base offset, as a stream of its own, and adds helpers for
 * seeking, whole transfers and alignment. A window keeps its own position in parent coordinates
 * and seeks the parent there before each transfer, so windows sharing one parent do not disturb
 * each other's place. The parent itself is left wherever the last window operation put it.
 */
#include "plug/stream.h"

#include "plug/blocks.h"

namespace qlx {
namespace {

// Window positions are parent positions; offsets from a codec may be anything, so the sums wrap
// as the 32-bit words they are instead of overflowing.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

StreamWindow* Self(HostStream* stream) { return reinterpret_cast<StreamWindow*>(stream); }

int32_t QLX_CDECL WindowRead(HostStream* stream, void* destination, int32_t count) {
    StreamWindow* w = Self(stream);
    w->parent->seek(w->parent, w->position, kSeekStart);
    int32_t n = w->parent->read(w->parent, destination, count);
    // Advances by the parent's result rather than by count, so a short read leaves the position
    // right behind the bytes delivered.
    w->position = Wrap(static_cast<int64_t>(w->position) + n);
    return n;
}

int32_t QLX_CDECL WindowWrite(HostStream* stream, const void* source, int32_t count) {
    StreamWindow* w = Self(stream);
    w->parent->seek(w->parent, w->position, kSeekStart);
    int32_t n = w->parent->write(w->parent, source, count);
    w->position = Wrap(static_cast<int64_t>(w->position) + n);
    return n;
}

int32_t QLX_CDECL WindowSeek(HostStream* stream, int32_t offset, int32_t origin) {
    StreamWindow* w = Self(stream);
    switch (origin) {
        // With base 100, offset 20 puts the position at 120, and the call answers 20.
        case kSeekStart: w->position = Wrap(static_cast<int64_t>(w->base) + offset); break;
        case kSeekCurrent: w->position = Wrap(static_cast<int64_t>(w->position) + offset); break;
        // Nothing moves here, so StreamLength on a window gives 0.
        case kSeekEnd: return 0;
        default: break;
    }
    w->parent->seek(w->parent, w->position, kSeekStart);
    return Wrap(static_cast<int64_t>(w->position) - w->base);
}

const HostStream kWindowOperations = {WindowRead, WindowWrite, WindowSeek};

}  // namespace

StreamWindow* OpenStreamWindow(HostStream* parent, int32_t base) {
    StreamWindow* w = static_cast<StreamWindow*>(AllocBlock(sizeof(StreamWindow)));
    if (w == nullptr) return nullptr;
    w->ops = kWindowOperations;
    w->word3 = 0;
    w->parent = parent;
    w->base = base;
    w->position = base;
    return w;
}

void CloseStreamWindow(StreamWindow* window) { FreeBlock(window); }

void CloseStreamWindowField(StreamWindow** window) {
    if (*window == nullptr) return;
    CloseStreamWindow(*window);
    *window = nullptr;
}

int32_t StreamTell(HostStream* stream) { return stream->seek(stream, 0, kSeekCurrent); }

int32_t StreamSeekTo(HostStream* stream, int32_t offset) { return stream->seek(stream, offset, kSeekStart); }

// Measuring moves the stream to its end, so the old position is taken first and restored
// afterwards.
int32_t StreamLength(HostStream* stream) {
    int32_t here = StreamTell(stream);
    int32_t end = stream->seek(stream, 0, kSeekEnd);
    StreamSeekTo(stream, here);
    return end;
}

bool WriteAll(HostStream* stream, const void* source, int32_t count) {
    return stream->write(stream, source, count) == count;
}

bool ReadAll(HostStream* stream, void* destination, int32_t count) {
    return stream->read(stream, destination, count) == count;
}

// Pads with zeros to a multiple of 4: from position 10 it writes 2 bytes and returns 12. A short
// write only clears the flag, which is never set to true here, so the caller initialises it.
int32_t AlignStream(HostStream* stream, bool* complete) {
    int32_t p = StreamTell(stream);
    // The unsigned remainder stays within 0 to 3 even for a negative position.
    int32_t remainder = static_cast<int32_t>(static_cast<uint32_t>(p) % 4);
    if (remainder != 0) {
        static const uint8_t kZeros[4] = {0, 0, 0, 0};
        int32_t filler = 4 - remainder;
        if (!WriteAll(stream, kZeros, filler) && complete != nullptr) *complete = false;
        p = Wrap(static_cast<int64_t>(p) + filler);
    }
    return p;
}

void SwapUnits(uint16_t* units, int32_t count) {
    for (int32_t i = 0; i < count; ++i) units[i] = static_cast<uint16_t>((units[i] >> 8) | (units[i] << 8));
}

}  // namespace qlx
