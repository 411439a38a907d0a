#pragma once
// Cuts the byte stream a slave hears into request frames: by the length each function
// code implies (3 and 6: 8 bytes; 16: 9 + byte count), checked by CRC. Bytes that do not
// start a good frame are dropped one at a time, so junk before a frame or a broken
// frame followed by a good one still yields the good one. A frame of another function
// has no known length: it is taken whole after a silence on the line (Flush).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class RtuFramer {
public:
    void Feed(const uint8_t* bytes, std::size_t count);
    // The next complete good frame, or nothing until more bytes come.
    std::optional<std::vector<uint8_t>> Next();
    // After a silence: the remaining bytes as one frame when their CRC holds, else the
    // next good frame found after dropping leading bytes; what is left is discarded.
    std::optional<std::vector<uint8_t>> Flush();
    bool Pending() const { return !buffer_.empty(); }
    void Clear() { buffer_.clear(); }

private:
    std::optional<std::vector<uint8_t>> Take(std::size_t length);
    std::vector<uint8_t> buffer_;
};

}  // namespace sim
