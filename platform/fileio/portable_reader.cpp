// Whole images read through stb_image. The format's check alone reads the head at open; at the
// first rows call it reads the whole data to find where it ends, then stb pulls the bytes up to
// there through callbacks over the stream and decodes the whole image.
#include <string.h>

#include "platform/fileio/portable_codec.h"
#include "platform/fileio/portable_stb.h"

namespace zelio {
namespace {

WholeReader* ReaderOf(void* user) { return static_cast<WholeReader*>(user); }

// Reads up to `size` bytes of the data, no further than `length`. A short count from the stream
// ends the data for good, even if a later pass would get more.
size_t ReadData(WholeReader* r, uint8_t* bytes, size_t size) {
    uint64_t left = r->length - r->at;
    size_t got = ReaderRead(&r->in, bytes, left < uint64_t(size) ? static_cast<size_t>(left) : size);
    r->at += got;
    if (r->in.ended && r->in.next == r->in.end && r->at < r->length) r->length = r->at;
    return got;
}

// Reads the next bytes of the data past the check; the first byte it refuses ends the data at
// the check's cut, for every later pass.
size_t ReadChecked(WholeReader* r, uint8_t* bytes, size_t size) {
    if (r->cut) return 0;
    uint64_t from = r->at;
    size_t got = ReadData(r, bytes, size);
    size_t admitted = r->check->Admit(bytes, got);
    if (admitted < got) {
        r->cut = true;
        uint64_t cut = r->check->Cut(from + admitted);
        r->length = cut < r->length ? cut : r->length;
    }
    return admitted;
}

int ReadForStb(void* user, char* data, int size) {
    if (size <= 0) return 0;
    return static_cast<int>(ReadData(ReaderOf(user), reinterpret_cast<uint8_t*>(data), static_cast<size_t>(size)));
}

void SkipForStb(void* user, int count) {
    char scratch[4096];
    while (count > 0) {
        int piece = count < static_cast<int>(sizeof scratch) ? count : static_cast<int>(sizeof scratch);
        int got = ReadForStb(user, scratch, piece);
        if (got < piece) return;
        count -= got;
    }
}

int EndForStb(void* user) {
    const WholeReader* r = ReaderOf(user);
    return r->at >= r->length ? 1 : 0;
}

const stbi_io_callbacks kCallbacks = {ReadForStb, SkipForStb, EndForStb};

// Every pass over the image starts at the stream's position 0, with the check starting over.
bool Restart(WholeReader* r) {
    r->in.next = r->in.end = 0;
    r->in.ended = false;
    r->cut = false;
    r->at = 0;
    r->check->Restart();
    return RewindStream(r->in.stream);
}

// The check alone reads the whole data, to find where stb's data ends.
bool CheckAll(WholeReader* r) {
    if (!Restart(r)) return false;
    uint8_t piece[4096];
    while (!r->check->Over() && ReadChecked(r, piece, sizeof piece) > 0) {
    }
    if (!r->cut) {
        uint64_t end = r->check->Cut(r->at);
        r->length = end < r->length ? end : r->length;
    }
    return true;
}

bool FitsWhole(const Shape& shape) {
    return uint64_t(shape.width) * uint64_t(shape.height) * uint64_t(shape.channels) <= kWholeImageCap;
}

bool Decode(WholeReader* r) {
    if (!FitsWhole(r->shape)) return false;
    BudgetScope scope(&r->budget);
    if (!CheckAll(r) || !Restart(r)) return false;
    int width = 0, height = 0, components = 0;
    r->pixels = stbi_load_from_callbacks(&kCallbacks, r, &width, &height, &components, r->shape.channels);
    return r->pixels != nullptr && width == r->shape.width && height == r->shape.height;
}
// stb gives R, G, B; the library's callers want B, G, R.
void CopyRow(const uint8_t* from, uint8_t* to, const Shape& shape) {
    size_t rowBytes = size_t(shape.width) * size_t(shape.channels);
    if (shape.channels == 1) {
        memcpy(to, from, rowBytes);
        return;
    }
    for (size_t i = 0; i < rowBytes; i += 3) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
    }
}

}  // namespace

bool WholeOpen(WholeReader* r, HostStream* stream, FormatCheck* check, int32_t maxSide, Shape* shape) {
    r->check = check;
    r->length = UINT64_MAX;
    if (!ReaderInit(&r->in, stream) || !Restart(r)) return false;
    ImageHead head = {};
    uint8_t piece[256];
    while (!check->HeadRead(&head)) {
        if (ReadChecked(r, piece, sizeof piece) == 0) return false;
    }
    const Shape& s = head.shape;
    if (s.width < 1 || s.width > maxSide || s.height < 1 || s.height > maxSide || (head.inPasses && !FitsWhole(s)))
        return false;
    r->shape = s;
    *shape = s;
    return true;
}

int32_t WholeReadRows(WholeReader* r, int32_t count, uint8_t* first, ptrdiff_t distance) {
    if (r->failed) return 0;
    if (r->pixels == nullptr && !Decode(r)) {
        r->failed = true;
        return 0;
    }
    size_t rowBytes = size_t(r->shape.width) * size_t(r->shape.channels);
    int32_t done = 0;
    for (; done < count && r->next < r->shape.height; ++done, ++r->next)
        CopyRow(r->pixels + size_t(r->next) * rowBytes, first + done * distance, r->shape);
    return done;
}

void WholeCloseReader(WholeReader* r) {
    stbi_image_free(r->pixels);
    r->pixels = nullptr;
    ReaderFree(&r->in);
}

}  // namespace zelio
