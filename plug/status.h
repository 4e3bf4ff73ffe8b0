// How the plug-in's own steps answer, and where that meets the host's convention.
//
// Every internal step that can fail returns a Status: kOk, or the code of its failure. A step
// stops at its first failure and hands that Status up unchanged. Only the table's edge speaks the
// host's convention: each table operation runs its steps and gives the Status they end with to
// Finish (FinishRows for the row operations, plug/session.h), which records a failure's code in
// lastError and answers 0, and answers 1 (or the rows) for kOk. Where an operation goes on past a
// failed step, Report records the step's code and the operation's own answer stands; FinishImage,
// the ending of a written image that ClosePlug, EndPage and StartWriteImage share, is of that edge
// too: it records what failed and never fails its caller. Predicates (did the stream take every
// byte, does a size fit a block) stay bool: the step that asks them decides the code.
#ifndef QLX_PLUG_STATUS_H
#define QLX_PLUG_STATUS_H

#include <stdint.h>

#include "abi/abi.h"

namespace qlx {

enum class [[nodiscard]] Status : int32_t {
    kOk = 0,
    kNoMemory = kErrorNoMemory,
    kDoesNotFit = kErrorDoesNotFit,
    kShortWrite = kErrorShortWrite,
};

}  // namespace qlx

#endif  // QLX_PLUG_STATUS_H
