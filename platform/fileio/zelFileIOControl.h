// Test control of the codec library. Only tests, fuzzers and benchmarks include this.
#ifndef ZEL_FILEIO_CONTROL_H
#define ZEL_FILEIO_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Codec calls whose next use can be made to fail.
typedef enum ZelIOTestCall {
    kZelIOTestOpen = 0,        // zelIOOpenImage returns null
    kZelIOTestStartRead = 1,   // zelIOStartReadImage returns non-zero
    kZelIOTestCreate = 2,      // zelIOCreateImage returns null
    kZelIOTestStartWrite = 3,  // zelIOStartWriteImage returns non-zero
    kZelIOTestReadRows = 4,    // zelIOReadRows delivers fewer rows (see zelIOTestShortRows)
    kZelIOTestWriteRows = 5,   // zelIOWriteRows takes fewer rows
    // Not calls but what lossless images do inside them:
    kZelIOTestThreadStart = 6,  // a worker thread cannot start: the image codes on one thread
    kZelIOTestBandBuffer = 7,   // a band's buffers cannot be allocated: the call fails
} ZelIOTestCall;

// Makes the n-th call of the given kind from now on (1 = the next one) fail, once; 0 disarms.
void zelIOTestFailCall(ZelIOTestCall call, int32_t n);
// Makes the next rows call of the given kind (kZelIOTestReadRows or kZelIOTestWriteRows) deliver
// or take `fewer` rows less than it would (never below 0), once.
void zelIOTestShortRows(ZelIOTestCall call, int32_t fewer);
// True while the failure armed for `call` has not yet fired.
int32_t zelIOTestArmed(ZelIOTestCall call);
// Disarms every armed failure.
void zelIOTestReset(void);
// Images created or opened and not yet closed.
int32_t zelIOTestOpenImages(void);

// Lossless images are coded in bands of rows on worker threads. These settings hold until changed
// (zelIOTestReset leaves them) and apply to images created or opened afterwards.
// The threads an image uses, 1 to 8; 0 restores the default (ZELIO_THREADS, else the cores).
void zelIOTestSetThreads(int32_t threads);
// The rows of a band written from now on; 0 restores the library's choice.
void zelIOTestSetBandRows(int32_t rows);
// Non-zero codes lossless images as the library did before it had a PNG writer of its own (libpng,
// or stb in the portable backend, on one thread, and libpng alone for reading): the baseline the
// benchmarks set the band coder against. 0 restores the band coder.
void zelIOTestUseBaseline(int32_t on);
// Bands the band reader has checked and handed rows from, since the library was loaded: what
// tells a band read from one that went over to libpng.
int32_t zelIOTestBandsRead(void);

// The backend this build of the library codes with: JPEG decoders differ in their last bits, and
// only the streaming one delivers the rows before damage.
typedef enum ZelIOTestBackendKind {
    kZelIOTestStreaming = 1,  // libpng and libjpeg, row by row
    kZelIOTestPortable = 2,   // stb_image and stb_image_write, whole images in memory
} ZelIOTestBackendKind;
int32_t zelIOTestBackend(void);

// The deflate engine this build codes lossless images with: the bytes of a lossless image depend
// on it (never its pixels).
typedef enum ZelIOTestEngineKind {
    kZelIOTestIsal = 1,  // ISA-L's igzip (x86-64 Linux)
    kZelIOTestZlib = 2,  // zlib (everywhere else)
} ZelIOTestEngineKind;
int32_t zelIOTestEngine(void);

#ifdef __cplusplus
}
#endif

#endif  // ZEL_FILEIO_CONTROL_H
