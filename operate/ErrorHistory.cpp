/*
 * Reads, decodes and formats the drive's error history. ReadErrorHistory first reads the working
 * parameters block for the current working time, then the error buffer, which ParseErrorBuffer
 * splits into a code and a 32-bit time for each entry. ErrorHistoryLines turns the result into
 * text, and ErrorNameText names each code from a table indexed by the code. ClearErrorBuffer is a
 * single write that does not depend on the reads.
 */
#include "operate/ErrorHistory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/Modbus.h"

// Indexed directly by error code, so entry 0 belongs to code 0, the empty-entry code.
const char* const ErrorNameTable[kErrorNameCount] = {
    "NO ERROR", "DIVIDE 0", "STACK FULL", "TOO MANY RET", "LINE NOT EXIST", "NO PROGRAM IN MEMORY",
    "VARIABLE NUMBER OUT RANGE", "TOO MANY BREAKPOINTS", "VALUE OUT RANGE", "NOT RECOGNIZED COMMAND",
    "END OF PROGRAM EXECUTION", "TOO MANY ARGUMENTS", "VARIABLE VALUE OUT OF RANGE", "SPEED TOO HIGH",
    "NOT VALID STEPS PER REV", "NOT ALLOCATED MEMORY", "OUT OF MEMORY", "NOT RECOGNIZED INTERRUPT",
    "CPU BUS ERROR", "ILLEGAL INSTRUCTION", "SPURIOUS INTERRUPT", "THERMAL PROTECTION", "VOLTAGE PROTECTION",
    "CURRENT PROTECTION", "AC FAIL", "SYSTEM HALTED", "WATCHDOG OCCURRED", "CAN BUS COMMUNICATION ERROR",
    "IRQ6 OCCURRED", "ERROR PROGRAMMING/ERASING EXT FLASH", "SYSTEM SWITCHED OFF", "IRQ7 OCCURRED",
    "MISSING SETUP", "RESET SYSTEM!", "ERROR PROGRAMMING/ERASING INT FLASH", "SETUP DISABLED",
    "OBJECT NOT AVAILABLE", "NOT DEFINED INTERRUPT VECTOR", "VARIABLE INTERRUPTS BUFFER FULL",
    "A/D CONVERTER FAILURE", "MISSING CALIBRATION", "CPU NMI", "CPU STACK OVERFLOW", "CPU STACK UNDERFLOW",
    "CPU UNDEFINED OPCODE", "CPU PROTECTION FAULT", "CPU ILLEGAL WORD OPERAND ACCESS",
    "CPU ILLEGAL INSTRUCTION ACCESS", "CPU ILLEGAL EXTERNAL BUS ACCESS", "STORED DATA LOST!",
    "VOLTAGE RIPPLE OUT OF RANGE", "OPEN PHASE", "LOW BATTERY", "CAN BUS INITIALIZATION ERROR",
    "NOT VALID MOTOR PARAMETERS", "UNAVAILABLE HW RESOURCE", "WRONG STRUCT AXES", "HARDWARE RESET",
    "MASKABLE INTERRUPT LEVEL1", "MASKABLE INTERRUPT LEVEL2", "MASKABLE INTERRUPT LEVEL3",
    "MASKABLE INTERRUPT LEVEL4", "MASKABLE INTERRUPT LEVEL5", "MASKABLE INTERRUPT LEVEL6",
    "BAD TRAP 6 ANALISYS INT", "BAD TRAP 7 USER SW INT", "BAD TRAP 8 USER SW INT", "BAD TRAP 9 USER SW INT",
    "BAD TRAP 10 USER SW INT", "BAD TRAP 11 USER SW INT", "BAD TRAP 12 USER SW INT", "BAD TRAP 13 USER SW INT",
    "BAD TRAP 14 USER SW INT", "BAD TRAP 15 USER SW INT", "BAD TRAP 16 TRAP", "BAD TRAP 17 NMI",
    "BAD TRAP 18 EMULATOR TRAP", "BAD TRAP 19 USER SW INT", "BAD TRAP 20 USER SW INT", "BAD TRAP 21 USER SW INT",
    "BAD TRAP 22 USER SW INT", "BAD TRAP 23 USER SW INT", "BAD TRAP 24 USER SW INT", "BAD TRAP 25 USER SW INT",
    "BAD TRAP 26 USER SW INT", "BAD TRAP 27 USER SW INT", "BAD TRAP 28 USER SW INT", "BAD TRAP 29 USER SW INT",
    "BAD TRAP 30 USER SW INT", "EEPROM R/W ERROR", "MOTOR THERMAL PROTECTION", "CURRENT REGULATION OUT OF RANGE",
    "ADC OFFSETS OUT OF RANGE", "ATOMIC APPLICATION ERROR", "POSITION FOLLOWING ERROR", "MOTOR FEEDBACK ERROR",
    "MOTOR STALL DETECTED",
};

