// The host platform as the plug-in links it: heap, memory and strings (zelPltfm), text
// conversion (ZelPCMac) and the image codec library (zelFileIO).
#ifndef QLX_PLUG_PLATFORM_H
#define QLX_PLUG_PLATFORM_H

#include "platform/fileio/zelFileIO.h"
#include "platform/pcmac/ZelPCMac.h"
#include "platform/pltfm/zelPltfm.h"

#endif  // QLX_PLUG_PLATFORM_H
