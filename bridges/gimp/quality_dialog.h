// The export dialog of an interactive save: the quality to save at.
#ifndef QLX_BRIDGES_GIMP_QUALITY_DIALOG_H
#define QLX_BRIDGES_GIMP_QUALITY_DIALOG_H

#include <cstdint>

namespace qlxgimp {

// Shows GIMP's export dialog for QLX with `quality` (100 lossless, 1-99 lossy) to change. False
// when the user cancels; else `quality` holds the choice.
bool AskQuality(const char* binary, const char* procedure, int32_t& quality);

}  // namespace qlxgimp

#endif  // QLX_BRIDGES_GIMP_QUALITY_DIALOG_H
