// The host stream as the plug-in uses it, and the stream window through which the codec library
// sees one embedded image as a file of its own.
#ifndef QLX_PLUG_STREAM_H
#define QLX_PLUG_STREAM_H

#include <stdint.h>

#include "abi/abi.h"

namespace qlx {

// A stream object of the plug-in laid over one region of a host stream: position 0 of the window
// is parent position `base`. It keeps no data and no cached parent position: every transfer first
// puts the parent back at the window's own position, so several windows and the plug-in's own
// reads and writes can take turns on one parent. It sets no limit at either end. A seek from the
// end is not supported and answers 0 without moving.
//
// offset size field (32-bit build)
//      0   12 read, write, seek
//     12    4 word3 (0)
//     16    4 parent
//     20    4 base
//     24    4 position, held as an absolute parent position
struct StreamWindow {
    HostStream ops;
    int32_t word3;
    HostStream* parent;
    int32_t base;
    int32_t position;
};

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
