/*
 * Converts between the program block window's texts and the drive's program registers. It covers
 * grid labels and hexadecimal words; the password, emergency handler and counter, read and written
 * in one fixed order; the master and status registers; and the text backup of blocks. The backup
 * parser refuses a whole file at its first bad line, so a caller never gets a partial set of
 * blocks.
 */
#include "operate/ProgramMemory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "operate/MotorParams.h"

// ---- grid ------------------------------------------------------------------------------

std::string ProgramRowLabel(int word) {
    // The block is the word number divided by the 32 words of a block, so word 33 gives "33 B1".
    return std::to_string(word) + " B" + std::to_string(word / drive::kProgramBlockWords);
}

std::string ProgramWordText(uint16_t word) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", unsigned(word));
    return buf;
}

// Blanks and tabs around the digits are dropped, and one to eight hex digits of either case are
// taken, so the value always fits 32 bits before the max check. "0x10" is refused at the 'x', and
// "1FFFF" with max 0xFFFF is refused by the check.
std::optional<uint32_t> ParseHexText(const std::string& text, uint32_t max) {
    std::size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (i == end || end - i > 8) return std::nullopt;
    uint32_t v = 0;
    for (std::size_t k = i; k < end; ++k) {
        const char c = text[k];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    if (v > max) return std::nullopt;
    return v;
}

std::optional<uint16_t> ParseProgramWord(const std::string& text) {
    // Up to eight digits are accepted and only the low 16 bits are kept, so "12345" becomes
    // 0x2345.
    const auto v = ParseHexText(text, 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return uint16_t(*v & 0xFFFF);
}

// ---- miscellaneous registers ---------------------------------------------------------

namespace {
constexpr const char* kPasswordName = "Password";
}

ProgramMiscReading ReadProgramMisc(uint8_t node) {
    LinkBusyGuard busy;
    Engine().HideInTrafficLog(drive::kRegProgramPassword, 2);
    ProgramMiscReading r;
    if (ReadObject(node, drive::kRegProgramPassword, 2) != 0) {
        r.message = progmsg::kCannotReadPassword;
        return r;
    }
    r.values.password = int32_t(Link().lastValue);
    // done counts the values read so far, so a caller can use the first done values even when
    // message is set.
    r.done = 1;
    if (ReadObject(node, drive::kRegProgramEmcyHandler, 2) != 0) {
        r.message = progmsg::kCannotReadHandler;
        return r;
    }
    r.values.emcyHandler = Link().lastValue;
    r.done = 2;
    if (ReadObject(node, drive::kRegProgramCounter, 1) != 0) {
        r.message = progmsg::kCannotReadCounter;
        return r;
    }
    r.values.counter = uint16_t(Link().lastValue & 0xFFFF);
    r.done = 3;
    return r;
}

// The writes go in the same order as the reads and stop at the first failure; the registers after
// it are not written.
std::string WriteProgramMisc(uint8_t node, const ProgramMisc& values) {
    LinkBusyGuard busy;
    Engine().HideInTrafficLog(drive::kRegProgramPassword, 2);
    const uint32_t password = uint32_t(values.password);
    if (WriteObject(node, drive::kRegProgramPassword, 2, &password) != 0) return progmsg::kCannotWritePassword;
    if (WriteObject(node, drive::kRegProgramEmcyHandler, 2, &values.emcyHandler) != 0)
        return progmsg::kCannotWriteHandler;
    const uint32_t counter = values.counter;
    if (WriteObject(node, drive::kRegProgramCounter, 1, &counter) != 0) return progmsg::kCannotWriteCounter;
    return {};
}

std::string ProgramPasswordText(int32_t password) { return std::to_string(password); }

std::string ProgramHexText(uint32_t value) {
    char buf[16];
    // %04X pads to four digits but never cuts, so 0x12345 gives "12345". The buffer holds the
    // eight digits of any uint32_t.
    std::snprintf(buf, sizeof buf, "%04X", value);
    return buf;
}

// Fields are checked in the order password, handler, counter, and the first bad one names the
// message. out is assigned only when all three parse. The counter must be a decimal from 0 to
// 65535.
std::optional<std::string> ParseProgramMisc(const std::string& password, const std::string& handler,
                                            const std::string& counter, ProgramMisc& out) {
    auto invalid = [](const char* name) { return std::string("Invalid ") + name + " value!"; };
    const auto p = ParseDecimalText(password);
    if (!p) return invalid(kPasswordName);
    const auto h = ParseHexText(handler, 0xFFFFFFFFu);
    if (!h) return invalid("Emcy_Handler");
    const auto c = ParseDecimalText(counter);
    if (!c || *c < 0 || *c > 0xFFFF) return invalid("Program_Counter");
    out = {*p, *h, uint16_t(*c)};
    return std::nullopt;
}

std::string SetProgramMaster(uint8_t node, uint16_t value) {
    const uint32_t master = value;
    if (WriteObject(node, drive::kRegProgramMaster, 1, &master) != 0) return progmsg::kCannotWriteMaster;
    return {};
}

std::optional<uint16_t> ReadProgramStatus(uint8_t node) {
    if (ReadObject(node, drive::kRegProgramStatus, 1) != 0) return std::nullopt;
    return uint16_t(Link().lastValue & 0xFFFF);
}

// ---- backup file -----------------------------------------------------------------------

namespace {
constexpr const char* kProgramFileHeader = "# program blocks of context ";
}  // namespace

// Blocks go out in the order given, each as a two-digit number and its 32 words, so block 3 starts
// "03: 0000 3412 ...".
std::string FormatProgramFile(int context, const ProgramBuffer& buffer, const std::vector<int>& blocks) {
    std::string out = kProgramFileHeader + std::to_string(context) + "\r\n";
    for (int b : blocks) {
        char head[8];
        std::snprintf(head, sizeof head, "%02d:", b);
        out += head;
        for (uint16_t w : buffer[std::size_t(b)]) out += " " + ProgramWordText(w);
        out += "\r\n";
    }
    return out;
}

ProgramFile ParseProgramFile(const std::string& text) {
    ProgramFile f;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool seen[drive::kProgramBlocks] = {};
    // A refusal clears every block, word and context parsed so far, and the error names the
    // 1-based line.
    auto fail = [&](const std::string& why) {
        f.error = "line " + std::to_string(number) + ": " + why;
        f.blocks.clear();
        f.buffer = {};
        f.context.reset();
        return f;
    };
    while (std::getline(in, line)) {
        ++number;
        // The trailing CR is dropped, so CR LF files parse the same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t i = line.find_first_not_of(" \t");
        if (number == 1 && line.rfind(kProgramFileHeader, 0) == 0) {
            const auto context = ParseDecimalText(line.substr(std::string(kProgramFileHeader).size()));
            if (!context || *context < 0 || *context >= drive::kProgramContexts)
                return fail("the context must be 0 to " + std::to_string(drive::kProgramContexts - 1));
            f.context = int(*context);
            continue;
        }
        if (i == std::string::npos || line[i] == '#') continue;
        const std::size_t colon = line.find(':', i);
        if (colon == std::string::npos) return fail("expected \"NN:\" and 32 words");
        const auto block = ParseDecimalText(line.substr(i, colon - i));
        if (!block || *block < 0 || *block >= drive::kProgramBlocks)
            return fail("block number must be 0 to " + std::to_string(drive::kProgramBlocks - 1));
        if (seen[*block]) return fail("block " + std::to_string(*block) + " given twice");
        seen[*block] = true;
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        int k = 0;
        while (words >> word) {
            // A word must be exactly four hex digits, so "412" and "03412" are refused. A 33rd
            // word is refused before it is stored.
            const auto v = word.size() == 4 ? ParseHexText(word, 0xFFFF) : std::nullopt;
            if (!v) return fail("\"" + word + "\" is not a 4-digit hexadecimal word");
            if (k == drive::kProgramBlockWords) return fail("more than 32 words");
            f.buffer[std::size_t(*block)][std::size_t(k++)] = uint16_t(*v);
        }
        if (k != drive::kProgramBlockWords) return fail("32 words expected, " + std::to_string(k) + " found");
        f.blocks.push_back(*block);
    }
    // A file with only comments or blank lines gets this error, with no line number and no blocks.
    if (f.blocks.empty()) {
        f.error = "no program block in the file";
    }
    return f;
}
