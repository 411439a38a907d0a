#pragma once
// Registers of the motor's electrical parameters and of the drive's application program
// (program memory, password, emergency handler, counter, master and status registers).
// Shared by the tool and the virtual drive so the two can never disagree.
#include <cstdint>

namespace drive {

// Motor_R (milliohm) and Motor_L (microhenry): two registers each, signed.
constexpr uint16_t kRegMotorR = 0x2000;
constexpr uint16_t kRegMotorL = 0x2002;
// Drives whose firmware version text carries this mark take a new Motor_R or Motor_L
// only when the unlock value was written to the same register pair just before.
constexpr const char* kMotorUnlockFirmwareMark = "ZRB9";
constexpr uint32_t kMotorWriteUnlock = 0x4D0C7A55u;

// Program memory: 10 contexts of 22 blocks of 32 words. The context selector takes the
// drive a while to switch (it loads the context); the block pointer chooses the block
// that the 32-register data window shows. A block's 64 bytes travel in memory order:
// word k of the block is byte 2k + 256 x byte 2k+1, so each register carries its word
// with the bytes swapped.
constexpr uint16_t kRegProgramBlockPointer = 0x5800;
constexpr uint16_t kRegProgramBlockData = 0x5801;
constexpr int kProgramBlockWords = 32;
constexpr int kProgramBlocks = 22;
constexpr int kProgramContexts = 10;
constexpr uint16_t kRegProgramContext = 0x5981;
constexpr int kProgramContextSwitchMs = 2000;  // the drive's loading time after a context write

constexpr uint16_t kRegProgramEmcyHandler = 0x5880;  // two registers
constexpr uint16_t kRegProgramPassword = 0x5910;     // two registers, signed
constexpr uint16_t kRegProgramCounter = 0x5980;      // one register
constexpr uint16_t kRegProgramMaster = 0x5984;       // one register
constexpr uint16_t kRegProgramStatus = 0x5985;       // one register, read only

// Master register bit 0 runs the program; the status register follows with bit 0
// (running) and bit 15 (a program is present: some block of the context is not zero).
constexpr uint16_t kProgramMasterRun = 0x0001;
constexpr uint16_t kProgramStatusRunning = 0x0001;
constexpr uint16_t kProgramStatusLoaded = 0x8000;

}  // namespace drive
