/*
 * Parses the index and value fields of a hand-made Modbus request, sends it through a ModbusEngine
 * and returns the frames as hex text. The parsers return nullopt for any text they refuse.
 * SendProtocolRequest chooses the register count, calls the engine method that matches the
 * function, then reads the engine's frame buffers and link state.
 */
#include "config/ProtocolTest.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "comm/Modbus.h"
#include "common/Text.h"

namespace {

// An empty string is refused, so "" and a lone "H" never parse.
bool AllHex(const std::string& s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return !s.empty();
}

}  // namespace

std::optional<uint16_t> ParseProtocolIndex(const std::string& text) {
    const std::string s = Trim(text, " \t");
    // Four digits at most, so the index always fits 16 bits: "12345" is refused.
    if (s.size() > 4 || !AllHex(s)) return std::nullopt;
    return uint16_t(std::strtoul(s.c_str(), nullptr, 16));
}

std::optional<uint32_t> ParseProtocolValue(const std::string& text) {
    std::string s = Trim(text, " \t");
    if (s.empty()) return std::nullopt;
    if (s.back() == 'H' || s.back() == 'h') {
        s.pop_back();
        // Eight hex digits at most, so the value fits 32 bits; "FFFFFFFFH" gives 0xFFFFFFFF.
        if (s.size() > 8 || !AllHex(s)) return std::nullopt;
        return uint32_t(std::strtoul(s.c_str(), nullptr, 16));
    }
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // Decimal text must fit int32; negatives become two's complement, so "-1" gives 0xFFFFFFFF.
    if (end == s.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return uint32_t(int32_t(v));
}

std::string ProtocolHex(const uint8_t* bytes, int count) {
    std::string s;
    // Four bytes hold a blank, two hex digits and the terminator.
    char buf[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
        s += buf;
    }
    return s;
}

ProtocolExchange SendProtocolRequest(ModbusEngine& engine, const ProtocolRequest& request) {
    LinkState& link = engine.Link();
    // The engine only sets the received length when a byte came; without this a request
    // that got no answer would show the previous reply.
    link.receivedLength = 0;
    // A single-register write always uses 1; otherwise any count other than 1 becomes 2, so 3
    // gives 2.
    const int count = request.function == ProtocolFunction::WriteOne ? 1 : (request.count == 1 ? 1 : 2);
    int rc = 1;
    switch (request.function) {
        case ProtocolFunction::Read:
            rc = engine.ReadObject(request.node, request.index, count);
            break;
        case ProtocolFunction::WriteOne: {
            // Function 06 carries only the low 16 bits: 0x12345 writes 0x2345.
            const uint16_t v = uint16_t(request.value & 0xFFFF);
            rc = engine.WriteRegister(request.node, request.index, &v);
            break;
        }
        case ProtocolFunction::WriteMany:
            rc = engine.WriteObject(request.node, request.index, count, &request.value);
            break;
    }
    ProtocolExchange x;
    x.ok = rc == 0;
    x.tx = ProtocolHex(engine.RequestFrame(), engine.RequestLength());
    // Offline, rx stays empty.
    if (!link.offline) x.rx = ProtocolHex(engine.ReplyFrame(), link.receivedLength);
    if (x.ok && request.function == ProtocolFunction::Read) {
        char buf[40];
        // One register prints the masked low word, so 0xFFFF shows "65535 (FFFFH)". Two registers
        // print signed, so 0xFFFFFFFF shows "-1 (FFFFFFFFH)".
        if (count == 1) std::snprintf(buf, sizeof buf, "%d (%XH)", int(link.lastValue & 0xFFFF), unsigned(link.lastValue & 0xFFFF));
        else std::snprintf(buf, sizeof buf, "%d (%XH)", int32_t(link.lastValue), unsigned(link.lastValue));
        x.value = buf;
    }
    return x;
}
