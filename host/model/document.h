// The host works on the driver's model of a document (driver/document.h) and reaches the plug-in
// through the driver: these are the driver's names it uses throughout.
#ifndef QLX_HOST_MODEL_DOCUMENT_H
#define QLX_HOST_MODEL_DOCUMENT_H

#include "driver/composite.h"
#include "driver/document.h"
#include "driver/failure.h"
#include "driver/plugin.h"
#include "driver/raster.h"
#include "driver/save_document.h"
#include "driver/utf.h"

namespace qlxhost {

using qlxdriver::AllocateRaster;
using qlxdriver::AppendUtf8;
using qlxdriver::CheckWritable;
using qlxdriver::ColorModel;
using qlxdriver::ColourPlanesOf;
using qlxdriver::Composite;
using qlxdriver::CutUtf8;
using qlxdriver::DigestPlanes;
using qlxdriver::Document;
using qlxdriver::Fault;
using qlxdriver::kMaxStoredNameBytes;
using qlxdriver::Layer;
using qlxdriver::LoadPlugin;
using qlxdriver::Plugin;
using qlxdriver::PlaneDigest;
using qlxdriver::Raster;
using qlxdriver::Resolution;
using qlxdriver::StoredLayerName;
using qlxdriver::TextSettings;
using qlxdriver::UnitsUpTo;
using qlxdriver::UnloadPlugin;
using qlxdriver::Utf16FromUtf8;
using qlxdriver::Utf8FromUtf16;

}  // namespace qlxhost

#endif  // QLX_HOST_MODEL_DOCUMENT_H
