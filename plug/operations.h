// The operations of the session table, and the internal operations they share. The frame fills
// the table from these; each group lives in the folder of its subsystem.
#ifndef QLX_PLUG_OPERATIONS_H
#define QLX_PLUG_OPERATIONS_H

#include <stdint.h>

#include "abi/abi.h"
#include "plug/status.h"

namespace qlx {

// Frame (plug/frame.cpp).
int32_t QLX_CDECL ClosePlug(PlugStruct* session);
int32_t QLX_CDECL GetPlugError(PlugStruct* session);
int32_t QLX_CDECL GetSaveFormats(int32_t count, int32_t* pairs);
int32_t QLX_CDECL EndPage(PlugStruct* session);  // by readMode: EndReadPage or EndWritePage

// Parameters and properties (plug/params.cpp).
int32_t QLX_CDECL EnumParams(PlugStruct* session, ReportFunction report, void* hostWord);
int32_t QLX_CDECL EnumProperties(PlugStruct* session, ReportFunction report, void* hostWord);
int32_t QLX_CDECL SetParam(PlugStruct* session, int32_t id, const void* value, int32_t size);
int32_t QLX_CDECL SetProperty(PlugStruct* session, int32_t id, const void* value, int32_t size);

// Reading (read/).
int32_t QLX_CDECL ReadImageInfo(PlugStruct* session, ImageInfo* info);
int32_t QLX_CDECL StartReadImage(PlugStruct* session, PageInfo* page);
int32_t QLX_CDECL StartReadPage(PlugStruct* session, PageInfo* page);
int32_t QLX_CDECL ReadRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance);
Status EndReadPage(PlugStruct* session);
// Closes the read images and frees their buffers and windows; safe on any reading session.
void CloseReadImages(PlugStruct* session);

// Writing (write/).
int32_t QLX_CDECL StartWrite(PlugStruct* session, const SaveInfo* save, RowFormat* format);
int32_t QLX_CDECL SetPageInfo(PlugStruct* session, const PageInfo* page, RowFormat* format);
int32_t QLX_CDECL StartWriteImage(PlugStruct* session);
int32_t QLX_CDECL StartWritePage(PlugStruct* session);
int32_t QLX_CDECL WriteRows(PlugStruct* session, int32_t count, PlaneSet planes, int32_t rowDistance);
Status EndWritePage(PlugStruct* session);
// Finishes the image being written (and the file, once the merged image was started); leaves no
// image, window or buffer held. Safe on any writing session. What fails is recorded in lastError
// and never stops the finishing: the callers go on whatever it met.
void FinishImage(PlugStruct* session);
// True while a written image is open, when a text chunk written at the stream's position would
// land inside the image's bytes.
bool WriteImageOpen(const PlugStruct* session);

// Text layers (read/text.cpp, write/text.cpp).
// Fills `info` from the text chunk of the record under currentLayer; true when there is one of
// kind 3, else false with `info` all zeros. The `text` block made for the host becomes the host's.
bool ReadTextLayer(PlugStruct* session, TextLayerInfo* info);
// Writes a text chunk for the record under currentLayer at the stream's position. kShortWrite when
// the stream cut the chunk short; kOk also when there is no record or the text gives no chunk.
Status WriteTextLayer(PlugStruct* session, const TextLayerInfo* info);

// Shared by both ends of a page: moves currentLayer one record on; kDoesNotFit when that record
// lies beyond pageCount.
Status AdvanceLayer(PlugStruct* session);

}  // namespace qlx

#endif  // QLX_PLUG_OPERATIONS_H
