#include "cli/Cli.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "comm/Modbus.h"

bool CliContext::OpenLink() {
    LinkState& link = Link();
    link.interCharTimeoutMs = kInterCharTimeoutMs;
    link.offline = offline ? 1 : 0;
    link.nodeId = node;
    link.echoSuppression = halfDuplex ? 1 : 0;
    if (timeoutMs > 0) link.responseTimeoutMs = timeoutMs;
    if (!logPath.empty() && !::Engine().OpenTrafficLog(logPath)) {
        *err << "Error Opening Log File! (" << logPath << ")\n";
        return false;
    }
    if (offline) return true;
    if (::Engine().OpenPort(settings) != 0) {
        *err << "Error Opening COM Port! " << SerialPort().LastErrorText() << "\n";
        return false;
    }
    return true;
}

ModbusEngine& CliContext::Engine() { return ::Engine(); }

int CliContext::DriveFailure(const std::string& message) {
    *err << message << "\n";
    return kExitDrive;
}

int CliContext::UsageError(const std::string& message) {
    (err ? *err : std::cerr) << "tqrctl: " << message << "\n";
    return kExitUsage;
}

std::optional<uint16_t> ParseRegisterIndex(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.back() == 'H' || digits.back() == 'h') {
        digits.pop_back();
        base = 16;
    }
    if (digits.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, base);
    if (*end != '\0' || digits[0] == '-' || digits[0] == '+' || v > 0xFFFF) return std::nullopt;
    return uint16_t(v);
}

std::optional<long> ParseIntArg(const std::string& text, long lo, long hi) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

std::string HexBytes(const uint8_t* bytes, std::size_t count) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}
