/*
 * Splits the bytes a slave hears into request frames. Feed appends timed bytes and marks the run
 * broken on a silence rule or on overflow. Next cuts off a complete frame of function 3, 6 or 16
 * by its computed length and CRC. Flush returns one whole good frame of any other function once
 * the line is silent. All three share the buffer and the broken and after-frame flags, which Clear
 * resets.
 */
#include "sim/RtuFramer.h"

#include "comm/ModbusCrc.h"

namespace sim {
namespace {

constexpr std::size_t kMaxFrame = 256;

// 0 when the length is not known (yet, or ever for this function).
std::size_t ExpectedLength(const std::vector<uint8_t>& b) {
    if (b.size() < 2) return 0;
    switch (b[1]) {
        case 0x03:
        case 0x06: return 8;
        // Function 16 carries its byte count at offset 6: address, function, start, quantity and
        // count take 7 bytes, then the data, then 2 CRC bytes, so a count of 4 gives 13 bytes.
        case 0x10: return b.size() >= 7 ? 9u + b[6] : 0;
        default: return 0;
    }
}

bool KnownFunction(uint8_t f) { return f == 0x03 || f == 0x06 || f == 0x10; }

}  // namespace

void RtuFramer::Feed(const uint8_t* bytes, std::size_t count, int64_t atUs, bool gapsUnknown) {
    if (count == 0) return;
    // This is checked before lastUs_ moves on: a full silence since the previous read ends the old
    // run, complete or broken, so these bytes start afresh.
    if (Pending() && atUs - lastUs_ >= silenceUs_) Clear();  // the silence ended the frame before
    lastUs_ = atUs;
    if (gapsUnknown) {
        afterFrame_ = broken_ = false;
        gapsUnknown_ = true;
    }
    if (afterFrame_) broken_ = true;  // the next frame came too soon: one broken frame with the last
    if (broken_) return;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    if (buffer_.size() > kMaxFrame) {
        buffer_.clear();
        broken_ = true;
    }
}

std::optional<std::vector<uint8_t>> RtuFramer::Next() {
    if (broken_ || buffer_.size() < 2 || !KnownFunction(buffer_[1])) return std::nullopt;
    const std::size_t length = ExpectedLength(buffer_);
    if (length == 0 || buffer_.size() < length) return std::nullopt;
    // When the gaps were not seen, bytes past a good frame are the next frame: only this one is
    // cut off and the rest waits for the next call.
    if (gapsUnknown_ && buffer_.size() > length && ModbusCrcMatches(buffer_.data(), length - 2)) {
        std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(length));
        return frame;
    }
    // With known gaps, extra bytes or a bad CRC spoil the whole run: it is dropped and later bytes
    // are ignored until the silence.
    if (buffer_.size() > length || !ModbusCrcMatches(buffer_.data(), length - 2)) {
        buffer_.clear();
        broken_ = true;
        return std::nullopt;
    }
    std::vector<uint8_t> frame;
    frame.swap(buffer_);
    afterFrame_ = true;
    return frame;
}

std::optional<std::vector<uint8_t>> RtuFramer::Flush() {
    std::optional<std::vector<uint8_t>> frame;
    // Known functions are left to Next; 4 bytes is the least that holds an address, a function and
    // the CRC.
    if (!broken_ && buffer_.size() >= 4 && !KnownFunction(buffer_[1]) &&
        ModbusCrcMatches(buffer_.data(), buffer_.size() - 2))
        frame = buffer_;
    Clear();
    return frame;
}

}  // namespace sim
