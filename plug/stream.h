// The host stream as the plug-in uses it, and the stream window through which the codec library
// sees one embedded image as a file of its own.
#ifndef QLX_PLUG_STREAM_H
#define QLX_PLUG_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "abi/abi.h"
#include "format/layout.h"

namespace qlx {

// A stream object of the plug-in laid over one region of a host stream: position 0 of the window
// is parent position `base`. It keeps no data and no cached parent position: every transfer first
// puts the parent back at the window's own position, so several windows and the plug-in's own
// reads and writes can take turns on one parent. It sets no limit at either end. A seek from the
// end is not supported and answers 0 without moving.
//
// The codec library calls the window through its first three words, as it calls a HostStream;
// the rest is the plug-in's own. A is the size of an address: 4 on 32-bit builds, where the
// window is 28 bytes, and 8 on 64-bit builds, where parent is aligned past 4 bytes of padding
// and the window is 48 bytes.
//
// offset size field
//      0   3A read, write, seek
//     3A    4 word3 (0)
//   3A+4  A-4 padding (64-bit builds only)
//     4A    A parent
//     5A    4 base
//   5A+4    4 position, held as an absolute parent position
struct StreamWindow {
    HostStream ops;
    int32_t word3;
    HostStream* parent;
    int32_t base;
    int32_t position;
};

namespace stream_window {
constexpr int kAddress = static_cast<int>(sizeof(void*));
constexpr int kOperations = 0;
constexpr int kWord3 = 3 * kAddress;
constexpr int kPadding = 3 * kAddress + 4;
constexpr int kParent = 4 * kAddress;
constexpr int kBase = 5 * kAddress;
constexpr int kPosition = 5 * kAddress + 4;
constexpr int kSize = 5 * kAddress + 8;
constexpr Field kFields[] = {
    {kOperations, 3 * kAddress},
    {kWord3, 4},
    {kPadding, kAddress - 4},
    {kParent, kAddress},
    {kBase, 4},
    {kPosition, 4},
};
static_assert(MisplacedField(kFields, 0, kSize) == kFieldsInPlace,
              "StreamWindow: a field out of place (the note gives its index)");
static_assert(offsetof(StreamWindow, ops) == kOperations && sizeof(HostStream) == 3 * kAddress,
              "StreamWindow.ops");
static_assert(offsetof(StreamWindow, word3) == kWord3, "StreamWindow.word3 offset");
static_assert(offsetof(StreamWindow, parent) == kParent, "StreamWindow.parent offset");
static_assert(offsetof(StreamWindow, base) == kBase, "StreamWindow.base offset");
static_assert(offsetof(StreamWindow, position) == kPosition, "StreamWindow.position offset");
static_assert(sizeof(StreamWindow) == kSize, "StreamWindow size");
}  // namespace stream_window

// A new window over `parent` whose position 0 is parent position `base`; null when no block is had.
StreamWindow* OpenStreamWindow(HostStream* parent, int32_t base);
void CloseStreamWindow(StreamWindow* window);
// Closes *window when it is set and clears it.
void CloseStreamWindowField(StreamWindow** window);

// The stream's position (a seek by 0 from the current position).
int32_t StreamTell(HostStream* stream);
// Goes to an absolute offset; the result is the stream's answer.
int32_t StreamSeekTo(HostStream* stream, int32_t offset);
// The stream's length (a seek by 0 from the end), with the position put back afterwards.
int32_t StreamLength(HostStream* stream);
// True when the stream took or gave all `count` bytes.
bool WriteAll(HostStream* stream, const void* source, int32_t count);
bool ReadAll(HostStream* stream, void* destination, int32_t count);

// Raises the stream's position to the next multiple of 4 by writing zero bytes, and returns the
// raised position. `complete`, when given, is cleared if the stream refused any of the filler.
int32_t AlignStream(HostStream* stream, bool* complete = nullptr);

// Swaps the two bytes of each of the first `count` 16-bit units at `units`; nothing for count <= 0.
void SwapUnits(uint16_t* units, int32_t count);

}  // namespace qlx

#endif  // QLX_PLUG_STREAM_H
