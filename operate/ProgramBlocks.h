#pragma once
// The drive's program memory, block by block: select a context (and give the drive its
// loading time), point at a block, read or write the 32-register block window. The one
// block transfer of the tool: the program block window, `tqrctl program` and the
// download of atomic applications all go through it.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "drive/ProgramRegisters.h"

namespace progmsg {
constexpr const char* kCannotWritePointer = "Unable to write program block ptr!";
constexpr const char* kCannotReadBlock = "Unable to read program block!";
constexpr const char* kCannotWriteBlock = "Unable to write program block!";
}  // namespace progmsg

using ProgramBlock = std::array<uint16_t, drive::kProgramBlockWords>;
// The program of one context: 22 blocks, 704 words; word w is word w % 32 of block w / 32.
using ProgramBuffer = std::array<ProgramBlock, drive::kProgramBlocks>;

// A block from the 64 bytes as transferred, and back.
ProgramBlock BlockFromBytes(const uint8_t* bytes);
void BlockToBytes(const ProgramBlock& block, uint8_t* bytes);

// The fixed waits of a block transfer (LinkWaitMs when empty; tests pass a clock).
using ProgramWait = std::function<void(int ms)>;

// How a transfer of blocks ended. `message` is the failure's text (empty when every
// block went through, or when cancelled); `blocks` lists the blocks transferred, in order.
struct ProgramTransfer {
    OperationEnd end = OperationEnd::Completed;
    std::string message;
    std::vector<int> blocks;
    bool ok() const { return end == OperationEnd::Completed && message.empty(); }
};

// Writes the context selector and waits the drive's loading time. Empty or the message.
std::string SelectProgramContext(uint8_t node, int context, const ProgramWait& wait = {});

// One block of the context already selected: the pointer, then the 64 bytes of the
// block window as they travel (memory order). Empty or the message; the pointer write
// failing skips the data write.
constexpr int kProgramBlockBytes = 2 * drive::kProgramBlockWords;
std::string WriteProgramBlockBytes(uint8_t node, int block, std::span<const uint8_t, kProgramBlockBytes> bytes);

// One block of a context: context, wait, pointer, then the block window.
ProgramTransfer ReadProgramBlock(uint8_t node, int context, int block, ProgramBuffer& buffer,
                                 const ProgramWait& wait = {});
ProgramTransfer WriteProgramBlock(uint8_t node, int context, int block, const ProgramBuffer& buffer,
                                  const ProgramWait& wait = {});

// Several blocks of a context, the context written once: each block read lands in the
// buffer as soon as it is read. Stops at the first failure, at a cancel, or when the
// link is dead (end ConnectionLost, message the link's text). Steps: one per block.
ProgramTransfer ReadProgramBlocks(uint8_t node, int context, const std::vector<int>& blocks, ProgramBuffer& buffer,
                                  const OperationProgress& progress = {}, const ProgramWait& wait = {});
ProgramTransfer WriteProgramBlocks(uint8_t node, int context, const std::vector<int>& blocks,
                                   const ProgramBuffer& buffer, const OperationProgress& progress = {},
                                   const ProgramWait& wait = {});
std::vector<int> BlockRange(int first, int last);  // first..last inclusive
