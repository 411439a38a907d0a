/*
 * Builds raw Modbus RTU request frames for functions 3, 6 and 16, each ending with the CRC
 * appended by WithCrc.
 */
#pragma once
// Request frames built by hand, for tests that talk to a drive byte by byte.
#include <cstdint>
#include <vector>

#include "comm/ModbusCrc.h"

namespace frames {

using Bytes = std::vector<uint8_t>;

// The frame grows by two bytes, and AppendModbusCrc fills them from the first n bytes.
inline Bytes WithCrc(Bytes frame) {
    const std::size_t n = frame.size();
    frame.resize(n + 2);
    AppendModbusCrc(frame.data(), n);
    return frame;
}

inline Bytes Read3(uint8_t node, uint16_t reg, uint16_t count) {
    return WithCrc({node, 0x03, uint8_t(reg >> 8), uint8_t(reg), uint8_t(count >> 8), uint8_t(count)});
}

inline Bytes Write6(uint8_t node, uint16_t reg, uint16_t value) {
    return WithCrc({node, 0x06, uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8), uint8_t(value)});
}

inline Bytes Write16(uint8_t node, uint16_t reg, const std::vector<uint16_t>& values) {
    // The register count's high byte is written as 0 and its low byte as values.size(), followed
    // by the byte count, which is twice that.
    Bytes f{node, 0x10, uint8_t(reg >> 8), uint8_t(reg), 0, uint8_t(values.size()), uint8_t(2 * values.size())};
    for (const uint16_t v : values) {
        f.push_back(uint8_t(v >> 8));
        f.push_back(uint8_t(v));
    }
    return WithCrc(f);
}

}  // namespace frames
