#pragma once
// Cuts the byte stream a slave hears into request frames as a real slave does: a frame
// is the bytes between two silences of 3.5 characters (at least 1.75 ms). A frame of a
// known function (3 and 6: 8 bytes; 16: 9 + byte count) is taken as soon as its last
// byte is there and its CRC holds, so the drive answers at once; a frame of another
// function is taken after the silence that ends it (Flush). A run of bytes that is not
// exactly one good frame is dropped whole: junk before a frame, a frame with a pause of
// 3.5 characters inside it (both halves are dropped), a frame followed by more bytes
// before the silence (the next frame sent too soon), a bad CRC.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class RtuFramer {
public:
    // The silence that ends a frame.
    void SetSilenceUs(int64_t us) { silenceUs_ = us; }
    int64_t SilenceUs() const { return silenceUs_; }
    // Bytes heard at `atUs` (one read of the line). `gapsUnknown`: they came while the
    // drive was busy answering (a slow drive), so the silences between them were not
    // seen: frames in them are taken one after the other by their length and CRC.
    void Feed(const uint8_t* bytes, std::size_t count, int64_t atUs, bool gapsUnknown = false);
    // The frame of a known function complete so far, or nothing.
    std::optional<std::vector<uint8_t>> Next();
    // The line has been silent since the last byte: the frame has ended. Returns it when
    // it is one good frame of a function of unknown length; what is left is dropped.
    std::optional<std::vector<uint8_t>> Flush();
    // The drive answered the last frame: the next byte, whenever it comes, starts a frame.
    void Answered() { afterFrame_ = false; }
    bool Pending() const { return !buffer_.empty() || broken_ || afterFrame_; }
    int64_t LastByteUs() const { return lastUs_; }
    void Clear() {
        buffer_.clear();
        broken_ = afterFrame_ = gapsUnknown_ = false;
    }

private:
    std::vector<uint8_t> buffer_;  // the bytes of the frame being heard
    bool broken_ = false;          // this frame is no good: drop its bytes until the silence
    bool afterFrame_ = false;      // a frame was taken and not answered: more bytes before the silence break it
    bool gapsUnknown_ = false;     // the buffer came while the drive was busy
    int64_t lastUs_ = 0;
    int64_t silenceUs_ = 1750;
};

}  // namespace sim
