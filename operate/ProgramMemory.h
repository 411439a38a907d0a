#pragma once
// The program block window's pieces besides the block transfer (operate/ProgramBlocks.h):
// the grid texts, the program's password, emergency handler, counter, master and
// status registers, and the backup file of tqrctl.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operate/ProgramBlocks.h"

namespace progmsg {
constexpr const char* kCannotReadPassword = "Unable to read program password!";
constexpr const char* kCannotReadHandler = "Unable to read program emcy handler!";
constexpr const char* kCannotReadCounter = "Unable to read program counter!";
constexpr const char* kCannotWritePassword = "Unable to write program password!";
constexpr const char* kCannotWriteHandler = "Unable to write emcy handler!";
constexpr const char* kCannotWriteCounter = "Unable to write program counter!";
constexpr const char* kCannotWriteMaster = "Unable to write master register!";
constexpr const char* kCannotReadStatus = "Unable to read program status register!";
}  // namespace progmsg

// ---- the block window's grid ---------------------------------------------------------

constexpr int kProgramGridWords = 352;  // blocks 0 to 10 have rows
std::string ProgramRowLabel(int word);  // "0 B0", "32 B1", "351 B10"
std::string ProgramWordText(uint16_t word);  // "3412"
// A typed word: hexadecimal digits (at most 8, blanks around allowed), its low 16 bits.
std::optional<uint16_t> ParseProgramWord(const std::string& text);

// ---- password, handler, counter, master, status -------------------------------------

struct ProgramMisc {
    int32_t password = 0;
    uint32_t emcyHandler = 0;
    uint16_t counter = 0;
};
// Reads password, handler and counter in that order; stops at the first failure.
// `done` tells how many of the three were read.
struct ProgramMiscReading {
    ProgramMisc values;
    int done = 0;
    std::string message;
};
ProgramMiscReading ReadProgramMisc(uint8_t node);
std::string WriteProgramMisc(uint8_t node, const ProgramMisc& values);  // empty or the message

// The texts of the miscellaneous fields, and their parsing (nothing undefined is sent:
// a text that does not parse or does not fit is refused with the message returned).
std::string ProgramPasswordText(int32_t password);  // signed decimal
std::string ProgramHexText(uint32_t value);         // at least 4 upper-case digits
std::optional<std::string> ParseProgramMisc(const std::string& password, const std::string& handler,
                                            const std::string& counter, ProgramMisc& out);
std::optional<uint32_t> ParseHexText(const std::string& text, uint32_t max);

std::string SetProgramMaster(uint8_t node, uint16_t value);
std::optional<uint16_t> ReadProgramStatus(uint8_t node);

// ---- backup file (tqrctl program read / write) --------------------------------------
// One line per block: "NN:" and its 32 words as 4-digit hexadecimal in the grid's word
// order; lines starting with '#' are comments, the first line names the context the
// blocks came from ("# program blocks of context N"). Written with CR LF.
std::string FormatProgramFile(int context, const ProgramBuffer& buffer, const std::vector<int>& blocks);
struct ProgramFile {
    std::vector<int> blocks;  // in file order
    ProgramBuffer buffer{};   // the blocks of the file; others zero
    std::optional<int> context;  // from the header line; none in a file without one
    std::string error;        // "line 3: ..." when the file is refused
};
ProgramFile ParseProgramFile(const std::string& text);
