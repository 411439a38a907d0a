#pragma once
// The drive's commands structure: 16 indexed motion commands of 8 registers each plus
// header values in the 0x5000 block and in seven User_Long_Var registers. The tool
// keeps one record and one backup copy of it.
#include <array>
#include <cstdint>
#include <string>

#include "common/OperationProgress.h"
#include "drive/Registers.h"

// One command exactly as its 8 registers travel (first register's first byte first).
// Inside, the fields are little-endian, so each 16-bit field looks byte-swapped when
// seen as a register.
struct CommandEntry {
    std::array<uint8_t, 16> bytes{};

    uint16_t Cmd() const { return Get16(0); }
    uint16_t ParVar() const { return Get16(2); }
    int32_t Par0() const { return int32_t(Get32(4)); }
    uint16_t Accel() const { return Get16(8); }
    uint16_t Decel() const { return Get16(10); }
    int32_t Vel() const { return int32_t(Get32(12)); }
    void SetCmd(uint16_t v) { Set16(0, v); }
    void SetParVar(uint16_t v) { Set16(2, v); }
    void SetPar0(int32_t v) { Set32(4, uint32_t(v)); }
    void SetAccel(uint16_t v) { Set16(8, v); }
    void SetDecel(uint16_t v) { Set16(10, v); }
    void SetVel(int32_t v) { Set32(12, uint32_t(v)); }

    bool operator==(const CommandEntry&) const = default;

private:
    uint16_t Get16(int o) const { return uint16_t(bytes[o] | bytes[o + 1] << 8); }
    uint32_t Get32(int o) const { return uint32_t(Get16(o)) | uint32_t(Get16(o + 2)) << 16; }
    void Set16(int o, uint16_t v) {
        bytes[o] = uint8_t(v);
        bytes[o + 1] = uint8_t(v >> 8);
    }
    void Set32(int o, uint32_t v) {
        Set16(o, uint16_t(v));
        Set16(o + 2, uint16_t(v >> 16));
    }
};

constexpr int kCommandEntries = drive::kCommandEntries;

struct CommandsStructureRecord {
    int32_t NumCmds = 0;     // 0x5000: commands in use, 0..16
    int32_t PtrCmd = 0;      // 0x5001: command pointer as read; every write sends 0
    int32_t WorkMode = 0;    // low half of User_Long_Var[0] (0x0001)
    int32_t AnMinSpeed = 0;  // User_Long_Var[1], Hz
    int32_t AnMaxSpeed = 0;  // User_Long_Var[2], Hz
    int32_t AnMinScale = 0;  // User_Long_Var[4], mV
    int32_t AnMaxScale = 0;  // User_Long_Var[5], mV
    int32_t AnZeroTol = 0;   // User_Long_Var[6], mV
    int32_t EgMaxSpeed = 0;  // User_Long_Var[7], Hz
    std::array<CommandEntry, kCommandEntries> Commands{};

    bool operator==(const CommandsStructureRecord&) const = default;
};

// Drive registers of the structure: drive/Registers.h (drive::kRegWorkMode ... kRegCommandsEntries).

// Working modalities (WorkMode) and the number of commands each allows.
constexpr int kWorkModes = 5;
constexpr const char* kWorkModeNames[kWorkModes] = {"Standard", "Simple", "Basic", "Variable", "Strobe"};
constexpr int kWorkModeMaxCommands[kWorkModes] = {16, 8, 4, 16, 16};
// Largest number of commands of a working modality (16 for an unknown one).
int ModalityMaxCommands(int workMode);
// Why a header may not be written to a drive as it is, or empty: the working modality
// must be one of the five and the number of commands within what it allows, as the
// commands-structure window enforces. Reading and comparing take any value.
std::string CommandsHeaderWriteProblem(int32_t workMode, int32_t numCmds);

extern CommandsStructureRecord CommandsStructure;
extern CommandsStructureRecord CommandsStructureBackup;

// 0 = success (compare: equal), 1 = failure (compare: different or unreadable). The
// first failing exchange ends the operation; a read keeps what it got until then.
// Each of the three runs kCommandsStructureSteps exchanges and reports one progress step
// before each; a cancel there ends it with kCommandsStructureCancelled (a write has then
// written the items before that step; a cancelled read leaves the record as it was).
constexpr int kCommandsStructureSteps = 3 + 6 + kCommandEntries;
constexpr int kCommandsStructureCancelled = 2;
[[nodiscard]] int ReadCommandsStructure(uint8_t node, const OperationProgress& progress = {});
[[nodiscard]] int WriteCommandsStructure(uint8_t node, const OperationProgress& progress = {});
[[nodiscard]] int CompareCommandsStructure(uint8_t node, const OperationProgress& progress = {});
void BackupCommandsStructure();
void RestoreCommandsStructure();
