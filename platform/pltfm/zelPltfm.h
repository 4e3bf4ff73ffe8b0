// The host platform's heap, memory and string services (zelPltfm).
//
// Host strings are zero-terminated UTF-16; ANSI strings are zero-terminated bytes of the host's
// code page, Windows-1252. Counts are signed 32-bit.
#ifndef ZEL_PLTFM_H
#define ZEL_PLTFM_H

#include "abi/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Heap. The first and, where present, the third argument select heap variants; the plug-in
// passes 0 (zelHeapUnlock's third argument: 1 after the caller filled the memory for the host).

// Returns a handle of `byteCount` bytes, or 0 when no memory is given (a negative count too).
ZelHandle QLX_CDECL zelHeapAlloc(int32_t heap, int32_t byteCount, int32_t flags);
// Returns the address of the handle's memory, fixed until the matching unlock; null for an
// unknown handle. Locks nest: each lock needs its own unlock.
void* QLX_CDECL zelHeapLock(int32_t heap, ZelHandle handle, int32_t flags);
// Ends one lock. An unknown or unlocked handle is refused (counted by the test control).
void QLX_CDECL zelHeapUnlock(int32_t heap, ZelHandle handle, int32_t filled);
// Releases the handle's memory: returns 0 when it was released, -1 when the free is refused
// because the handle is unknown or still locked.
int32_t QLX_CDECL zelHeapFree(int32_t heap, ZelHandle handle);

// Memory. The regions of zelMemCopy never overlap.
void QLX_CDECL zelMemCopy(void* destination, const void* source, int32_t byteCount);
void QLX_CDECL zelMemZero(void* destination, int32_t byteCount);
void QLX_CDECL zelMemSet(void* destination, int32_t byteValue, int32_t byteCount);

// Strings. The caller gives the destination room for the whole converted string and its
// terminator: one unit per ANSI byte, one ANSI byte per unit.
int32_t QLX_CDECL zelStrLen(const uint16_t* string);
void QLX_CDECL zelStrFromCStr(uint16_t* destination, const char* ansi);
// Units that Windows-1252 cannot hold become '?'.
void QLX_CDECL zelStrToCStr(char* destination, const uint16_t* string);

#ifdef __cplusplus
}
#endif

#endif  // ZEL_PLTFM_H
