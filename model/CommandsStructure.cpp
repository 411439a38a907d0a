/*
 * Moves the global commands-structure record between the tool and a drive: reading it, writing it
 * and comparing it, always in one order (NumCmds, PtrCmd, WorkMode, the six long header values of
 * kLongHeader, then every entry as raw bytes). Every exchange goes through StructureExchanges,
 * which reports a numbered progress step first, so a cancel can only land between two exchanges.
 * Reads and compares take the drive's answer from the shared link state, lastValue for one or two
 * registers and dataArea for a whole entry, right after each ReadObject. Backup and restore copy
 * the whole global record, so callers can undo a read or an edit.
 */
#include "model/CommandsStructure.h"

#include <cstring>

#include "comm/Modbus.h"

CommandsStructureRecord CommandsStructure;
CommandsStructureRecord CommandsStructureBackup;

namespace {

// The two-register header values after WorkMode, in the order they travel.
struct HeaderField {
    // First register of the two that hold the value.
    uint16_t reg;
    // Member pointer, so one loop serves all six fields in read, write and compare.
    int32_t CommandsStructureRecord::*field;
    // Shown as the progress step's text.
    const char* name;
};
// Six entries, matching the 6 in kCommandsStructureSteps; read, write and compare all walk them in
// this order.
constexpr HeaderField kLongHeader[] = {
    {drive::kRegAnMinSpeed, &CommandsStructureRecord::AnMinSpeed, "AnMinSpeed"},
    {drive::kRegAnMaxSpeed, &CommandsStructureRecord::AnMaxSpeed, "AnMaxSpeed"},
    {drive::kRegAnMinScale, &CommandsStructureRecord::AnMinScale, "AnMinScale"},
    {drive::kRegAnMaxScale, &CommandsStructureRecord::AnMaxScale, "AnMaxScale"},
    {drive::kRegAnZeroTol, &CommandsStructureRecord::AnZeroTol, "AnZeroTol"},
    {drive::kRegEgMaxSpeed, &CommandsStructureRecord::EgMaxSpeed, "EgMaxSpeed"},
};

// Entry i starts kCommandEntryStride registers after entry i - 1, beginning at
// kRegCommandsEntries.
uint16_t EntryRegister(int i) { return uint16_t(drive::kRegCommandsEntries + drive::kCommandEntryStride * i); }
std::string EntryName(int i) { return "Command " + std::to_string(i); }

// One exchange of an operation: asks the progress callback first, then talks to the
// drive. 0 = done, 1 = the exchange failed, kCommandsStructureCancelled.
class StructureExchanges {
public:
    // Progress is held by reference: the callback object must outlive the exchanges.
    StructureExchanges(uint8_t node, const OperationProgress& progress) : node_(node), progress_(progress) {}
    int Read(const std::string& what, uint16_t reg, int32_t count) {
        // The step index advances even on a cancel; any non-zero ReadObject result becomes 1, so a
        // cancel (2) is never mistaken for a link failure.
        if (!progress_.Step(done_++, kCommandsStructureSteps, what)) return kCommandsStructureCancelled;
        return ReadObject(node_, reg, count) == 0 ? 0 : 1;
    }
    int Write(const std::string& what, uint16_t reg, int32_t count, const void* data) {
        if (!progress_.Step(done_++, kCommandsStructureSteps, what)) return kCommandsStructureCancelled;
        return WriteObject(node_, reg, count, data) == 0 ? 0 : 1;
    }

private:
    uint8_t node_;
    const OperationProgress& progress_;
    int done_ = 0;
};

// Reads the drive's structure into the record, item by item.
int ReadStructureInto(uint8_t node, const OperationProgress& progress) {
    // Fields are written straight into the global record, so a failed read (1) leaves the items
    // read so far in place.
    CommandsStructureRecord& cs = CommandsStructure;
    const LinkState& link = Link();
    StructureExchanges x(node, progress);
    if (int r = x.Read("NumCmds", drive::kRegCommandsNum, 1)) return r;
    // A one-register read: only the low 16 bits belong to the value.
    cs.NumCmds = int32_t(link.lastValue & 0xFFFF);
    if (int r = x.Read("PtrCmd", drive::kRegCommandsPtr, 1)) return r;
    cs.PtrCmd = int32_t(link.lastValue & 0xFFFF);
    if (int r = x.Read("WorkMode", drive::kRegWorkMode, 2)) return r;
    cs.WorkMode = int32_t(link.lastValue & 0xFFFF);  // the modality lives in the low register
    for (const auto& h : kLongHeader) {
        if (int r = x.Read(h.name, h.reg, 2)) return r;
        // Two registers: all 32 bits, taken as signed.
        cs.*h.field = int32_t(link.lastValue);
    }
    for (int i = 0; i < kCommandEntries; ++i) {
        if (int r = x.Read(EntryName(i), EntryRegister(i), drive::kCommandEntryRegisters)) return r;
        // The entry's 16 bytes come from dataArea, filled by the multi-register read, in the order
        // they travelled.
        std::memcpy(cs.Commands[std::size_t(i)].bytes.data(), link.dataArea.data(), 16);
    }
    return 0;
}

}  // namespace

