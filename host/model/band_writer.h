// A PNG written on a thread of its own from bands of rows handed over one by one, so that writing
// one band overlaps reading the next. At most two bands wait: memory stays a few bands.
#ifndef QLX_HOST_MODEL_BAND_WRITER_H
#define QLX_HOST_MODEL_BAND_WRITER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/files/png_io.h"

namespace qlxhost {

class BandWriter {
public:
    // Writes into `png`, which has been started with `shape`.
    BandWriter(PngWriter& png, const PngShape& shape);
    BandWriter(const BandWriter&) = delete;
    BandWriter& operator=(const BandWriter&) = delete;
    // Stops the thread; rows not yet written are dropped.
    ~BandWriter();

    // Copies `count` rows of each plane (`planeRow(plane, row)` the row's first sample) and hands
    // them over. False when an earlier band failed, with its cause.
    template <typename PlaneRow>
    bool Push(int32_t count, PlaneRow planeRow, std::string& error) {
        Band band(static_cast<size_t>(count) * shape_.PlaneCount() * shape_.RowBytes());
        for (int32_t r = 0; r < count; ++r) {
            for (int p = 0; p < shape_.PlaneCount(); ++p) {
                const uint8_t* row = planeRow(p, r);
                std::copy(row, row + shape_.RowBytes(), band.data() + Offset(r, p));
            }
        }
        return Hand(std::move(band), error);
    }

    // Waits for every band to be written; false with the first cause when one failed.
    bool Finish(std::string& error);

private:
    using Band = std::vector<uint8_t>;

    size_t Offset(int32_t row, int plane) const {
        return (static_cast<size_t>(row) * shape_.PlaneCount() + plane) * shape_.RowBytes();
    }
    bool Hand(Band band, std::string& error);
    void Run();
    void WriteBand(const Band& band);

    PngWriter& png_;
    PngShape shape_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Band> waiting_;
    bool closing_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace qlxhost

#endif  // QLX_HOST_MODEL_BAND_WRITER_H
