#include "model/CommandsStructure.h"

#include <cstring>

#include "comm/Modbus.h"

CommandsStructureRecord CommandsStructure;
CommandsStructureRecord CommandsStructureBackup;

namespace {

// The two-register header values after WorkMode, in the order they travel.
struct HeaderField {
    uint16_t reg;
    int32_t CommandsStructureRecord::*field;
};
constexpr HeaderField kLongHeader[] = {
    {kRegAnMinSpeed, &CommandsStructureRecord::AnMinSpeed}, {kRegAnMaxSpeed, &CommandsStructureRecord::AnMaxSpeed},
    {kRegAnMinScale, &CommandsStructureRecord::AnMinScale}, {kRegAnMaxScale, &CommandsStructureRecord::AnMaxScale},
    {kRegAnZeroTol, &CommandsStructureRecord::AnZeroTol},   {kRegEgMaxSpeed, &CommandsStructureRecord::EgMaxSpeed},
};

uint16_t EntryRegister(int i) { return uint16_t(kRegCommandEntries + drive::kCommandEntryStride * i); }

bool Read(uint8_t node, uint16_t reg, int32_t count) { return ReadObject(node, reg, count) == 0; }

}  // namespace

int ReadCommandsStructure(uint8_t node) {
    CommandsStructureRecord& cs = CommandsStructure;
    const LinkState& link = Link();
    if (!Read(node, kRegNumCmds, 1)) return 1;
    cs.NumCmds = int32_t(link.lastValue & 0xFFFF);
    if (!Read(node, kRegPtrCmd, 1)) return 1;
    cs.PtrCmd = int32_t(link.lastValue & 0xFFFF);
    if (!Read(node, kRegWorkMode, 2)) return 1;
    cs.WorkMode = int32_t(link.lastValue & 0xFFFF);  // the modality lives in the low register
    for (const auto& h : kLongHeader) {
        if (!Read(node, h.reg, 2)) return 1;
        cs.*h.field = int32_t(link.lastValue);
    }
    for (int i = 0; i < kCommandEntries; ++i) {
        if (!Read(node, EntryRegister(i), kCommandEntryRegisters)) return 1;
        std::memcpy(cs.Commands[std::size_t(i)].bytes.data(), link.dataArea.data(), 16);
    }
    return 0;
}

int WriteCommandsStructure(uint8_t node) {
    CommandsStructureRecord& cs = CommandsStructure;
    auto write = [&](uint16_t reg, int32_t count, uint32_t value) {
        return WriteObject(node, reg, count, &value) == 0;
    };
    if (!write(kRegNumCmds, 1, uint32_t(cs.NumCmds))) return 1;
    cs.PtrCmd = 0;
    if (!write(kRegPtrCmd, 1, 0)) return 1;
    if (!write(kRegWorkMode, 2, uint32_t(cs.WorkMode))) return 1;
    for (const auto& h : kLongHeader)
        if (!write(h.reg, 2, uint32_t(cs.*h.field))) return 1;
    for (int i = 0; i < kCommandEntries; ++i) {
        // Blocks of more than two registers go out as the bytes given.
        if (WriteObject(node, EntryRegister(i), kCommandEntryRegisters, cs.Commands[std::size_t(i)].bytes.data()) != 0)
            return 1;
    }
    return 0;
}

int CompareCommandsStructure(uint8_t node) {
    const CommandsStructureRecord& cs = CommandsStructure;
    const LinkState& link = Link();
    if (!Read(node, kRegNumCmds, 1) || int32_t(link.lastValue & 0xFFFF) != cs.NumCmds) return 1;
    if (!Read(node, kRegPtrCmd, 1) || int32_t(link.lastValue & 0xFFFF) != cs.PtrCmd) return 1;
    if (!Read(node, kRegWorkMode, 2) || int32_t(link.lastValue & 0xFFFF) != cs.WorkMode) return 1;
    for (const auto& h : kLongHeader)
        if (!Read(node, h.reg, 2) || int32_t(link.lastValue) != cs.*h.field) return 1;
    for (int i = 0; i < kCommandEntries; ++i) {
        if (!Read(node, EntryRegister(i), kCommandEntryRegisters)) return 1;
        if (std::memcmp(link.dataArea.data(), cs.Commands[std::size_t(i)].bytes.data(), 16) != 0) return 1;
    }
    return 0;
}

int ModalityMaxCommands(int workMode) {
    return workMode >= 0 && workMode < kWorkModes ? kWorkModeMaxCommands[workMode] : kCommandEntries;
}

std::string CommandsHeaderWriteProblem(int32_t workMode, int32_t numCmds) {
    if (workMode < 0 || workMode >= kWorkModes) return "working modality must be 0 to 4, not " + std::to_string(workMode);
    if (numCmds < 0 || numCmds > ModalityMaxCommands(workMode))
        return std::to_string(numCmds) + " commands; the " + kWorkModeNames[workMode] + " modality allows " +
               std::to_string(ModalityMaxCommands(workMode));
    return {};
}

void BackupCommandsStructure() { CommandsStructureBackup = CommandsStructure; }

void RestoreCommandsStructure() { CommandsStructure = CommandsStructureBackup; }
