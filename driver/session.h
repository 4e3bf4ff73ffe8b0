// A session of the plug-in as a host holds it (only its table), and the band of plane rows that
// passes through ReadRows and WriteRows.
#ifndef QLX_DRIVER_SESSION_H
#define QLX_DRIVER_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "driver/failure.h"
#include "driver/plugin.h"

namespace qlxdriver {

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

// The first fault of a session, with what the stream saw; every later fault only ends what it
// belongs to.
class FirstFault {
public:
    FirstFault(Fault& fault, StreamWatch* watch) : fault_(fault), watch_(watch) {}

    bool ok() const { return ok_; }
    // Always false, for `return Fail(...)`.
    bool Fail(const std::string& place, const std::string& cause, int32_t code = 0);
    // The table operation `what` has just failed on `session`: its code in words.
    bool FailCode(const Session& session, const std::string& place, const std::string& what);
    // Before each operation, so that what the stream notes afterwards belongs to it.
    void BeforeCall() {
        if (watch_ != nullptr) watch_->Forget();
    }

private:
    Fault& fault_;
    StreamWatch* watch_;
    bool ok_ = true;
};

// Rows of several planes, each row `rowBytes` apart, as the plug-in lays them out.
class PlaneBand {
public:
    // BandRows rows of `planes` planes.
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

// Rows of a band of a few MiB of `planes` planes of `rowBytes`, at least one, at most `height`.
int32_t BandRows(int planes, int64_t rowBytes, int32_t height);

// "layer 2 \"Sun\"": the place of a layer in messages.
std::string LayerPlace(size_t index, const std::string& name);

// "rows 16-31" for `count` rows from `first`.
std::string RowsText(int32_t first, int32_t count);

}  // namespace qlxdriver

#endif  // QLX_DRIVER_SESSION_H
