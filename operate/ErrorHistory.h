#pragma once
// The drive's error history: the error names, the buffer of the last eight errors with
// their working times, the working parameters block that holds the time now, and the
// clear command. The error history window, the diagnostics report and tqrctl share them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/OperateRegisters.h"

constexpr int kErrorNameCount = 97;  // codes 0x00 to 0x60
extern const char* const ErrorNameTable[kErrorNameCount];
constexpr int kErrorNameWidth = 30;

// The name of an error code filled with blanks to 30 characters, or
// "Undefined Error #61H !        " for a code beyond the table.
std::string ErrorNameText(unsigned code);

struct ErrorEntry {
    uint8_t code = 0;   // 0: empty entry
    uint32_t time = 0;  // drive working time, seconds
};
using ErrorBuffer = std::array<ErrorEntry, drive::kErrorBufferEntries>;

// The 64 bytes of the buffer as received (each register's high byte first).
ErrorBuffer ParseErrorBuffer(const uint8_t* bytes);

struct WorkingParameters {
    std::array<uint8_t, 2 * drive::kWorkingParametersRegisters> bytes{};
    int registers = 0;  // 32, or 10 from an older drive
    int32_t WorkingTime() const;  // seconds
};

// Reads the working parameters block: 32 registers, or 10 when the drive refuses 32.
// 0 = success; 1 when both reads fail.
[[nodiscard]] int ReadWorkingParameters(uint8_t node, WorkingParameters& out);
// Reads the 32 registers of the error buffer. 0 = success.
[[nodiscard]] int ReadErrorBuffer(uint8_t node, ErrorBuffer& out);

struct ErrorHistory {
    int32_t now = 0;  // working time when read
    ErrorBuffer buffer{};
};
// The working time, then the buffer. 0 = success; 1 at the first failed read.
[[nodiscard]] int ReadErrorHistory(uint8_t node, ErrorHistory& out);

// Working time as "1h.2m.5s".
std::string WorkingTimeText(int32_t seconds);
// The history's lines, newest first, empty entries left out: the name, then " at " and
// the entry's working time, or (relative) " at -" and how long before now it was.
std::vector<std::string> ErrorHistoryLines(const ErrorHistory& history, bool relative);

// Empties the drive's error buffer (the clear-guard value to its clear register).
[[nodiscard]] int ClearErrorBuffer(uint8_t node);
