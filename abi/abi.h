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
//
// Every call passes the stream object itself as `self`; `destination` and `source` belong to the
// caller and are used only during the call, and `count` may be 0. Positions are signed 32-bit and
// a document starts at position 0: the plug-in records absolute positions, so a writing session's
// stream stands at its start when StartWrite runs. The answers of seeks that only position the
// stream are not examined. The plug-in asks for the end (a seek by 0 from origin 2) to learn how
// much a stream holds and to go back behind what has been written, so a host's stream must
// answer it. A short read is no error in itself: where a short record matters (the probe, the
// directory) the plug-in counts the bytes, and everything else is read into zeroed records, so
// bytes that do not come read as 0. A short write of the plug-in's own bytes records -71 where it
// is counted.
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
    kRowOrderLossy = 1,     // the row order the codec reports for its lossy images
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
// The plug-in looks only at the result of the last value a slot reports (14002 for EnumParams,
// -117 for EnumProperties) and returns it; the results of the others are not examined.
typedef int32_t(QLX_CDECL* ReportFunction)(int32_t id, int32_t size, const void* value, void* hostWord);

// ---------------------------------------------------------------------------------------------
// The session and its table of operations. Slot N lies at byte sizeof(void*) * N of the session
// record. The host sees the session only through this table.
//
// A session is one document, read or written; GetPlugStruct fixes its kind. The host calls the
// slots of that kind only (0 and 2 to 6 reading, 8 to 14 writing) and, on both, EndPage,
// ClosePlug, GetPlugError and GetSaveFormats; slots 1 and 7 are null. Every slot but
// GetSaveFormats takes the session first. Calls run to completion on the calling thread, and the
// plug-in takes no locks: one thread drives a session at a time.
//
// Reading:  ReadImageInfo; EnumParams at any time after it; for each layer in directory order
//           StartReadPage, ReadRows until the rows are in, EnumProperties, EndPage; the merged
//           image (StartReadImage, ReadRows) after any layers; ClosePlug.
// Writing:  StartWrite; SetParam for the resolution; for each layer of an 8-bit-per-channel
//           document in directory order SetProperty with its text record (text layers only),
//           SetPageInfo, StartWritePage, WriteRows until the rows are given, SetProperty with its
//           flag, and EndPage but after the last layer; StartWriteImage and WriteRows for the
//           merged image (the only image of a 16-bit-per-channel document); ClosePlug.
//
// Results: 1 for success and 0 for failure; ReadRows and WriteRows return the rows they moved, or
// 0. A failure records its code in the session's lastError (the kError codes below), which
// GetPlugError answers; no call clears a code and a later failure replaces it, so the host asks
// right after the 0 it wants explained. A slot called out of its order fails with -60 and
// changes nothing; the parameter and property slots record no code at all.
//
// Records: a record the plug-in hands to the host (ImageInfo, PageInfo, and PlugInfo from
// GetPlugInfo) is copied up to the smaller of the host's structSize word and the plug-in's own
// size, compared signed: a shorter host record takes a prefix, a word of 0 or less takes nothing,
// and no byte past the plug-in's size is written. Records the host hands in are read at their
// fixed offsets whatever their structSize says. The plug-in keeps no address of a host record
// beyond the call.

typedef struct PlugStruct PlugStruct;

