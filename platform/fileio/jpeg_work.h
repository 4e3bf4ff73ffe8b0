// The work a progressive JPEG asks of its decoder, counted before it is decoded. A JPEG does not
// declare its scans, and in a progressive image every scan may visit every block of the image
// while taking a few bytes (runs of empty blocks cost one code each): the decoding time of a small
// file can grow with scans x blocks far beyond what its size suggests. Both backends ask this
// before they decode a JPEG's first scan.
#ifndef ZEL_FILEIO_JPEG_WORK_H
#define ZEL_FILEIO_JPEG_WORK_H

#include "abi/abi.h"

namespace zelio {

// False for a progressive JPEG in `stream` (from its position 0, where every image starts) with
// more than kJpegMaxScans scans, or whose scans x blocks pass kJpegScanBlockBudget; true for
// anything else, broken data included, which the decoder itself refuses. Reads up to the end of
// the image's data, then puts the stream back where it stood. A decoder asks it once the head
// says the image is progressive, so that other images cost no second read.
bool JpegWorkWithinBudget(HostStream* stream);

}  // namespace zelio

#endif  // ZEL_FILEIO_JPEG_WORK_H
