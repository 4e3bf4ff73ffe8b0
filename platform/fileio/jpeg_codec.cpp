// Baseline JPEG through libjpeg. libjpeg reports errors by longjmp: every function below that
// calls into it sets the jump point itself and holds only plain data, so nothing needs unwinding.
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
// clang-format off: jpeglib.h needs stdio.h before it
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "platform/fileio/fileio_internal.h"
#include "platform/fileio/jpeg_work.h"
#include "platform/fileio/stream_io.h"

namespace zelio {
namespace {

// The part of a reader's or a writer's state the error callbacks see: the first member of both,
// reached through client_data.
struct Guard {
    jmp_buf jump;
    // A warning (corrupt data) or a faked end of data: rows from here on are not trusted.
    bool damaged;
};

Guard* GuardOf(j_common_ptr c) { return static_cast<Guard*>(c->client_data); }

void JumpOnError(j_common_ptr c) { longjmp(GuardOf(c)->jump, 1); }

void Silent(j_common_ptr) {}

// Warnings that concern only the header's extras; every other warning means the pixels are wrong.
bool Harmless(int code) { return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC; }

void NoteMessage(j_common_ptr c, int level) {
    if (level < 0 && !Harmless(c->err->msg_code)) GuardOf(c)->damaged = true;
}

// Against scan bombs: an image of many scans is read whole before its first row, scan by scan.
// A progressive one was counted before it was opened (jpeg_work.h); this bounds every other.
void LimitScans(j_common_ptr c) {
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kJpegMaxScans)
        JumpOnError(c);
}

void SetErrorHandling(jpeg_error_mgr* err) {
    jpeg_std_error(err);
    err->error_exit = JumpOnError;
    err->output_message = Silent;
    err->emit_message = NoteMessage;
}

struct JpegReader {
    Guard guard;  // first: client_data points here
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    StreamReader in;
    bool started;
    bool failed;
    // Rows completed by the current call; a field so that it survives a longjmp.
    int32_t done;
};

struct JpegWriter {
    Guard guard;  // first: client_data points here
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_destination_mgr destination;
    StreamWriter out;
    bool failed;
    int32_t done;
};

JpegReader* ReaderOf(j_decompress_ptr c) { return static_cast<JpegReader*>(c->client_data); }
JpegWriter* WriterOf(j_compress_ptr c) { return static_cast<JpegWriter*>(c->client_data); }

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr c) {
    JpegReader* r = ReaderOf(c);
    size_t got = ReaderNextBlock(&r->in);
    if (got == 0) {
        // The data ended before the image did. libjpeg gets an end marker so that it stops, and
        // whatever it decodes from here on is not reported as rows.
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        r->guard.damaged = true;
        c->src->next_input_byte = kEnd;
        c->src->bytes_in_buffer = sizeof kEnd;
    } else {
        c->src->next_input_byte = r->in.buffer;
        c->src->bytes_in_buffer = got;
    }
    return TRUE;
}

void SkipInput(j_decompress_ptr c, long count) {
    if (count <= 0) return;
    while (static_cast<size_t>(count) > c->src->bytes_in_buffer) {
        count -= static_cast<long>(c->src->bytes_in_buffer);
        FillInput(c);
    }
    c->src->next_input_byte += count;
    c->src->bytes_in_buffer -= static_cast<size_t>(count);
}

// Bytes of the coefficient buffer libjpeg keeps for an image read in more than one scan.
uint64_t WholeImageBytes(j_decompress_ptr c) {
    uint64_t total = 0;
    for (int i = 0; i < c->num_components; ++i) {
        const jpeg_component_info* comp = &c->comp_info[i];
        uint64_t h = static_cast<uint64_t>(comp->h_samp_factor);
        uint64_t v = static_cast<uint64_t>(comp->v_samp_factor);
        uint64_t across = (comp->width_in_blocks + h - 1) / h * h;
        uint64_t down = (comp->height_in_blocks + v - 1) / v * v;
        total += across * down * sizeof(JBLOCK);
    }
    return total;
}

void InitDestination(j_compress_ptr c) {
    JpegWriter* w = WriterOf(c);
    c->dest->next_output_byte = w->out.buffer;
    c->dest->free_in_buffer = kWriteBlock;
}

boolean EmptyOutput(j_compress_ptr c) {
    JpegWriter* w = WriterOf(c);
    w->out.used = kWriteBlock;  // libjpeg asks only when the whole block is full
    if (!WriterFlush(&w->out)) JumpOnError(reinterpret_cast<j_common_ptr>(c));
    InitDestination(c);
    return TRUE;
}

void TermDestination(j_compress_ptr c) {
    JpegWriter* w = WriterOf(c);
    w->out.used = kWriteBlock - c->dest->free_in_buffer;
    if (!WriterFlush(&w->out)) JumpOnError(reinterpret_cast<j_common_ptr>(c));
}

