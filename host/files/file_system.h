// The host's file handling is the driver's, which every bridge shares; these are its names as the
// host uses them throughout.
#ifndef QLX_HOST_FILES_FILE_SYSTEM_H
#define QLX_HOST_FILES_FILE_SYSTEM_H

#include "driver/files/file_system.h"

namespace qlxhost {

using qlxdriver::BaseNameOf;
using qlxdriver::FolderHoldsEntries;
using qlxdriver::FolderOf;
using qlxdriver::IsLink;
using qlxdriver::kTemporaryMark;
using qlxdriver::JoinPath;
using qlxdriver::KindOfPath;
using qlxdriver::LastSystemError;
using qlxdriver::MakeFolders;
using qlxdriver::PathKind;
using qlxdriver::RemoveTemporariesOnSignals;
using qlxdriver::RemoveTree;
using qlxdriver::ReplaceFileWith;
using qlxdriver::ReplacementFile;
using qlxdriver::ReplacementFolder;
using qlxdriver::SameFile;
using qlxdriver::SizeOfFile;

}  // namespace qlxhost

#endif  // QLX_HOST_FILES_FILE_SYSTEM_H
