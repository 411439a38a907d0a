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
        case 0x10: return b.size() >= 7 ? 9u + b[6] : 0;
        default: return 0;
    }
}

bool KnownFunction(uint8_t f) { return f == 0x03 || f == 0x06 || f == 0x10; }

}  // namespace

void RtuFramer::Feed(const uint8_t* bytes, std::size_t count) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    // A stream that never forms a frame must not grow without end.
    if (buffer_.size() > 4 * kMaxFrame) buffer_.erase(buffer_.begin(), buffer_.end() - kMaxFrame);
}

std::optional<std::vector<uint8_t>> RtuFramer::Take(std::size_t length) {
    std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + length);
    buffer_.erase(buffer_.begin(), buffer_.begin() + length);
    return frame;
}

std::optional<std::vector<uint8_t>> RtuFramer::Next() {
    while (buffer_.size() >= 2) {
        if (!KnownFunction(buffer_[1])) return std::nullopt;  // wait for the silence
        const std::size_t length = ExpectedLength(buffer_);
        if (length == 0 || buffer_.size() < length) return std::nullopt;
        if (ModbusCrcMatches(buffer_.data(), length - 2)) return Take(length);
        buffer_.erase(buffer_.begin());
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> RtuFramer::Flush() {
    while (buffer_.size() >= 4) {
        if (!KnownFunction(buffer_[1]) && ModbusCrcMatches(buffer_.data(), buffer_.size() - 2))
            return Take(buffer_.size());
        buffer_.erase(buffer_.begin());
        if (auto frame = Next()) return frame;
    }
    buffer_.clear();
    return std::nullopt;
}

}  // namespace sim
