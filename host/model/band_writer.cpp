/*
 * Queues bands of PNG rows for one writer thread. Callers push until two bands wait, then block;
 * the thread takes a band, wakes them and writes it row by row without holding the mutex. The
 * first write error is stored, empties the queue and comes back from later pushes or from Finish,
 * which must follow the last push.
 */
#include "host/model/band_writer.h"

namespace qlxhost {

namespace {

constexpr size_t kMaxWaitingBands = 2;

}  // namespace

// The thread starts here, which works only because thread_ is declared last: the queue, mutex and
// flags that Run uses exist by then.
BandWriter::BandWriter(PngWriter& png, const PngShape& shape) : png_(png), shape_(shape), thread_([this] { Run(); }) {}

BandWriter::~BandWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool BandWriter::Hand(Band band, std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kMaxWaitingBands || !error_.empty(); });
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    waiting_.push_back(std::move(band));
    changed_.notify_all();
    return true;
}

bool BandWriter::Finish(std::string& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (error_.empty()) return true;
    error = error_;
    return false;
}

void BandWriter::Run() {
    for (;;) {
        Band band;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !waiting_.empty() || closing_; });
            // An empty queue here means closing_ is set, so bands queued before Finish are still
            // written.
            if (waiting_.empty()) return;
            band = std::move(waiting_.front());
            waiting_.pop_front();
        }
        changed_.notify_all();
        WriteBand(band);
    }
}

void BandWriter::WriteBand(const Band& band) {
    const size_t rowSpan = static_cast<size_t>(shape_.PlaneCount()) * shape_.RowBytes();
    std::vector<const uint8_t*> rows(static_cast<size_t>(shape_.PlaneCount()));
    for (size_t at = 0; at < band.size(); at += rowSpan) {
        for (int p = 0; p < shape_.PlaneCount(); ++p) rows[p] = band.data() + at + p * shape_.RowBytes();
        std::string error;
        if (png_.WriteRow(rows.data(), error)) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
        waiting_.clear();
        changed_.notify_all();
        return;
    }
}

}  // namespace qlxhost
