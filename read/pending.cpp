// Reading operations that are not built yet: each fails with -60.
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {

// Every operation that returns a result hands just the session and the error code to Fail; the
// host's records and planes are never written.
int32_t QLX_CDECL ReadImageInfo(PlugStruct* session, ImageInfo*) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL StartReadImage(PlugStruct* session, PageInfo*) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL StartReadPage(PlugStruct* session, PageInfo*) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL ReadRows(PlugStruct* session, int32_t, PlaneSet, int32_t) { return Fail(session, kErrorDoesNotFit); }
int32_t EndReadPage(PlugStruct* session) { return Fail(session, kErrorDoesNotFit); }
// Does nothing, since the starts above open no image; calling it repeatedly is harmless.
void CloseReadImages(PlugStruct*) {}

}  // namespace qlx
