// Writing operations that are not built yet: each fails with -60.
#include "plug/operations.h"
#include "plug/session.h"

namespace qlx {

// Turns away each call that returns a status through Fail, without reading the save, page or plane
// arguments; the RowFormat is left unfilled.
int32_t QLX_CDECL StartWrite(PlugStruct* session, const SaveInfo*, RowFormat*) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL SetPageInfo(PlugStruct* session, const PageInfo*, RowFormat*) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL StartWriteImage(PlugStruct* session) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL StartWritePage(PlugStruct* session) { return Fail(session, kErrorDoesNotFit); }
int32_t QLX_CDECL WriteRows(PlugStruct* session, int32_t, PlaneSet, int32_t) { return Fail(session, kErrorDoesNotFit); }
int32_t EndWritePage(PlugStruct* session) { return Fail(session, kErrorDoesNotFit); }
// Has no status to return and leaves the session untouched, so calling it with no image open is
// harmless.
void FinishImage(PlugStruct*) {}
// False for every session, since no start call here opens an image.
bool WriteImageOpen(const PlugStruct*) { return false; }

}  // namespace qlx
