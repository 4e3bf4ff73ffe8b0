// What the host asks of the terminal and of the process's limits.
#ifndef QLX_HOST_FILES_TERMINAL_H
#define QLX_HOST_FILES_TERMINAL_H

#include <cstdio>

namespace qlxhost {

bool IsTerminal(FILE* stream);

// A process over its file-size limit gets errors from its writes instead of being stopped, so a
// failed save is reported like a full device.
void ReportFileSizeLimitAsError();

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_TERMINAL_H
