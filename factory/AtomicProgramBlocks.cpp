/*
 * Writes one program-memory block: the block number to the pointer register, then the block's
 * bytes as kAtomicProgramBlockBytes/2 registers.
 */
#include "factory/AtomicProgramBlocks.h"

#include "comm/Modbus.h"

int WriteAtomicProgramBlock(uint8_t node, uint16_t block,
                            std::span<const uint8_t, drive::kAtomicProgramBlockBytes> bytes) {
    if (WriteObject(node, drive::kRegAtomicProgramBlockPtr, 1, &block)) return 1;
    return WriteObject(node, drive::kRegAtomicProgramBlock, drive::kAtomicProgramBlockBytes / 2, bytes.data());
}
