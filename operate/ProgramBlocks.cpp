/*
 * Moves program blocks between a ProgramBuffer and the drive over the link. Every transfer first
 * selects a program context and waits for the switch. Then, for each block, it writes the block
 * pointer and reads or writes the block data window. TransferBlocks runs that sequence with
 * progress, cancel and lost-link handling. The four public Read and Write wrappers only choose one
 * or many blocks and the direction, and blocks travel as words with the low byte first.
 */
#include "operate/ProgramBlocks.h"

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"

ProgramBlock BlockFromBytes(const uint8_t* bytes) {
    ProgramBlock block{};
    for (int k = 0; k < drive::kProgramBlockWords; ++k)
        block[std::size_t(k)] = uint16_t(bytes[2 * k] | bytes[2 * k + 1] << 8);
    return block;
}

void BlockToBytes(const ProgramBlock& block, uint8_t* bytes) {
    for (int k = 0; k < drive::kProgramBlockWords; ++k) {
        bytes[2 * k] = uint8_t(block[std::size_t(k)] & 0xFF);
        bytes[2 * k + 1] = uint8_t(block[std::size_t(k)] >> 8);
    }
}

namespace {

void Wait(const ProgramWait& wait, int ms) {
    if (wait)
        wait(ms);
    else
        LinkWaitMs(ms);
}

bool ValidBlock(int b) { return b >= 0 && b < drive::kProgramBlocks; }
bool ValidContext(int x) { return x >= 0 && x < drive::kProgramContexts; }

int WriteOne(uint8_t node, uint16_t reg, uint32_t value) { return WriteObject(node, reg, 1, &value); }

// Pointer, then the block window. Empty or the message.
std::string TransferBlock(uint8_t node, int block, ProgramBuffer& buffer, bool write) {
    // Writing goes through WriteProgramBlockBytes, which checks the block number and sets the
    // pointer itself.
    if (write) {
        std::array<uint8_t, kProgramBlockBytes> bytes;
        BlockToBytes(buffer[std::size_t(block)], bytes.data());
        return WriteProgramBlockBytes(node, block, bytes);
    }
    // The pointer comes first and the data window second, the same order the write path uses.
    if (WriteOne(node, drive::kRegProgramBlockPointer, uint32_t(block)) != 0) return progmsg::kCannotWritePointer;
    {
        if (ReadObject(node, drive::kRegProgramBlockData, drive::kProgramBlockWords) != 0)
            return progmsg::kCannotReadBlock;
        buffer[std::size_t(block)] = BlockFromBytes(Link().dataArea.data());
    }
    return {};
}

ProgramTransfer TransferBlocks(uint8_t node, int context, const std::vector<int>& blocks, ProgramBuffer& buffer,
                               bool write, const OperationProgress& progress, const ProgramWait& wait) {
    LinkBusyGuard busy;
    ProgramTransfer t;
    // Nothing undefined reaches the drive: a bad context or block number sends nothing.
    if (!ValidContext(context)) {
        t.message = progmsg::kCannotWritePointer;
        return t;
    }
    for (int b : blocks)
        if (!ValidBlock(b)) {
            t.message = progmsg::kCannotWritePointer;
            return t;
        }
    // One progress step for the context switch plus one per block. Three blocks give steps 0 to 3,
    // then a final step of 4 of 4.
    const int total = int(blocks.size()) + 1;
    if (!progress.Step(0, total, "Context " + std::to_string(context))) {
        t.end = OperationEnd::Cancelled;
        return t;
    }
    t.message = SelectProgramContext(node, context, wait);
    // A failure is reported as a lost connection only when the link seems dead. Otherwise the
    // message stays and `end` keeps its default.
    if (!t.message.empty()) {
        if (LinkSeemsDead(Link())) {
            t.end = OperationEnd::ConnectionLost;
            t.message = LinkLostText(Link(), SerialPort());
        }
        return t;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!progress.Step(int(i) + 1, total, "Block " + std::to_string(blocks[i]))) {
            t.end = OperationEnd::Cancelled;
            return t;
        }
        t.message = TransferBlock(node, blocks[i], buffer, write);
        if (!t.message.empty()) {
            if (LinkSeemsDead(Link())) {
                t.end = OperationEnd::ConnectionLost;
                t.message = LinkLostText(Link(), SerialPort());
            }
            return t;
        }
        // Only completed blocks are recorded, so after a cancel or a failure `t.blocks` lists
        // exactly what was transferred.
        t.blocks.push_back(blocks[i]);
    }
    progress.Step(total, total);
    return t;
}

}  // namespace

std::string WriteProgramBlockBytes(uint8_t node, int block, std::span<const uint8_t, kProgramBlockBytes> bytes) {
    if (!ValidBlock(block)) return progmsg::kCannotWritePointer;
    LinkBusyGuard busy;
    if (WriteOne(node, drive::kRegProgramBlockPointer, uint32_t(block)) != 0) return progmsg::kCannotWritePointer;
    if (WriteObject(node, drive::kRegProgramBlockData, drive::kProgramBlockWords, bytes.data()) != 0)
        return progmsg::kCannotWriteBlock;
    return {};
}

std::string SelectProgramContext(uint8_t node, int context, const ProgramWait& wait) {
    if (!ValidContext(context)) return progmsg::kCannotWritePointer;
    if (WriteOne(node, drive::kRegProgramContext, uint32_t(context)) != 0) return progmsg::kCannotWritePointer;
    // Waits the fixed switch time after the context write, before any block is touched.
    Wait(wait, drive::kProgramContextSwitchMs);
    return {};
}

ProgramTransfer ReadProgramBlock(uint8_t node, int context, int block, ProgramBuffer& buffer, const ProgramWait& wait) {
    return TransferBlocks(node, context, {block}, buffer, false, {}, wait);
}

ProgramTransfer WriteProgramBlock(uint8_t node, int context, int block, const ProgramBuffer& buffer,
                                  const ProgramWait& wait) {
    // TransferBlocks takes a mutable buffer for the read direction. The write path only reads it,
    // so a copy keeps the caller's buffer const.
    ProgramBuffer copy = buffer;
    return TransferBlocks(node, context, {block}, copy, true, {}, wait);
}

ProgramTransfer ReadProgramBlocks(uint8_t node, int context, const std::vector<int>& blocks, ProgramBuffer& buffer,
                                  const OperationProgress& progress, const ProgramWait& wait) {
    return TransferBlocks(node, context, blocks, buffer, false, progress, wait);
}

ProgramTransfer WriteProgramBlocks(uint8_t node, int context, const std::vector<int>& blocks,
                                   const ProgramBuffer& buffer, const OperationProgress& progress,
                                   const ProgramWait& wait) {
    ProgramBuffer copy = buffer;
    return TransferBlocks(node, context, blocks, copy, true, progress, wait);
}

std::vector<int> BlockRange(int first, int last) {
    std::vector<int> out;
    // Both ends are included: (2, 4) gives 2, 3 and 4, and first > last gives an empty list.
    for (int b = first; b <= last; ++b) out.push_back(b);
    return out;
}
