// The plug-in's two exports, for code linked with the plug-in itself (the plug-in and its tests).
// Hosts load the library at run time and find them by name (GetPlugInfoFunction,
// GetPlugStructFunction in abi/abi.h).
#ifndef QLX_PLUG_EXPORTS_H
#define QLX_PLUG_EXPORTS_H

#include "abi/abi.h"

extern "C" {
// Copies the first min(info->structSize, 1080) bytes of the descriptor to `info`; returns 1.
QLX_EXPORT int32_t QLX_CDECL GetPlugInfo(PlugInfo* info);
// Opens a reading (writeFlag 0) or writing session on `stream` for format 0 or 8; null when the
// format number is another, a reading stream holds no QLX document, or no record can be had.
QLX_EXPORT PlugStruct* QLX_CDECL GetPlugStruct(HostStream* stream, int32_t writeFlag, int32_t formatId);
}

#endif  // QLX_PLUG_EXPORTS_H