// Names are padded to at least 30 characters but longer ones are not cut. An unknown code shows
// only its low byte in hex, so 0x61 gives "#61H".
std::string ErrorNameText(unsigned code) {
    char buf[64];
    if (code < unsigned(kErrorNameCount))
        std::snprintf(buf, sizeof buf, "%-30s", ErrorNameTable[code]);
    else
        std::snprintf(buf, sizeof buf, "Undefined Error #%02XH !        ", code & 0xFFu);
    return buf;
}

namespace {

// Byte 0 is the least significant: bytes 01 00 00 00 give 1.
uint32_t LittleEndian32(const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::string HoursMinutesSeconds(long h, long m, long s) {
    return std::to_string(h) + "h." + std::to_string(m) + "m." + std::to_string(s) + "s";
}

}  // namespace

ErrorBuffer ParseErrorBuffer(const uint8_t* bytes) {
    ErrorBuffer buffer{};
    for (int e = 0; e < drive::kErrorBufferEntries; ++e) {
        // Entries are fixed-size records packed one after another. Only the code byte and the four
        // time bytes of each record are used.
        const uint8_t* entry = bytes + e * drive::kErrorEntryBytes;
        buffer[e].code = entry[drive::kErrorEntryCodeByte];
        buffer[e].time = LittleEndian32(entry + drive::kErrorEntryTimeByte);
    }
    return buffer;
}

int32_t WorkingParameters::WorkingTime() const { return int32_t(LittleEndian32(bytes.data() + drive::kWorkingTimeByte)); }

// An older drive keeps 10 registers and refuses the longer read with an exception: only
// then is the short block read. Silence or a garbled reply is a failed read.
int ReadWorkingParameters(uint8_t node, WorkingParameters& out) {
    // Tries the full block first and the short one only after a refusal. If both are refused, the
    // loop ends and the final return gives 1.
    for (const int count : {drive::kWorkingParametersRegisters, drive::kWorkingParametersShortRegisters}) {
        if (ReadObject(node, drive::kRegWorkingParameters, count) != 0) {
            if (DriveRefused(Link())) continue;
            return 1;
        }
        // Cleared first, so after a short read the bytes past the received ones stay zero.
        out = {};
        std::memcpy(out.bytes.data(), Link().dataArea.data(), std::size_t(2 * count));
        out.registers = count;
        return 0;
    }
    return 1;
}

int ReadErrorBuffer(uint8_t node, ErrorBuffer& out) {
    if (ReadObject(node, drive::kRegErrorBuffer, drive::kErrorBufferRegisters) != 0) return 1;
    out = ParseErrorBuffer(Link().dataArea.data());
    return 0;
}

int ReadErrorHistory(uint8_t node, ErrorHistory& out) {
    WorkingParameters working;
    // Both reads must succeed before `out` changes; a failure leaves the previous history in
    // place.
    if (ReadWorkingParameters(node, working) != 0) return 1;
    ErrorBuffer buffer;
    if (ReadErrorBuffer(node, buffer) != 0) return 1;
    out.now = working.WorkingTime();
    out.buffer = buffer;
    return 0;
}

std::string WorkingTimeText(int32_t seconds) {
    // Integer division splits the seconds: 3725 gives "1h.2m.5s".
    return HoursMinutesSeconds(seconds / 3600, (seconds % 3600) / 60, (seconds % 3600) % 60);
}

std::vector<std::string> ErrorHistoryLines(const ErrorHistory& history, bool relative) {
    std::vector<std::string> lines;
    // Walks from the last entry to the first, so the lines come out newest first.
    for (int e = drive::kErrorBufferEntries - 1; e >= 0; --e) {
        const ErrorEntry& entry = history.buffer[e];
        if (entry.code == 0) continue;
        std::string line = ErrorNameText(entry.code);
        if (!relative) {
            const uint32_t t = entry.time;
            line += " at " + HoursMinutesSeconds(long(t / 3600), long((t % 3600) / 60), long((t % 3600) % 60));
        } else {
            // How long before now, as a signed 32-bit difference (the sign is always written).
            const int32_t d = int32_t(entry.time - uint32_t(history.now));
            // The difference is taken in unsigned arithmetic and then read as signed, so it wraps
            // instead of overflowing, and labs makes each part positive. Example: now 7200 and
            // entry time 3600 give d = -3600 and " at -1h.0m.0s".
            line += " at -" + HoursMinutesSeconds(std::labs(d / 3600), std::labs((d % 3600) / 60),
                                                  std::labs((d % 3600) % 60));
        }
        lines.push_back(line);
    }
    return lines;
}

int ClearErrorBuffer(uint8_t node) {
    // Returns the raw write result instead of mapping it to 1.
    const uint32_t guard = drive::kErrorBufferClearGuard;
    return WriteObject(node, drive::kRegErrorBufferClear, 1, &guard);
}
