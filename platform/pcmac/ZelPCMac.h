// The host platform's text conversion service (ZelPCMac): strict UTF-8 <-> UTF-16.
#ifndef ZEL_PCMAC_H
#define ZEL_PCMAC_H

#include "abi/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Each returns a new zero-terminated string with the same text, owned by the caller until it is
// handed to Zel0UTFRelease, or null when the input is null or ill-formed (lone surrogates,
// overlong, truncated or out-of-range UTF-8 sequences) or no memory is given.
uint16_t* QLX_CDECL Zel0UTF16FromUTF8(const char* utf8);
char* QLX_CDECL Zel0UTF8FromUTF16(const uint16_t* utf16);
// Frees a string made by either conversion; null is ignored.
void QLX_CDECL Zel0UTFRelease(void* string);

#ifdef __cplusplus
}
#endif

#endif  // ZEL_PCMAC_H