// Reads the head up to the first scan; false for an image that is broken, of a colour space the
// library does not report, or past the limits, the work of its scans included.
bool ReadHead(JpegReader* r, Shape* shape) {
    if (setjmp(r->guard.jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    r->cinfo.mem->max_memory_to_use = static_cast<long>(kWholeImageCap);
    r->source.init_source = InitSource;
    r->source.fill_input_buffer = FillInput;
    r->source.skip_input_data = SkipInput;
    r->source.resync_to_restart = jpeg_resync_to_restart;
    r->source.term_source = TermSource;
    r->cinfo.src = &r->source;
    r->progress.progress_monitor = LimitScans;
    r->cinfo.progress = &r->progress;
    jpeg_read_header(&r->cinfo, TRUE);

    J_COLOR_SPACE space = r->cinfo.jpeg_color_space;
    bool grey = space == JCS_GRAYSCALE && r->cinfo.num_components == 1;
    bool colour = (space == JCS_YCbCr || space == JCS_RGB) && r->cinfo.num_components == 3;
    if ((!grey && !colour) || r->cinfo.image_width > kJpegMaxSide || r->cinfo.image_height > kJpegMaxSide ||
        (jpeg_has_multiple_scans(&r->cinfo) && WholeImageBytes(&r->cinfo) > kWholeImageCap) ||
        (r->cinfo.progressive_mode && !JpegWorkWithinBudget(r->in.stream)))
        return false;
    r->cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    shape->width = static_cast<int32_t>(r->cinfo.image_width);
    shape->height = static_cast<int32_t>(r->cinfo.image_height);
    shape->channels = grey ? 1 : 3;
    return true;
}

void JpegCloseReader(void* reader) {
    JpegReader* r = static_cast<JpegReader*>(reader);
    if (r == nullptr) return;
    jpeg_destroy_decompress(&r->cinfo);
    ReaderFree(&r->in);
    free(r);
}

void* JpegOpen(HostStream* stream, Shape* shape) {
    JpegReader* r = static_cast<JpegReader*>(calloc(1, sizeof(JpegReader)));
    if (r == nullptr) return nullptr;
    SetErrorHandling(&r->err);
    r->cinfo.err = &r->err;
    r->cinfo.client_data = r;
    if (!ReaderInit(&r->in, stream) || !RewindStream(stream) || !ReadHead(r, shape)) {
        JpegCloseReader(r);
        return nullptr;
    }
    return r;
}

int32_t JpegReadRows(void* reader, int32_t count, uint8_t* first, ptrdiff_t distance) {
    JpegReader* r = static_cast<JpegReader*>(reader);
    if (r->failed) return 0;
    r->done = 0;
    if (setjmp(r->guard.jump)) {
        r->failed = true;
        return r->done;
    }
    // Started here rather than at open: a multi-scan image is decoded whole at this point.
    if (!r->started) {
        r->started = true;
        jpeg_start_decompress(&r->cinfo);
    }
    while (r->done < count && !r->guard.damaged) {
        JSAMPROW row = first + r->done * distance;
        if (jpeg_read_scanlines(&r->cinfo, &row, 1) != 1) break;
        // A row finished in the call that met bad data may rest on it (upsampling reaches into the
        // next row group), so it does not count.
        if (r->guard.damaged) break;
        ++r->done;
    }
    if (r->done < count) r->failed = true;
    return r->done;
}

bool WriteSetup(JpegWriter* w, const Shape* shape, int quality) {
    if (setjmp(w->guard.jump)) return false;
    jpeg_create_compress(&w->cinfo);
    w->destination.init_destination = InitDestination;
    w->destination.empty_output_buffer = EmptyOutput;
    w->destination.term_destination = TermDestination;
    w->cinfo.dest = &w->destination;
    w->cinfo.image_width = static_cast<JDIMENSION>(shape->width);
    w->cinfo.image_height = static_cast<JDIMENSION>(shape->height);
    w->cinfo.input_components = shape->channels;
    w->cinfo.in_color_space = shape->channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    return true;
}

void JpegCloseWriter(void* writer) {
    JpegWriter* w = static_cast<JpegWriter*>(writer);
    if (w == nullptr) return;
    jpeg_destroy_compress(&w->cinfo);
    WriterFree(&w->out);
    free(w);
}

void* JpegCreate(HostStream* stream, const Shape* shape, int quality) {
    JpegWriter* w = static_cast<JpegWriter*>(calloc(1, sizeof(JpegWriter)));
    if (w == nullptr) return nullptr;
    SetErrorHandling(&w->err);
    w->cinfo.err = &w->err;
    w->cinfo.client_data = w;
    if (!WriterInit(&w->out, stream) || !RewindStream(stream) || !WriteSetup(w, shape, quality)) {
        JpegCloseWriter(w);
        return nullptr;
    }
    return w;
}

bool JpegStartWrite(void* writer) {
    JpegWriter* w = static_cast<JpegWriter*>(writer);
    if (w->failed) return false;
    if (setjmp(w->guard.jump)) {
        w->failed = true;
        return false;
    }
    jpeg_start_compress(&w->cinfo, TRUE);
    return true;
}

int32_t JpegWriteRows(void* writer, int32_t count, const uint8_t* first, ptrdiff_t distance) {
    JpegWriter* w = static_cast<JpegWriter*>(writer);
    if (w->failed) return 0;
    w->done = 0;
    if (setjmp(w->guard.jump)) {
        w->failed = true;
        return w->done;
    }
    for (; w->done < count; ++w->done) {
        // libjpeg only reads the rows it is given, whatever the missing const says.
        JSAMPROW row = const_cast<JSAMPROW>(first + w->done * distance);
        jpeg_write_scanlines(&w->cinfo, &row, 1);
    }
    return w->done;
}

bool JpegFinish(void* writer) {
    JpegWriter* w = static_cast<JpegWriter*>(writer);
    if (w->failed) return false;
    if (setjmp(w->guard.jump)) {
        w->failed = true;
        return false;
    }
    jpeg_finish_compress(&w->cinfo);
    return true;
}

}  // namespace

const CodecFormat kJpegFormat = {
    kCodecFormatLossy, kJpegMaxSide, kRowOrderLossy,
    JpegOpen, JpegReadRows, JpegCloseReader,
    JpegCreate, JpegStartWrite, JpegWriteRows, JpegFinish, JpegCloseWriter,
};

}  // namespace zelio
