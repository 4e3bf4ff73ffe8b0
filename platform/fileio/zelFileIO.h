// The host's image codec library (zelFileIO): codec format 2 is lossless (PNG), codec format 1 is
// lossy (baseline JPEG). Every image is read or written through a stream object whose first three
// words are read, write and seek (HostStream); the library uses nothing else of it and never
// seeks from the end.
//
// Pixels in memory: grey is one byte per pixel; colour is three bytes per pixel in the order
// plane 2, plane 1, plane 0 (B, G, R for the host's R, G, B planes). The files hold ordinary RGB.
// Rows pass through a plane list whose first entry is the address of the first row and a signed
// distance between rows: a negative distance with the address of the last row runs upwards.
//
// Lossless images are the library's own PNGs, coded in bands of rows on a small pool of worker
// threads that each image starts for itself and stops before zelIOCloseImage returns; every call
// and every use of the stream stays on the caller's thread. An image uses as many threads as the
// processor has cores, at most 8, or what the environment's ZELIO_THREADS says (1: none beside
// the caller's). It holds (threads + 1) bands of rows at a time, a band 64 rows of at most 8 MiB.
// Rows handed over within one zelIOWriteRows call are read during that call only.
#ifndef ZEL_FILEIO_H
#define ZEL_FILEIO_H

#include "abi/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelIOImage ZelIOImage;

// Opens the image that starts at the stream's position 0 in `codecFormat` (1 or 2). Fills
// `info`'s width (1068), height (1072) and, in the word at 24, the bits per pixel (8 or 24), and
// leaves the rest of it as it was. Returns null when the data is no such image or does not fit
// the library's limits.
ZelIOImage* QLX_CDECL zelIOOpenImage(int32_t zero, HostStream* stream, ImageInfo* info,
                                     int32_t codecFormat, int32_t flags);
// Prepares an opened image for reading rows. Fills `page`: the rectangle 0, 0, width, height,
// rowBytes (bytes of one packed row), rowOrder (2 for format 2, 1 for format 1), the word at 16
// as 0 and the palette as zeros. Returns 0 on success.
int32_t QLX_CDECL zelIOStartReadImage(ZelIOImage* image, PageInfo* page);
// Delivers up to `count` rows into the plane list's first entry, `rowDistance` bytes apart, and
// returns how many it delivered: fewer at the end of the image or when the data ends early or is
// corrupt. No row is reported that was not decoded.
int32_t QLX_CDECL zelIOReadRows(ZelIOImage* image, int32_t count, PlaneSet planes, int32_t rowDistance);

// Creates an image to be written through `stream` from its position 0, as `params` describes it
// (format, colour model, bits per pixel, size, options). `scratch` is written 0. Returns null for
// a request the library cannot code.
ZelIOImage* QLX_CDECL zelIOCreateImage(int32_t zero, HostStream* stream, const EncodeParams* params,
                                       int32_t* scratch, int32_t flags);
// Writes the image's head; returns 0 when the image is ready to take rows.
int32_t QLX_CDECL zelIOStartWriteImage(ZelIOImage* image);
// Takes up to `count` rows from the plane list's first entry, `rowDistance` bytes apart, and
// returns how many it took: never more than the image has left, fewer when the stream refuses.
int32_t QLX_CDECL zelIOWriteRows(ZelIOImage* image, int32_t count, PlaneSet planes, int32_t rowDistance);

// Completes a written image (its tail goes to the stream) and releases any image. Returns 0 when
// a written image was completed in full, else non-zero; callers may ignore it.
int32_t QLX_CDECL zelIOCloseImage(ZelIOImage* image);

#ifdef __cplusplus
}
#endif

#endif  // ZEL_FILEIO_H
