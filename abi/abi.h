// QLX plug-in ABI: every record, callback and function type that crosses the boundary between the
// host, the plug-in and the host's codec library. Hosts, the plug-in and the codec library all
// include this one header.
//
// On a 32-bit build every record has exactly the size and field offsets of the host's contract
// (checked below). On a 64-bit build every address-sized field takes 8 bytes at the same offset,
// and nothing else in a record moves. Address-sized fields at offsets that are not 8-aligned on
// 64-bit targets (SaveInfo::saveOptions and EncodeParams::codecOptions, both at 1068) are byte
// arrays, read and written with LoadAddress / StoreAddress.
//
// All words are 32-bit little-endian; counts, offsets and positions are signed.
#ifndef QLX_ABI_ABI_H
#define QLX_ABI_ABI_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The one calling convention of every exported function, table operation, stream operation and
// callback: the C convention, spelled out where the platform has more than one.
#if defined(_WIN32) && !defined(_WIN64)
#define QLX_CDECL __cdecl
#else
#define QLX_CDECL
#endif

// The plug-in's two exports carry this; everything else in the plug-in stays hidden.
#if defined(_WIN32)
#define QLX_EXPORT __declspec(dllexport)
#else
#define QLX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define QLX_STATIC_ASSERT static_assert
extern "C" {
#else
#define QLX_STATIC_ASSERT _Static_assert
#endif

// Size of an address-sized field: 4 on the platform's 32-bit ABI, 8 on 64-bit builds.
#define QLX_ADDRESS_SIZE ((int)sizeof(void*))

// A handle of the host heap (zelHeapAlloc). 32 bits on every target: the heap hands out indices.
typedef uint32_t ZelHandle;

// ---------------------------------------------------------------------------------------------
// Stream objects

// The host's stream. Only its first three words are used; a stream object of the plug-in or of a
// test "derives" from it by making a HostStream its first member.
//
// read:  copies up to `count` bytes at the current position to `destination` and returns how many
//        it copied (fewer at the end of the data or on an error; never negative for count >= 0).
// write: takes up to `count` bytes from `source` at the current position and returns how many it
//        took; fewer means the stream refused the rest.
// seek:  moves by `offset` from origin 0 (start), 1 (current position) or 2 (end) and returns the
//        position after the move, counted from the start. A seek by 0 from the current position
//        asks for the position.
typedef struct HostStream HostStream;
struct HostStream {
    int32_t(QLX_CDECL* read)(HostStream* self, void* destination, int32_t count);
    int32_t(QLX_CDECL* write)(HostStream* self, const void* source, int32_t count);
    int32_t(QLX_CDECL* seek)(HostStream* self, int32_t offset, int32_t origin);
};

enum { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// ---------------------------------------------------------------------------------------------
// PlugInfo: the constant descriptor that GetPlugInfo copies to the host.
//
// offset size field
//      0    4 structSize (1080)
//      4   36 words at 4..36 (fixed values for the host)
//     40  520 description: 260 UTF-16 units
//    560  520 extensionPattern: 260 UTF-16 units
typedef struct PlugInfo {
    int32_t structSize;
    int32_t word4;
    int32_t formatId;
    int32_t word12;
    int32_t word16;
    int32_t word20;
    int32_t word24;
    int32_t word28;
    int32_t word32;
    int32_t word36;
    uint16_t description[260];
    uint16_t extensionPattern[260];
} PlugInfo;

enum { kPlugInfoSize = 1080, kQlxFormatId = 8 };

// ---------------------------------------------------------------------------------------------
// ImageInfo: a whole image, the document (plug-in to host) or one embedded image (codec library
// to plug-in).
typedef struct ImageInfo {
    int32_t structSize;  //    0: 1084
    int32_t formatId;    //    4
    int32_t pageCount;   //    8: layers the host may read one by one
    int32_t word12;      //   12
    int32_t word16;      //   16
    int32_t colorModel;  //   20: 1 RGB, 16 grey
    int32_t bitsPerChannel;  // 24: the codec library puts an image's bits per pixel here
    int32_t channelCount;    // 28
    int32_t word32;          // 32
    uint8_t reserved36[1032];  // 36
    int32_t width;   // 1068
    int32_t height;  // 1072
    int32_t word1076;
    int32_t word1080;
} ImageInfo;

enum { kImageInfoSize = 1084, kColorModelRgb = 1, kColorModelGrey = 16 };

// ---------------------------------------------------------------------------------------------
// PageInfo: one image to be read or written, a layer or the merged image.
typedef struct PageInfo {
    int32_t structSize;    //    0: 1604
    int32_t pageKind;      //    4: 1 raster layer or merged image, 3 text layer
    int32_t channelCount;  //    8: colour channels, plus 1 with an alpha plane
    int32_t hasAlpha;      //   12
    int32_t word16;        //   16
    uint8_t palette[1032];  //  20
    int32_t left;      // 1052
    int32_t top;       // 1056
    int32_t right;     // 1060, exclusive
    int32_t bottom;    // 1064, exclusive
    int32_t rowBytes;  // 1068
    int32_t rowOrder;  // 1072
    int32_t visible;   // 1076
    int32_t opacity;   // 1080: 0..255
    uint16_t name[260];  // 1084: UTF-16, zero-terminated within the field
} PageInfo;

enum { kPageInfoSize = 1604, kPageKindRaster = 1, kPageKindText = 3, kNameUnits = 260 };

// ---------------------------------------------------------------------------------------------
// SaveInfo: the host's description of the document it is about to save. Only read.
typedef struct SaveInfo {
    int32_t word0;
    int32_t word4;
    int32_t pageCount;       //    8
    int32_t colorModel;      //   12
    int32_t bitsPerChannel;  //   16
    int32_t word20;          //   20
    uint8_t reserved24[1032];
    int32_t width;         // 1056
    int32_t height;        // 1060
    int32_t channelCount;  // 1064
    uint8_t saveOptions[sizeof(void*)];  // 1068: address of the save options, or null
} SaveInfo;

// The host's save options block: the quality stands at offset 4 (100 selects lossless coding).
typedef struct SaveOptions {
    int32_t word0;
    int32_t quality;
} SaveOptions;

// ---------------------------------------------------------------------------------------------
// RowFormat: how the host lays out rows when saving. The plug-in writes only the words it answers.
typedef struct RowFormat {
    int32_t word0;
    int32_t word4;
    int32_t word8;
    int32_t word12;       // 1 when the session takes layers
    int32_t word16;
    int32_t codecFormat;  // 20: 2 lossless, 1 lossy
    int32_t word24;
    int32_t rowBytes;     // 28: bytes of one row of one plane
} RowFormat;

// ---------------------------------------------------------------------------------------------
// EncodeParams and its options blocks: what the plug-in asks of the codec for a new image.
typedef struct EncodeParams {
    int32_t structSize;         //    0: 1072
    int32_t codecFormat;        //    4: 2 lossless, 1 lossy
    int32_t word8;              //    8
    int32_t codecColorModel;    //   12: 16 grey, 2 colour
    int32_t codecBitsPerPixel;  //   16: 8 or 24
    int32_t word20;             //   20
    uint8_t reserved24[1032];
    int32_t width;     // 1056
    int32_t height;    // 1060
    int32_t word1064;  // 1064: 1
    uint8_t codecOptions[sizeof(void*)];  // 1068: LosslessOptions* or LossyOptions*
} EncodeParams;

typedef struct LosslessOptions {
    int32_t reserved;
    int32_t bitsPerPixel;  // equal to codecBitsPerPixel
    int32_t word8;         // 1
} LosslessOptions;

typedef struct LossyOptions {
    int32_t reserved;
    int32_t quality;
} LossyOptions;

enum {
    kEncodeParamsSize = 1072,
    kCodecFormatLossy = 1,
    kCodecFormatLossless = 2,
    kCodecColorModelGrey = 16,
    kCodecColorModelColour = 2,
    kRowOrderLossless = 2,  // the row order the codec reports for its lossless images
};

// ---------------------------------------------------------------------------------------------
// PlaneSet: entry i is the address of the first row to fill or take in plane i. Planes 0..2 are
// the colour planes (grey uses plane 0), the alpha plane is entry channelCount - 1. All planes
// advance by the same signed row distance; a negative distance goes with the address of the last
// row and runs from the bottom of a plane upwards.
typedef uint8_t* const* PlaneSet;

// ---------------------------------------------------------------------------------------------
// TextLayerInfo: the host's record of a text layer's settings (property -117), 208 bytes.
typedef struct TextFont {
    int32_t height;       //  0
    int32_t width;        //  4
    int32_t escapement;   //  8
    int32_t orientation;  // 12
    int32_t weight;       // 16
    uint8_t italic;       // 20
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t charSet;
    uint8_t outPrecision;
    uint8_t clipPrecision;
    uint8_t quality;
    uint8_t pitchAndFamily;  // 27
    uint16_t faceName[32];   // 28: UTF-16
} TextFont;

typedef struct TextLayerInfo {
    TextFont font;        //   0
    ZelHandle text;       //  92: heap handle of the zero-terminated UTF-16 text, or 0
    int32_t textLength;   //  96: characters of text with the terminating zero
    int32_t textParam1;   // 100
    double wholeParam;    // 104
    int32_t modeCode;     // 112
    int32_t modeFlag;     // 116
    int32_t textParam2;   // 120
    int32_t textParam3;   // 124
    int32_t textParam4;   // 128
    int32_t textParam5;   // 132
    int32_t textParam6;   // 136
    int32_t textParam7;   // 140
    int32_t textParam8;   // 144
    int32_t textParam9;   // 148
    int32_t extraParam1;  // 152
    int32_t extraParam2;  // 156
    double realParam[6];  // 160..207: realParam1..realParam6
} TextLayerInfo;

enum { kTextLayerInfoSize = 208 };

// ---------------------------------------------------------------------------------------------
// Parameters and properties

enum {
    kParamResolutionX = 14001,
    kParamResolutionY = 14002,
    kPropertyFlagBit0 = -107,  // bit 0 of the layer flags, reported only
    kPropertyFlagBit2 = -115,  // bit 2 of the layer flags
    kPropertyTextLayer = -117,  // the TextLayerInfo of a text layer
};

// The host's reporting function: called once per value with its id, its size in bytes, the
// value's address (valid only during the call) and the host's own word, handed back unchanged.
typedef int32_t(QLX_CDECL* ReportFunction)(int32_t id, int32_t size, const void* value, void* hostWord);

// ---------------------------------------------------------------------------------------------
// The session and its table of operations. Slot N lies at byte sizeof(void*) * N of the session
// record. The host sees the session only through this table.

typedef struct PlugStruct PlugStruct;

typedef struct PlugTable {
    int32_t(QLX_CDECL* ReadImageInfo)(PlugStruct* session, ImageInfo* info);  // 0
    void* slot1;
    int32_t(QLX_CDECL* EnumParams)(PlugStruct* session, ReportFunction report, void* hostWord);  // 2
    int32_t(QLX_CDECL* EnumProperties)(PlugStruct* session, ReportFunction report, void* hostWord);  // 3
    int32_t(QLX_CDECL* StartReadImage)(PlugStruct* session, PageInfo* page);  // 4
    int32_t(QLX_CDECL* StartReadPage)(PlugStruct* session, PageInfo* page);   // 5
    int32_t(QLX_CDECL* ReadRows)(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance);  // 6
    void* slot7;
    int32_t(QLX_CDECL* StartWrite)(PlugStruct* session, const SaveInfo* save, RowFormat* format);  // 8
    int32_t(QLX_CDECL* SetPageInfo)(PlugStruct* session, const PageInfo* page, RowFormat* format);  // 9
    int32_t(QLX_CDECL* SetParam)(PlugStruct* session, int32_t id, const void* value, int32_t size);  // 10
    int32_t(QLX_CDECL* SetProperty)(PlugStruct* session, int32_t id, const void* value, int32_t size);  // 11
    int32_t(QLX_CDECL* StartWriteImage)(PlugStruct* session);  // 12
    int32_t(QLX_CDECL* StartWritePage)(PlugStruct* session);   // 13
    int32_t(QLX_CDECL* WriteRows)(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance);  // 14
    int32_t(QLX_CDECL* EndPage)(PlugStruct* session);       // 15
    int32_t(QLX_CDECL* ClosePlug)(PlugStruct* session);     // 16
    int32_t(QLX_CDECL* GetPlugError)(PlugStruct* session);  // 17
    int32_t(QLX_CDECL* GetSaveFormats)(int32_t count, int32_t* pairs);  // 18
} PlugTable;

enum { kPlugTableSlots = 19 };

// Error codes recorded in the session and answered by GetPlugError.
enum {
    kErrorNoMemory = -11,
    kErrorDoesNotFit = -60,
    kErrorShortWrite = -71,
    kErrorNoCode = -82,
};

// The two exports.
typedef int32_t(QLX_CDECL* GetPlugInfoFunction)(PlugInfo* info);
typedef PlugStruct*(QLX_CDECL* GetPlugStructFunction)(HostStream* stream, int32_t writeFlag, int32_t formatId);

// ---------------------------------------------------------------------------------------------
// Address-sized fields at offsets that may be misaligned.

static inline void* LoadAddress(const uint8_t* field) {
    void* address;
    memcpy(&address, field, sizeof address);
    return address;
}

static inline void StoreAddress(uint8_t* field, const void* address) {
    memcpy(field, &address, sizeof address);
}

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------------------------
// Layout checks: exact on 32-bit builds; address-sized fields grow in place on 64-bit builds.

#define QLX_CHECK_SIZE(type, size) QLX_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define QLX_CHECK_FIELD(type, field, offset) \
    QLX_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

QLX_CHECK_SIZE(HostStream, 3 * sizeof(void*));
QLX_CHECK_FIELD(HostStream, read, 0 * sizeof(void*));
QLX_CHECK_FIELD(HostStream, write, 1 * sizeof(void*));
QLX_CHECK_FIELD(HostStream, seek, 2 * sizeof(void*));

QLX_CHECK_SIZE(PlugInfo, 1080);
QLX_CHECK_FIELD(PlugInfo, word4, 4);
QLX_CHECK_FIELD(PlugInfo, formatId, 8);
QLX_CHECK_FIELD(PlugInfo, word12, 12);
QLX_CHECK_FIELD(PlugInfo, word16, 16);
QLX_CHECK_FIELD(PlugInfo, word20, 20);
QLX_CHECK_FIELD(PlugInfo, word24, 24);
QLX_CHECK_FIELD(PlugInfo, word28, 28);
QLX_CHECK_FIELD(PlugInfo, word32, 32);
QLX_CHECK_FIELD(PlugInfo, word36, 36);
QLX_CHECK_FIELD(PlugInfo, description, 40);
QLX_CHECK_FIELD(PlugInfo, extensionPattern, 560);

QLX_CHECK_SIZE(ImageInfo, 1084);
QLX_CHECK_FIELD(ImageInfo, formatId, 4);
QLX_CHECK_FIELD(ImageInfo, pageCount, 8);
QLX_CHECK_FIELD(ImageInfo, word12, 12);
QLX_CHECK_FIELD(ImageInfo, word16, 16);
QLX_CHECK_FIELD(ImageInfo, colorModel, 20);
QLX_CHECK_FIELD(ImageInfo, bitsPerChannel, 24);
QLX_CHECK_FIELD(ImageInfo, channelCount, 28);
QLX_CHECK_FIELD(ImageInfo, word32, 32);
QLX_CHECK_FIELD(ImageInfo, reserved36, 36);
QLX_CHECK_FIELD(ImageInfo, width, 1068);
QLX_CHECK_FIELD(ImageInfo, height, 1072);
QLX_CHECK_FIELD(ImageInfo, word1076, 1076);
QLX_CHECK_FIELD(ImageInfo, word1080, 1080);

QLX_CHECK_SIZE(PageInfo, 1604);
QLX_CHECK_FIELD(PageInfo, pageKind, 4);
QLX_CHECK_FIELD(PageInfo, channelCount, 8);
QLX_CHECK_FIELD(PageInfo, hasAlpha, 12);
QLX_CHECK_FIELD(PageInfo, word16, 16);
QLX_CHECK_FIELD(PageInfo, palette, 20);
QLX_CHECK_FIELD(PageInfo, left, 1052);
QLX_CHECK_FIELD(PageInfo, top, 1056);
QLX_CHECK_FIELD(PageInfo, right, 1060);
QLX_CHECK_FIELD(PageInfo, bottom, 1064);
QLX_CHECK_FIELD(PageInfo, rowBytes, 1068);
QLX_CHECK_FIELD(PageInfo, rowOrder, 1072);
QLX_CHECK_FIELD(PageInfo, visible, 1076);
QLX_CHECK_FIELD(PageInfo, opacity, 1080);
QLX_CHECK_FIELD(PageInfo, name, 1084);

QLX_CHECK_SIZE(SaveInfo, 1068 + sizeof(void*));
QLX_CHECK_FIELD(SaveInfo, word4, 4);
QLX_CHECK_FIELD(SaveInfo, pageCount, 8);
QLX_CHECK_FIELD(SaveInfo, colorModel, 12);
QLX_CHECK_FIELD(SaveInfo, bitsPerChannel, 16);
QLX_CHECK_FIELD(SaveInfo, word20, 20);
QLX_CHECK_FIELD(SaveInfo, reserved24, 24);
QLX_CHECK_FIELD(SaveInfo, width, 1056);
QLX_CHECK_FIELD(SaveInfo, height, 1060);
QLX_CHECK_FIELD(SaveInfo, channelCount, 1064);
QLX_CHECK_FIELD(SaveInfo, saveOptions, 1068);
QLX_CHECK_SIZE(SaveOptions, 8);
QLX_CHECK_FIELD(SaveOptions, quality, 4);

QLX_CHECK_SIZE(RowFormat, 32);
QLX_CHECK_FIELD(RowFormat, word4, 4);
QLX_CHECK_FIELD(RowFormat, word8, 8);
QLX_CHECK_FIELD(RowFormat, word12, 12);
QLX_CHECK_FIELD(RowFormat, word16, 16);
QLX_CHECK_FIELD(RowFormat, codecFormat, 20);
QLX_CHECK_FIELD(RowFormat, word24, 24);
QLX_CHECK_FIELD(RowFormat, rowBytes, 28);

QLX_CHECK_SIZE(EncodeParams, 1068 + sizeof(void*));
QLX_CHECK_FIELD(EncodeParams, codecFormat, 4);
QLX_CHECK_FIELD(EncodeParams, word8, 8);
QLX_CHECK_FIELD(EncodeParams, codecColorModel, 12);
QLX_CHECK_FIELD(EncodeParams, codecBitsPerPixel, 16);
QLX_CHECK_FIELD(EncodeParams, word20, 20);
QLX_CHECK_FIELD(EncodeParams, reserved24, 24);
QLX_CHECK_FIELD(EncodeParams, width, 1056);
QLX_CHECK_FIELD(EncodeParams, height, 1060);
QLX_CHECK_FIELD(EncodeParams, word1064, 1064);
QLX_CHECK_FIELD(EncodeParams, codecOptions, 1068);
QLX_CHECK_SIZE(LosslessOptions, 12);
QLX_CHECK_FIELD(LosslessOptions, bitsPerPixel, 4);
QLX_CHECK_FIELD(LosslessOptions, word8, 8);
QLX_CHECK_SIZE(LossyOptions, 8);
QLX_CHECK_FIELD(LossyOptions, quality, 4);

QLX_CHECK_SIZE(TextFont, 92);
QLX_CHECK_FIELD(TextFont, width, 4);
QLX_CHECK_FIELD(TextFont, escapement, 8);
QLX_CHECK_FIELD(TextFont, orientation, 12);
QLX_CHECK_FIELD(TextFont, weight, 16);
QLX_CHECK_FIELD(TextFont, italic, 20);
QLX_CHECK_FIELD(TextFont, underline, 21);
QLX_CHECK_FIELD(TextFont, strikeOut, 22);
QLX_CHECK_FIELD(TextFont, charSet, 23);
QLX_CHECK_FIELD(TextFont, outPrecision, 24);
QLX_CHECK_FIELD(TextFont, clipPrecision, 25);
QLX_CHECK_FIELD(TextFont, quality, 26);
QLX_CHECK_FIELD(TextFont, pitchAndFamily, 27);
QLX_CHECK_FIELD(TextFont, faceName, 28);
QLX_CHECK_SIZE(TextLayerInfo, 208);
QLX_CHECK_FIELD(TextLayerInfo, text, 92);
QLX_CHECK_FIELD(TextLayerInfo, textLength, 96);
QLX_CHECK_FIELD(TextLayerInfo, textParam1, 100);
QLX_CHECK_FIELD(TextLayerInfo, wholeParam, 104);
QLX_CHECK_FIELD(TextLayerInfo, modeCode, 112);
QLX_CHECK_FIELD(TextLayerInfo, modeFlag, 116);
QLX_CHECK_FIELD(TextLayerInfo, textParam2, 120);
QLX_CHECK_FIELD(TextLayerInfo, textParam3, 124);
QLX_CHECK_FIELD(TextLayerInfo, textParam4, 128);
QLX_CHECK_FIELD(TextLayerInfo, textParam5, 132);
QLX_CHECK_FIELD(TextLayerInfo, textParam6, 136);
QLX_CHECK_FIELD(TextLayerInfo, textParam7, 140);
QLX_CHECK_FIELD(TextLayerInfo, textParam8, 144);
QLX_CHECK_FIELD(TextLayerInfo, textParam9, 148);
QLX_CHECK_FIELD(TextLayerInfo, extraParam1, 152);
QLX_CHECK_FIELD(TextLayerInfo, extraParam2, 156);
QLX_CHECK_FIELD(TextLayerInfo, realParam, 160);

QLX_CHECK_SIZE(PlugTable, kPlugTableSlots * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, ReadImageInfo, 0 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, slot1, 1 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, EnumParams, 2 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, EnumProperties, 3 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, StartReadImage, 4 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, StartReadPage, 5 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, ReadRows, 6 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, slot7, 7 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, StartWrite, 8 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, SetPageInfo, 9 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, SetParam, 10 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, SetProperty, 11 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, StartWriteImage, 12 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, StartWritePage, 13 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, WriteRows, 14 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, EndPage, 15 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, ClosePlug, 16 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, GetPlugError, 17 * sizeof(void*));
QLX_CHECK_FIELD(PlugTable, GetSaveFormats, 18 * sizeof(void*));

#undef QLX_CHECK_SIZE
#undef QLX_CHECK_FIELD

#endif  // QLX_ABI_ABI_H