int ReadCommandsStructure(uint8_t node, const OperationProgress& progress) {
    // Snapshot for the cancel case only; a read that failed keeps what it got.
    const CommandsStructureRecord before = CommandsStructure;
    const int r = ReadStructureInto(node, progress);
    if (r == kCommandsStructureCancelled) CommandsStructure = before;  // stopped by the user: as it was
    return r;
}

int WriteCommandsStructure(uint8_t node, const OperationProgress& progress) {
    // Sends the global record; PtrCmd is also set to 0 in the record, so a later compare with the
    // drive agrees on it.
    CommandsStructureRecord& cs = CommandsStructure;
    StructureExchanges x(node, progress);
    // The value goes through a local 32-bit word; WriteObject takes one or two registers from its
    // address.
    auto write = [&](const std::string& what, uint16_t reg, int32_t count, uint32_t value) {
        return x.Write(what, reg, count, &value);
    };
    if (int r = write("NumCmds", drive::kRegCommandsNum, 1, uint32_t(cs.NumCmds))) return r;
    // Changed only after NumCmds was written, and kept even if a later exchange fails or is
    // cancelled.
    cs.PtrCmd = 0;
    if (int r = write("PtrCmd", drive::kRegCommandsPtr, 1, 0)) return r;
    if (int r = write("WorkMode", drive::kRegWorkMode, 2, uint32_t(cs.WorkMode))) return r;
    for (const auto& h : kLongHeader)
        if (int r = write(h.name, h.reg, 2, uint32_t(cs.*h.field))) return r;
    for (int i = 0; i < kCommandEntries; ++i) {
        // Blocks of more than two registers go out as the bytes given.
        if (int r = x.Write(EntryName(i), EntryRegister(i), drive::kCommandEntryRegisters, cs.Commands[std::size_t(i)].bytes.data()))
            return r;
    }
    return 0;
}

// Stops at the first difference or failed read with 1; items after it are not read.
int CompareCommandsStructure(uint8_t node, const OperationProgress& progress) {
    const CommandsStructureRecord& cs = CommandsStructure;
    const LinkState& link = Link();
    StructureExchanges x(node, progress);
    auto same = [&](const std::string& what, uint16_t reg, int32_t count, int32_t mask, int32_t expected) {
        if (int r = x.Read(what, reg, count)) return r;
        // Masking keeps only the compared part: WorkMode read as 0x00030002 masks to 2 and matches
        // a record value of 2; the mask -1 keeps all 32 bits.
        return (int32_t(link.lastValue) & mask) == expected ? 0 : 1;
    };
    if (int r = same("NumCmds", drive::kRegCommandsNum, 1, 0xFFFF, cs.NumCmds)) return r;
    if (int r = same("PtrCmd", drive::kRegCommandsPtr, 1, 0xFFFF, cs.PtrCmd)) return r;
    if (int r = same("WorkMode", drive::kRegWorkMode, 2, 0xFFFF, cs.WorkMode)) return r;
    for (const auto& h : kLongHeader)
        if (int r = same(h.name, h.reg, 2, -1, cs.*h.field)) return r;
    for (int i = 0; i < kCommandEntries; ++i) {
        if (int r = x.Read(EntryName(i), EntryRegister(i), drive::kCommandEntryRegisters)) return r;
        // Entries compare byte for byte, over the same 16 bytes a read copies.
        if (std::memcmp(link.dataArea.data(), cs.Commands[std::size_t(i)].bytes.data(), 16) != 0) return 1;
    }
    return 0;
}

int ModalityMaxCommands(int workMode) {
    // An unknown modality falls back to kCommandEntries rather than indexing out of the table.
    return workMode >= 0 && workMode < kWorkModes ? kWorkModeMaxCommands[workMode] : kCommandEntries;
}

std::string CommandsHeaderWriteProblem(int32_t workMode, int32_t numCmds) {
    if (workMode < 0 || workMode >= kWorkModes) return "working modality must be 0 to 4, not " + std::to_string(workMode);
    // For example, workMode 2 with numCmds 5 gives "5 commands; the Basic modality allows 4".
    if (numCmds < 0 || numCmds > ModalityMaxCommands(workMode))
        return std::to_string(numCmds) + " commands; the " + kWorkModeNames[workMode] + " modality allows " +
               std::to_string(ModalityMaxCommands(workMode));
    return {};
}

// Whole-record copy; nothing else is kept.
void BackupCommandsStructure() { CommandsStructureBackup = CommandsStructure; }

void RestoreCommandsStructure() { CommandsStructure = CommandsStructureBackup; }
