/*
 * Checks atomic application files against a fixed table of the drive's objects, then downloads
 * them. The table is built from lists of one-, two- and four-byte registers, the long and float
 * user variables and multi-register blocks; FindAtomicObject searches it, and both parsing and
 * download use it. LoadAtomicApplication reads the file, retrying while it cannot be opened, and
 * passes its bytes to ParseAtomicApplication, which yields an application only when the header,
 * every record and the program bytes pass. DownloadAtomicApplication stops the program, writes the
 * records in AtomicDownloadOrder, stores them with "save", writes the program blocks in context 0
 * and resets the drive, reporting progress and allowing cancel between exchanges.
 */
#include "factory/AtomicApplication.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "common/Text.h"
#include "drive/OperateRegisters.h"
#include "drive/Registers.h"
#include "operate/ProgramBlocks.h"

namespace {

// ---- the object table, as data ----

constexpr uint16_t kOneByte[] = {0x4101, 0x4105};
constexpr uint16_t kTwoBytes[] = {
    0x1008, 0x100B, 0x100C, 0x100D, 0x1010, 0x1011, 0x1012, 0x1013, 0x1014, 0x1019, 0x101A, 0x1026, 0x1027,
    0x1028, 0x1032, 0x1033, 0x1100, 0x1101, 0x1102, 0x1103, 0x1104, 0x1106, 0x110E, 0x1110, 0x1111, 0x1120,
    0x1121, 0x1122, 0x1123, 0x1201, 0x1202, 0x1203, 0x1204, 0x1205, 0x1206, 0x2200, 0x2202, 0x2203, 0x2206,
    0x2210, 0x2211, 0x2228, 0x2229, 0x222E, 0x222F, 0x2234, 0x2235, 0x2236, 0x2237, 0x2238, 0x223C, 0x223F,
    0x2250, 0x4002, 0x4013, 0x401F, 0x4062, 0x4063, 0x4064, 0x4098, 0x40A1, 0x40B8, 0x40B9, 0x4104, 0x4200,
    0x4201, 0x5800, 0x5980, 0x5981, 0x5982, 0x5983, 0x5984, 0x5985, 0x5986, 0x59A0, 0x59A2, 0x59A4, 0x5A00,
    0x5A01, 0x5A02, 0x5A03, 0x6068};
constexpr uint16_t kFourBytes[] = {
    0x1000, 0x1002, 0x1004, 0x1009, 0x1015, 0x1017, 0x101D, 0x101F, 0x1022, 0x1024, 0x1034, 0x1124,
    0x1126, 0x2000, 0x2002, 0x2204, 0x2214, 0x2216, 0x2220, 0x2222, 0x2224, 0x2226, 0x222A, 0x222C,
    0x2230, 0x2232, 0x223A, 0x2240, 0x2242, 0x2244, 0x2246, 0x224E, 0x2256, 0x2258, 0x2300, 0x2302,
    0x4000, 0x4060, 0x40A2, 0x40B4, 0x40B6, 0x4102, 0x5880, 0x5910, 0x6066};
// Long user variables span 0x0000 to 0x00FE and float ones 0x0100 to 0x01FE, each taken as 4
// bytes.
constexpr int kUserVariables = 128;  // long user variables at 0x0000 + 2k, float ones at 0x0100 + 2k
struct Block {
    uint16_t index;
    uint16_t size;
};
// Blocks are listed so that a record naming one is refused for its size at parse time rather than
// as an unknown register.
constexpr Block kBlocks[] = {{0x42E0, 12}, {0x4080, 16}, {0x4099, 16}, {0x42D0, 16}, {0x5990, 16},
                             {0x4260, 24}, {0x4340, 24}, {0x2400, 32}, {0x4003, 32}, {0x4088, 32},
                             {0x40A4, 32}, {0x4204, 32}, {0x5900, 32}, {0x42B0, 44}, {0x4270, 50},
                             {0x4020, 64}, {0x4040, 64}, {0x4290, 64}, {0x5801, 64}, {0x4214, 150}};

// Fills the array in list order, so FindAtomicObject returns the first entry with a given index;
// the static_assert below keeps the lists' lengths summing to exactly the array's size, so each
// slot is filled once.
constexpr std::array<AtomicObject, kAtomicObjectCount> BuildTable() {
    std::array<AtomicObject, kAtomicObjectCount> table{};
    std::size_t n = 0;
    for (uint16_t i : kOneByte) table[n++] = {i, 1};
    for (uint16_t i : kTwoBytes) table[n++] = {i, 2};
    for (uint16_t i : kFourBytes) table[n++] = {i, 4};
    for (int k = 0; k < kUserVariables; ++k) table[n++] = {uint16_t(0x0000 + 2 * k), 4};
    for (int k = 0; k < kUserVariables; ++k) table[n++] = {uint16_t(0x0100 + 2 * k), 4};
    for (const Block& b : kBlocks) table[n++] = {b.index, b.size};
    return table;
}
static_assert(std::size(kOneByte) + std::size(kTwoBytes) + std::size(kFourBytes) + 2 * kUserVariables +
                      std::size(kBlocks) == kAtomicObjectCount,
              "the drive has 405 atomic objects");

// ---- file ----

uint32_t Le32(const uint8_t* p) {
    // Little-endian: bytes 01 02 00 00 give 0x00000201 = 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

UserMessage Refused(std::string text, const char* title = "System Message") {
    return {std::move(text), title, MessageIcon::Error};
}

// A hexadecimal number as the header writes it (an optional 0x).
std::optional<uint32_t> ParseHexWord(const std::string& word) {
    // The prefix is dropped only when a digit follows, so a lone "0x" fails on the 'x'; an empty
    // word fails the next check.
    std::size_t at = 0;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) at = 2;
    // At most 8 digits keep the value within 32 bits: "0x1F" gives 31, "FFFFFFFF" the largest
    // value, a ninth digit nothing.
    if (at >= word.size() || word.size() - at > 8) return std::nullopt;
    uint32_t value = 0;
    for (; at < word.size(); ++at) {
        const char c = word[at];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + uint32_t(d);
    }
    return value;
}

bool HeaderMatches(const std::string& line) {
    const auto words = SplitWords(line);
    if (words.size() < 4) return false;
    std::string word = words[0];
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto first = ParseHexWord(words[1]), second = ParseHexWord(words[2]), third = ParseHexWord(words[3]);
    // The first word compares case-insensitively; numbers compare by value, so "01" and "0x2" also
    // pass; the fourth word need only be hexadecimal, and words after it are ignored.
    return word == "ATOMIC_BIN" && first == 1u && second == 2u && third.has_value();
}

std::string RecordText(std::size_t n, uint32_t index) {
    char text[64];
    // Numbers records from 1 for the user: n = 0 and index 0x2000 give "record 1 (register
    // 0x2000)".
    std::snprintf(text, sizeof text, "record %zu (register 0x%04X)", n + 1, index);
    return text;
}

}  // namespace

