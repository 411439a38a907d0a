#pragma once
// One block of the drive's program memory, written the way the program-blocks window
// writes it: the block number to Atomic_Program_Block_Ptr, then the 64 bytes to
// Atomic_Program_Block in memory order. Kept apart so the download can move to the
// shared program-block access when there is one.
#include <cstdint>
#include <span>

#include "factory/CalibrationRegisters.h"

// 0 = written, 1 = a write failed (the pointer write failing skips the data write).
int WriteAtomicProgramBlock(uint8_t node, uint16_t block,
                            std::span<const uint8_t, drive::kAtomicProgramBlockBytes> bytes);
