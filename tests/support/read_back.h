// What a document saved from a plan must read back as: its description, its resolution, every
// layer's place, visibility, opacity, name, flags and text settings, every mask exactly, and, when
// coded lossless, every sample exactly.
#ifndef QLX_TESTS_SUPPORT_READ_BACK_H
#define QLX_TESTS_SUPPORT_READ_BACK_H

#include <string>

#include "tests/support/read_all.h"
#include "tests/support/session_plan.h"

namespace qlxfuzz {

// "" when `read` is what a clean save of `plan` must give, else the first difference, as
// "what: have X, want Y".
std::string ReadBackDifference(const SessionPlan& plan, const DocumentRead& read);

}  // namespace qlxfuzz

#endif  // QLX_TESTS_SUPPORT_READ_BACK_H