// Built at static initialization, outside the anonymous namespace, so the header's extern
// declaration links to it.
const std::array<AtomicObject, kAtomicObjectCount> AtomicObjectTable = BuildTable();

std::optional<AtomicObject> FindAtomicObject(uint32_t index) {
    for (const AtomicObject& o : AtomicObjectTable)
        if (o.index == index) return o;
    return std::nullopt;
}

AtomicLoad ParseAtomicApplication(std::span<const uint8_t> bytes) {
    AtomicLoad out;
    const std::size_t headerScan = std::min<std::size_t>(bytes.size(), kAtomicHeaderLimit);
    // The line feed must lie within the first kAtomicHeaderLimit bytes; a longer header line, or a
    // file without one, is refused.
    const auto lf = std::find(bytes.begin(), bytes.begin() + std::ptrdiff_t(headerScan), uint8_t('\n'));
    if (lf == bytes.begin() + std::ptrdiff_t(headerScan) ||
        !HeaderMatches(std::string(bytes.begin(), lf))) {
        out.refusal = Refused("Not an atomic application file: its first line must be \"ATOMIC_BIN 1 2 N\".");
        return out;
    }
    // The records start on the byte after the line feed.
    std::size_t at = std::size_t(lf - bytes.begin()) + 1;
    AtomicApplication app;
    for (std::size_t n = 0;; ++n) {
        // n counts the end record too: if 512 records pass without an end mark, the file is
        // refused.
        if (n >= std::size_t(kAtomicMaxRecords)) {
            out.refusal = Refused("The atomic application file has more than 512 records.");
            return out;
        }
        // at never exceeds the size, since it advances only after this check, so the subtraction
        // cannot wrap.
        if (bytes.size() - at < std::size_t(kAtomicRecordBytes)) {
            out.refusal = Refused("The atomic application file ends before its end record.");
            return out;
        }
        const uint8_t* p = bytes.data() + at;
        at += kAtomicRecordBytes;
        // A record's kind, end mark, index and value sit at bytes 0, 4, 20 and 28; the other bytes
        // are not read.
        AtomicRecord r{Le32(p), Le32(p + 4), Le32(p + 20), Le32(p + 28)};
        // The end mark alone ends the list; the end record's other fields are ignored and it is
        // not kept.
        if (r.endMark == kAtomicEndMark) break;
        const auto object = FindAtomicObject(r.index);
        if (!object) {
            // An unknown register gets the table-mismatch text, under a "System Information"
            // title.
            out.refusal = Refused(std::string(kAtomicTableMismatchMessage) + "\n(" + RecordText(n, r.index) + ")",
                                  "System Information");
            return out;
        }
        if (object->size > 4) {
            out.refusal = Refused("The atomic application's " + RecordText(n, r.index) + " names an object of " +
                                  std::to_string(object->size) + " bytes; a record carries at most 4.");
            return out;
        }
        app.records.push_back(r);
    }
    // The program bytes follow the end record; bytes after them are ignored.
    if (bytes.size() - at < std::size_t(kAtomicProgramBytes)) {
        out.refusal = Refused("The atomic application file ends before its 724 program bytes.");
        return out;
    }
    std::memcpy(app.program.data(), bytes.data() + at, kAtomicProgramBytes);
    out.application = std::move(app);
    return out;
}

