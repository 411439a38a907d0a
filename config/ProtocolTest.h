#pragma once
// One Modbus request by hand: read registers (03), write one register (06) or write
// one or two registers (16), with the frames that went out and came back.
#include <cstdint>
#include <optional>
#include <string>

class ModbusEngine;

enum class ProtocolFunction { Read = 3, WriteOne = 6, WriteMany = 16 };

namespace protomsg {
constexpr const char* kNotReady = "System not ready!";
constexpr const char* kBadIndex = "Invalid index! Enter the register index as a hexadecimal number (0000 to FFFF).";
constexpr const char* kBadValue =
    "Invalid value! Enter a decimal number, or a hexadecimal number followed by 'H'.";
}  // namespace protomsg

// The index field: hexadecimal, 1 to 4 digits, blanks around it allowed.
std::optional<uint16_t> ParseProtocolIndex(const std::string& text);
// The value field: a trailing "H" makes the rest hexadecimal (up to 8 digits),
// otherwise a signed decimal number that fits 32 bits. Upper or lower case.
std::optional<uint32_t> ParseProtocolValue(const std::string& text);
// " 01 03 40 00 ..." : each byte as a blank and two upper-case hex digits.
std::string ProtocolHex(const uint8_t* bytes, int count);

struct ProtocolRequest {
    ProtocolFunction function = ProtocolFunction::Read;
    uint8_t node = 1;     // 0 = broadcast (writes are not answered)
    uint16_t index = 0;
    int count = 2;        // 1 or 2; a single-register write always uses 1
    uint32_t value = 0;   // for the writes
};

struct ProtocolExchange {
    bool ok = false;
    std::string tx;       // request frame, as ProtocolHex
    std::string rx;       // bytes received for the last attempt (empty when none came)
    std::string value;    // after a successful read: "%d (%XH)"
};

// Sends the request once through the engine (with its usual retries) and returns the
// frames as the engine last sent and received them.
ProtocolExchange SendProtocolRequest(ModbusEngine& engine, const ProtocolRequest& request);