typedef struct PlugTable {
    // Reading, once, before every other reading slot: reads the header and the whole directory
    // and describes the document in `info`. pageCount is the number of layers to read, 0 for 16
    // bits per channel, whose one image is the merged image. currentLayer stands on record 0.
    // -60 on a writing session, a second call, or a directory shorter than the header's count of
    // records; -11 when no block holds the directory.
    int32_t(QLX_CDECL* ReadImageInfo)(PlugStruct* session, ImageInfo* info);  // 0
    void* slot1;
    // Reports the resolution through `report`: 14001 and 14002, 4 bytes each, dots per inch; on a
    // reading session the file's, once ReadImageInfo has run. Returns what `report` answered for
    // 14002; 0 without a session. Records no code.
    int32_t(QLX_CDECL* EnumParams)(PlugStruct* session, ReportFunction report, void* hostWord);  // 2
    // Reading, between StartReadPage and its EndPage: reports the properties of the layer under
    // currentLayer: -107 and -115 (4 bytes, 0 or 1), then, for a text layer, -117 (the 208-byte
    // TextLayerInfo, whose text handle becomes the host's). Returns what `report` answered for
    // -117, or 0 when there was none: a layer without a usable text chunk, or no current record
    // (nothing is reported then). Records no code.
    int32_t(QLX_CDECL* EnumProperties)(PlugStruct* session, ReportFunction report, void* hostWord);  // 3
    // Reading: starts the merged image and describes it in `page`: the stored one or, when there
    // is none or it has another depth, the last record's image, on which currentLayer then
    // stands; at 16 bits per channel the halves in records 0 and 1, joined. currentLayer never
    // moves back, so the host reads the merged image after the layers. A start first closes what
    // an earlier start left open. -60 before ReadImageInfo, for a depth the reader does not know,
    // a record the directory lacks, halves that do not match, or an image that cannot be opened
    // or started or is not of the document's depth; -11 when no row buffer is had.
    int32_t(QLX_CDECL* StartReadImage)(PlugStruct* session, PageInfo* page);  // 4
    // Reading, 8 bits per channel: starts the layer under currentLayer and describes it in `page`:
    // rectangle, visibility, opacity 0..255, name, pageKind 3 for a text layer, and hasAlpha 1
    // with one more channel when it has a mask, which is decoded here whole. -60 before
    // ReadImageInfo, in a 16-bit document, past the last record, for an image not of the
    // document's depth, or an image or mask that cannot be opened or started; -11 when no block
    // holds the mask or a row buffer, or the mask yields fewer rows than its height.
    int32_t(QLX_CDECL* StartReadPage)(PlugStruct* session, PageInfo* page);   // 5
    // Reading, after a start: delivers the next `count` rows into `planes`, all planes advancing
    // by `rowDistance`; the alpha plane is entry channelCount - 1 of the page. Returns count, or
    // 0 with -60 when nothing is started, count is negative, or the codec delivers fewer rows:
    // the rows it did deliver are in the planes, but no alpha rows are copied and they are not
    // counted. A count of 0 returns 0 and records nothing.
    int32_t(QLX_CDECL* ReadRows)(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance);  // 6
    void* slot7;
    // Writing, first: takes the document from `save`, answers `format` (the words from 4 on) and
    // writes the provisional header and a zeroed directory at the stream's position, its start.
    // The quality is the word at 4 of the save options, 90 without them; 100 codes losslessly.
    // Both resolutions become 200 dpi, so a SetParam before it is lost. -60 once a StartWrite has
    // succeeded, with a null stream, or for a document it cannot take (bits per channel other
    // than 8 and 16, channels other than 1 and 3, a negative page count, no pixels, buffers that
    // would not fit a block); -11 when no block holds the directory; -71 when the stream takes
    // fewer bytes of the header or the directory.
    int32_t(QLX_CDECL* StartWrite)(PlugStruct* session, const SaveInfo* save, RowFormat* format);  // 8
    // Writing, 8 bits per channel, before each layer's StartWritePage: copies all 1604 bytes of
    // `page` (rectangle, visibility, opacity, alpha, name) and answers `format`'s rowBytes (the
    // width + 32) and codecFormat. -60 before StartWrite, while an image is open, or in a 16-bit
    // document.
    int32_t(QLX_CDECL* SetPageInfo)(PlugStruct* session, const PageInfo* page, RowFormat* format);  // 9
    // Takes the resolution, 14001 or 14002, as the 32-bit dots per inch at `value`; `size` is not
    // looked at. Writing: it counts between StartWrite, which sets both to 200, and
    // StartWriteImage, which stores them in the header. 1 for those ids; 0 for any other or
    // without a session, recording no code.
    int32_t(QLX_CDECL* SetParam)(PlugStruct* session, int32_t id, const void* value, int32_t size);  // 10
    // Writing: a property of the layer under currentLayer. -115: bit 0 of the 32-bit value sets
    // the layer's flag, at any time before the EndPage that moves on (the directory reaches the
    // file at the end). -117: the TextLayerInfo at `value` is written at once as the layer's text
    // chunk, at the stream's position, so it comes before the layer's StartWritePage and is
    // ignored while an image is open; the text handle stays the host's. Any other id, a reading
    // session or no current record: nothing. Always 1; a failure writing the text is not reported.
    int32_t(QLX_CDECL* SetProperty)(PlugStruct* session, int32_t id, const void* value, int32_t size);  // 11
    // Writing, after the layers: finishes the last layer (which gets no EndPage), stores the
    // resolution in the header and starts the merged image at the document's size (at 16 bits
    // per channel its high-byte half, in record 0). From here the final header is pending: the
    // ClosePlug that finishes this image writes it and the directory. -60 before StartWrite, when
    // called again, or for a codec image that cannot be created or started; -71 when the stream
    // takes fewer bytes of the padding or the ChunkHeader; -11 when no window or buffer is had. A
    // failure finishing the last layer is recorded but does not fail this call.
    int32_t(QLX_CDECL* StartWriteImage)(PlugStruct* session);  // 12
    // Writing, 8 bits per channel, after SetPageInfo: begins the layer under currentLayer: fills
    // its directory record, writes its name block and starts its image. Every layer gets a mask,
    // all 255 when it brings no alpha plane. -60 before StartWrite, while an image is open, in a
    // 16-bit document, past the last record, for an empty or oversized rectangle, an alpha plane
    // that is not right after the colour planes, or a codec image that cannot be created or
    // started; -71 when the stream takes fewer bytes of the name block, the padding or the
    // ChunkHeader; -11 when no window or buffer is had. Once the record is filled the layer is
    // open whatever fails later: EndPage or StartWriteImage finishes it.
    int32_t(QLX_CDECL* StartWritePage)(PlugStruct* session);   // 13
    // Writing, after a start: takes the next `count` rows of the open image from `planes`, top row
    // first, all planes advancing by `rowDistance`; a layer's alpha plane is entry
    // channelCount - 1 of its page. Returns count, or 0 with -60 when no image was started whole,
    // count is negative or more than the rows left, or the codec takes fewer rows. A count of 0
    // returns 0 and records nothing.
    int32_t(QLX_CDECL* WriteRows)(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance);  // 14
    // Ends the current image and moves currentLayer to the next record: 1 when that record lies
    // within the document's pageCount, else 0 with -60. After the last layer that 0 is the
    // normal end of a read, not a failure: the image was ended all the same. Reading: after a
    // layer's rows and properties; releases what the start opened; -60 before ReadImageInfo. A
    // 16-bit document has pageCount 0, so there it always answers 0. Writing: after every layer
    // but the last (StartWriteImage finishes that one); finishes the layer, writing its mask; -60
    // when no layer is open. A failure finishing the layer is recorded but does not change the
    // result.
    int32_t(QLX_CDECL* EndPage)(PlugStruct* session);       // 15
    // Ends the session in whatever state it is and frees it; the record must not be used again.
    // Reading: closes the read images. Writing, when the session has a stream: finishes the image
    // being written; for the merged image that writes the low-byte half of a 16-bit document and
    // then the final header and directory at offset 0 (a session that never started its merged
    // image leaves the provisional ones). Returns what freeing the record returned. It cannot
    // report a failure of its finishing, since the lastError that would hold it goes with the
    // session: a host that must know the file is whole reads it back.
    int32_t(QLX_CDECL* ClosePlug)(PlugStruct* session);     // 16
    // The code last recorded in the session; when none has been, -82, stored so that it is
    // answered again. Clears nothing. At any time.
    int32_t(QLX_CDECL* GetPlugError)(PlugStruct* session);  // 17
    // Takes no session: the same answer through every session's table, at any time. Copies
    // min(count, 4) of the (colour model, bits per channel) pairs the plug-in saves, (1, 16),
    // (1, 8), (16, 16), (16, 8), into `pairs`; a negative count takes all four, since the byte
    // count, count * 8, is taken unsigned. Returns 4.
    int32_t(QLX_CDECL* GetSaveFormats)(int32_t count, int32_t* pairs);  // 18
} PlugTable;

enum { kPlugTableSlots = 19 };

// Error codes recorded in the session's lastError and answered by GetPlugError.
enum {
    kErrorNoMemory = -11,    // no memory block was obtained
    kErrorDoesNotFit = -60,  // the document, the request or the codec does not fit; also a slot
                             // called out of its order, and EndPage past the last record
    kErrorShortWrite = -71,  // the stream took fewer bytes than were written
    kErrorNoCode = -82,      // none has been recorded
};

// The two exports, found by name in the loaded library.

// At any time, without a session: copies the first min(info->structSize, 1080) bytes of the
// descriptor to `info`, compared signed, so nothing for a word of 0 or less. Returns 1.
typedef int32_t(QLX_CDECL* GetPlugInfoFunction)(PlugInfo* info);
// Opens a session on `stream`, one per document: reading when writeFlag is 0, else writing;
// formatId is 0 or 8. Reading probes the stream: it reads 48 bytes from offset 0 and takes the
// stream only when all 48 come with the signature and version 3, leaving it behind them. Writing
// does not touch the stream, which may be null (StartWrite then fails and ClosePlug only frees).
// Null for another format number, a stream the probe refuses, or no block for the record; no code
// is recorded, since there is no session to hold it.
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
