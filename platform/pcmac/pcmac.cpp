// Stand-in for the host platform's text conversion service: strict UTF-8 <-> UTF-16.
// Ill-formed input (lone or reversed surrogates, overlong, truncated, stray or out-of-range UTF-8
// sequences) gives null rather than replacement characters: the caller decides what to do.
#include "platform/pcmac/ZelPCMac.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/pcmac/ZelPCMacControl.h"

namespace {

std::atomic<int32_t> gLiveStrings{0};
std::atomic<int32_t> gFailCountdown{0};

bool FailArmed() {
    int32_t n = gFailCountdown.load();
    while (n > 0) {
        if (gFailCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

// Decodes one code point starting at s[i]; advances i. Returns -1 for an ill-formed sequence.
int32_t DecodeUtf8(const uint8_t* s, size_t& i) {
    uint8_t lead = s[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length;
    int32_t cp;
    int32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return -1;  // a continuation byte, an overlong two-byte lead or a lead past U+10FFFF
    }
    for (int k = 1; k < length; ++k) {
        uint8_t next = s[i + k];  // a terminating zero is no continuation byte, so we stop there
        if ((next & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += static_cast<size_t>(length);
    return cp;
}

template <typename T>
T* NewString(size_t units) {
    T* string = static_cast<T*>(std::malloc(units * sizeof(T)));
    if (string != nullptr) ++gLiveStrings;
    return string;
}

}  // namespace

extern "C" {

uint16_t* QLX_CDECL Zel0UTF16FromUTF8(const char* utf8) {
    if (utf8 == nullptr || FailArmed()) return nullptr;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
    // Every code point takes at least as many bytes as units, so the byte length bounds the units.
    size_t bytes = std::strlen(utf8);
    uint16_t* out = NewString<uint16_t>(bytes + 1);
    if (out == nullptr) return nullptr;
    size_t n = 0;
    for (size_t i = 0; s[i] != 0;) {
        int32_t cp = DecodeUtf8(s, i);
        if (cp < 0) {
            Zel0UTFRelease(out);
            return nullptr;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = static_cast<uint16_t>(0xD800 | (cp >> 10));
            out[n++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out[n++] = static_cast<uint16_t>(cp);
        }
    }
    out[n] = 0;
    return out;
}

char* QLX_CDECL Zel0UTF8FromUTF16(const uint16_t* utf16) {
    if (utf16 == nullptr || FailArmed()) return nullptr;
    size_t units = 0;
    while (utf16[units] != 0) ++units;
    // At most three bytes per unit (a pair of units takes four bytes).
    char* out = NewString<char>(units * 3 + 1);
    if (out == nullptr) return nullptr;
    uint8_t* o = reinterpret_cast<uint8_t*>(out);
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            Zel0UTFRelease(out);
            return nullptr;
        }
        if (cp < 0x80) {
            o[n++] = static_cast<uint8_t>(cp);
        } else if (cp < 0x800) {
            o[n++] = static_cast<uint8_t>(0xC0 | (cp >> 6));
            o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            o[n++] = static_cast<uint8_t>(0xE0 | (cp >> 12));
            o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        } else {
            o[n++] = static_cast<uint8_t>(0xF0 | (cp >> 18));
            o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        }
    }
    o[n] = 0;
    return out;
}

void QLX_CDECL Zel0UTFRelease(void* string) {
    if (string == nullptr) return;
    std::free(string);
    --gLiveStrings;
}

int32_t zelPCMacTestLiveStrings(void) { return gLiveStrings.load(); }

void zelPCMacTestFailConversion(int32_t n) { gFailCountdown.store(n); }

}  // extern "C"
