/*
 * Wraps two POSIX facilities: the terminal test and the file-size signal's handling.
 */
#include "host/files/terminal.h"

#include <unistd.h>

#include <csignal>

namespace qlxhost {

bool IsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

void ReportFileSizeLimitAsError() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace qlxhost