AtomicLoad LoadAtomicApplication(const std::string& path) {
    ReadFileLimits limits;
    limits.maxBytes = 1 << 20;
    // Line limits are meaningless for binary content, so they equal the byte limit.
    limits.maxLineChars = limits.maxBytes;  // binary: line ends mean nothing
    std::string text, error;
    ReadFileStatus status = ReadFileStatus::CannotOpen;
    // Up to 31 reads, 100 ms apart, only while the file cannot be opened; any other failure ends
    // the loop at once.
    for (int attempt = 0; attempt < 31; ++attempt) {
        if (attempt) LinkWaitMs(100);
        status = ReadFileBounded(path, limits, text, error);
        if (status != ReadFileStatus::CannotOpen) break;
    }
    if (status != ReadFileStatus::Ok) {
        AtomicLoad out;
        out.refusal = Refused("Unable to open the atomic application file: " + error);
        return out;
    }
    return ParseAtomicApplication(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Two stable passes: kinds [6, 1, 6, 2] come out as [1, 2, 6, 6], each group in file order.
std::vector<AtomicRecord> AtomicDownloadOrder(const std::vector<AtomicRecord>& records) {
    std::vector<AtomicRecord> order;
    for (const AtomicRecord& r : records)
        if (r.kind != kAtomicSecondPassKind) order.push_back(r);
    for (const AtomicRecord& r : records)
        if (r.kind == kAtomicSecondPassKind) order.push_back(r);
    return order;
}

AtomicDownloadResult DownloadAtomicApplication(uint8_t node, const AtomicApplication& app,
                                               const OperationProgress& progress, const AtomicWait& waitMs) {
    const AtomicWait wait = waitMs ? waitMs : AtomicWait(LinkWaitMs);
    // Holds the link busy for the whole download, cancels and failures included.
    LinkBusyGuard busy;
    AtomicDownloadResult out;
    // Progress total: one unit per record plus the fixed units of the waits and program blocks.
    const int total = int(app.records.size()) + kAtomicDownloadFixedSteps;
    int done = 0;

    auto cancelled = [&](const std::string& what) {
        // A false from Step means the user cancelled; done is clamped so the reported position
        // never passes the total.
        if (progress.Step(std::min(done, total), total, what)) return false;
        out.end = OperationEnd::Cancelled;
        out.message = {"Atomic application download cancelled before " + what +
                           ". The drive holds part of the application: send it again.",
                       "System Message", MessageIcon::Warning};
        return true;
    };
    auto failed = [&](const std::string& what) {
        std::string text;
        // A dead link is reported as lost rather than as a failed write, and the result's end says
        // so.
        if (LinkSeemsDead(Link())) {
            out.end = OperationEnd::ConnectionLost;
            text = LinkLostText(Link(), SerialPort());
        } else {
            text = "Unable to write " + what + "!";
            if (!out.stored) text += " The atomic application was not sent.";
        }
        // After the store the drive keeps the new objects: say so, and what is missing.
        if (out.stored) text += std::string(" ") + kAtomicStoredWithoutProgramMessage;
        out.message = {text, "System Message", MessageIcon::Error};
        return out;
    };
    auto write16 = [&](uint16_t reg, uint16_t value) { return WriteObject(node, reg, 1, &value) == 0; };
    // Fixed waits in slices of 100 ms, each worth `units` of progress.
    auto pause = [&](int slices, int units, const std::string& what) {
        for (int i = 0; i < slices; ++i) {
            wait(kAtomicWaitMs);
            done += units;
            if (cancelled(what)) return false;
        }
        return true;
    };

    if (cancelled("Atomic_Master_Register")) return out;
    // Both master registers are cleared, then 100 ms waited, before any object is written.
    if (!write16(drive::kRegProgramMaster, 0)) return failed("Atomic_Master_Register");
    if (!write16(drive::kRegMasterRegister, 0)) return failed("Master_Register");
    wait(kAtomicWaitMs);

    for (const AtomicRecord& r : AtomicDownloadOrder(app.records)) {
        const auto object = FindAtomicObject(r.index);  // the load checked it
        char name[32];
        std::snprintf(name, sizeof name, "object 0x%04X", r.index);
        // Checked again so that records not checked by ParseAtomicApplication still end cleanly.
        if (!object || object->size > 4) return failed(name);
        if (cancelled(name)) return out;
        // Registers per object: sizes 1 and 2 give one register and only the value's low half is
        // sent (0x00012345 sends 0x2345); size 4 gives two.
        const int count = (object->size + 1) / 2;
        const uint16_t low = uint16_t(r.value);
        const int rc = count == 1 ? WriteObject(node, uint16_t(r.index), 1, &low)
                                  : WriteObject(node, uint16_t(r.index), 2, &r.value);
        if (rc) return failed(name);
        ++out.recordsWritten;
        ++done;
    }

    if (cancelled("Store_Parameters")) return out;
    if (WriteObject(node, drive::kRegStoreCommand, 2, &drive::kWordSave)) return failed("Store_Parameters");
    // From here on a failure means the objects are stored without their program.
    out.stored = true;
    if (!pause(60, 2, "the program blocks")) return out;

    // The program counter is cleared before context 0 is selected.
    if (!write16(drive::kRegProgramCounter, 0)) return failed("Atomic_Program_Counter");
    // Context 0, and the drive's loading time after it, as every block transfer gives it:
    // the drive refuses the block pointer while it loads the context.
    if (!SelectProgramContext(node, 0, wait).empty()) return failed("Atomic_Current_Context");
    for (uint16_t b = 0; b < drive::kAtomicProgramBlocks; ++b) {
        const std::string what = "program block " + std::to_string(b);
        if (cancelled(what)) return out;
        const std::span<const uint8_t, drive::kAtomicProgramBlockBytes> bytes(
            app.program.data() + std::size_t(b) * drive::kAtomicProgramBlockBytes, drive::kAtomicProgramBlockBytes);
        if (!WriteProgramBlockBytes(node, b, bytes).empty()) return failed(what);
        ++out.blocksWritten;
        // Each block is worth 32 progress units and is followed by a 100 ms wait.
        done += 32;
        wait(kAtomicWaitMs);
    }
    if (!pause(20, 2, "the restart")) return out;

    // The drive restarts at once: its answer may never come, and that is no failure;
    // a drive that refuses the reset (an exception reply) has not restarted.
    const uint16_t reset = drive::kCmdResetDrive;
    // Only an exception reply counts as a refusal; a missing answer or any other failure is taken
    // as a restart.
    if (WriteObject(node, drive::kRegCommand, 1, &reset) != 0 && DriveRefused(Link())) {
        out.message = {"The drive refused the reset (" + LinkFailureText(Link()) +
                           "). The atomic application was written: switch the drive off and on before you use it.",
                       "System Message", MessageIcon::Error};
        return out;
    }
    out.restarted = true;
    // The drive needs these 5 s to come back; a cancel here only stops the waiting.
    for (int i = 0; i < 50; ++i) {
        wait(kAtomicWaitMs);
        done += 2;
        if (!progress.Step(std::min(done, total), total, "the drive's restart")) break;
    }
    // Brings the progress to its end even when the wait above was cut short.
    progress.Step(total, total, std::string());
    out.ok = true;
    out.message = {"Atomic application downloaded: " + std::to_string(out.recordsWritten) + " objects, " +
                       std::to_string(out.blocksWritten) + " program blocks.",
                   "System Information", MessageIcon::Information};
    return out;
}
