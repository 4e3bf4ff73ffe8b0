// What the reading and the saving drivers share: the session as the host sees it (only its table)
// and the band of plane rows that passes through ReadRows and WriteRows.
#ifndef QLX_HOST_SESSION_H
#define QLX_HOST_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/file_stream.h"
#include "host/plugin_loader.h"
#include "host/report.h"
#include "abi/abi.h"

namespace qlxhost {

// A session of the plug-in, closed with its owner unless closed before.
class Session {
public:
    Session(const Plugin& plugin, HostStream* stream, bool writing);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Close(); }

    bool Open() const { return session_ != nullptr; }
    PlugStruct* get() const { return session_; }
    const PlugTable& table() const { return *reinterpret_cast<const PlugTable*>(session_); }
    // GetPlugError, for use right after an operation returned 0.
    int32_t Error() const { return table().GetPlugError(session_); }
    // ClosePlug. The plug-in frees the session: nothing of it may be asked afterwards.
    void Close();

private:
    PlugStruct* session_ = nullptr;
};

// Why an operation failed: the plug-in's code in words, and what the stream saw.
std::string FailureCause(int32_t code, const FileStream& stream);

// Rows of several planes, each row `rowBytes` apart, as the plug-in lays them out.
class PlaneBand {
public:
    // Enough rows for a few MiB at a time, at least one, at most `height`.
    PlaneBand(int planes, int32_t rowBytes, int32_t height);

    int32_t rows() const { return rows_; }
    int32_t rowBytes() const { return rowBytes_; }
    uint8_t* Row(int plane, int32_t row) { return planes_[plane] + static_cast<size_t>(rowBytes_) * row; }
    PlaneSet Set() const { return planes_.data(); }

private:
    int32_t rowBytes_;
    int32_t rows_;
    std::vector<uint8_t> storage_;
    std::vector<uint8_t*> planes_;
};

// "layer 2 \"Sun\"": the place of a layer in messages.
std::string LayerPlace(size_t index, const std::string& name);

// "rows 16-31" for `count` rows from `first`.
std::string RowsText(int32_t first, int32_t count);

}  // namespace qlxhost

#endif  // QLX_HOST_SESSION_H
