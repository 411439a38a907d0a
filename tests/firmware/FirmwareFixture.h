#pragma once
// Firmware images made by the tests, and the program's link on a virtual drive with
// short waits for the flash orders.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "comm/Modbus.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgram.h"
#include "tests/model/DriveFixture.h"

// An image file's bytes: a pattern that differs from block to block and from run to run
// (`seed`), then its checksum word (or `checksum` when given).
inline std::vector<uint8_t> PatternFile(uint32_t seed, std::optional<uint16_t> checksum = std::nullopt) {
    std::vector<uint8_t> bytes(drive::kFirmwareFileBytes);
    for (std::size_t i = 0; i < drive::kFirmwareImageBytes; ++i) bytes[i] = uint8_t(i * 7 + (i >> 6) * 13 + seed * 31);
    const uint16_t sum = checksum ? *checksum : drive::FirmwareChecksum({bytes.data(), drive::kFirmwareImageBytes});
    bytes[drive::kFirmwareImageBytes] = uint8_t(sum);
    bytes[drive::kFirmwareImageBytes + 1] = uint8_t(sum >> 8);
    return bytes;
}

inline FirmwareImage PatternImage(uint32_t seed, std::optional<uint16_t> checksum = std::nullopt) {
    FirmwareImage image;
    const auto bytes = PatternFile(seed, checksum);
    std::copy(bytes.begin(), bytes.end(), image.bytes.begin());
    image.lastWordIndex = drive::kFirmwareImageWords - 1;
    return image;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Waits of a run without waiting: the drive needs no time to restart here.
inline FlashTiming QuickFlashTiming() {
    FlashTiming t;
    t.restartWaitMs = 0;
    t.comeBackMs = 400;
    t.comeBackRetryMs = 50;
    return t;
}

class FlashLink : public LinkOnDrive {
public:
    explicit FlashLink(SimFixtureOptions options = {}) : LinkOnDrive(options), saved_(Engine().timing) {
        Engine().timing.flashFirstByteMs = 300;  // a silent order costs 0.3 s, not 20 s
        Engine().timing.replyPauseMs = 0;        // 1,800 exchanges a run
    }
    ~FlashLink() { Engine().timing = saved_; }

private:
    EngineTiming saved_;
};
