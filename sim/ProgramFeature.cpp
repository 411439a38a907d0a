// The drive's application program memory: 10 contexts of 22 blocks of 32 words, the
// context selector (the drive loads the context and is busy meanwhile), the block
// pointer and the 32-register block window, and the program's password, emergency
// handler, counter, master and status registers.
#include <array>
#include <memory>

#include "drive/ProgramRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

constexpr uint8_t kSlaveBusy = 0x06;  // the drive is still loading the context

using Block = std::array<uint16_t, drive::kProgramBlockWords>;
struct ProgramMemory {
    std::array<std::array<Block, drive::kProgramBlocks>, drive::kProgramContexts> words{};
    int context = 0;
    int pointer = 0;
    int64_t loadedAtMs = -1;  // drive time of the last context switch

    bool Loaded() const {
        for (const Block& b : words[std::size_t(context)])
            for (uint16_t w : b)
                if (w) return true;
        return false;
    }
};

uint16_t Swapped(uint16_t w) { return uint16_t(w << 8 | w >> 8); }

}  // namespace

void VirtualDrive::InstallProgram() {
    auto memory = std::make_shared<ProgramMemory>();
    // A short demo program in context 0, so a first Read All shows something.
    for (int k = 0; k < drive::kProgramBlockWords; ++k) {
        memory->words[0][0][std::size_t(k)] = uint16_t(0x1000 + 0x0101 * k);
        memory->words[0][1][std::size_t(k)] = uint16_t(0xA000 | k);
    }
    auto busy = [this, memory] {
        return memory->loadedAtMs >= 0 && clockMs_ - memory->loadedAtMs < drive::kProgramContextSwitchMs;
    };

    bank_.Hold(drive::kRegProgramContext, 1);
    bank_.AddHandler({drive::kRegProgramContext, drive::kRegProgramContext, nullptr,
                      [](uint16_t, RegisterSpan v) {
                          return v[0] < drive::kProgramContexts ? uint8_t(0) : exception::kIllegalValue;
                      },
                      [this, memory](uint16_t, RegisterSpan v) {
                          memory->context = v[0];
                          memory->loadedAtMs = clockMs_;
                          bank_.Set(drive::kRegProgramContext, v[0]);
                          return uint8_t(0);
                      }});

    bank_.Hold(drive::kRegProgramBlockPointer, 1 + drive::kProgramBlockWords);
    const uint16_t lastData = uint16_t(drive::kRegProgramBlockData + drive::kProgramBlockWords - 1);
    bank_.AddHandler({drive::kRegProgramBlockPointer, lastData,
                      [this, memory](uint16_t, uint16_t) {
                          // While the context loads, writes (the pointer first of all) are
                          // refused as busy; a read shows the window as it is.
                          const Block& b = memory->words[std::size_t(memory->context)][std::size_t(memory->pointer)];
                          bank_.Set(drive::kRegProgramBlockPointer, uint16_t(memory->pointer));
                          for (int k = 0; k < drive::kProgramBlockWords; ++k)
                              bank_.Set(uint16_t(drive::kRegProgramBlockData + k), Swapped(b[std::size_t(k)]));
                      },
                      [busy](uint16_t first, RegisterSpan v) {
                          if (busy()) return kSlaveBusy;
                          if (first == drive::kRegProgramBlockPointer && v[0] >= drive::kProgramBlocks)
                              return exception::kIllegalValue;
                          return uint8_t(0);
                      },
                      [memory](uint16_t first, RegisterSpan v) {
                          std::size_t i = 0;
                          if (first == drive::kRegProgramBlockPointer) memory->pointer = v[i++];
                          Block& b = memory->words[std::size_t(memory->context)][std::size_t(memory->pointer)];
                          for (uint16_t reg = uint16_t(first + i); i < v.size(); ++i, ++reg)
                              b[std::size_t(reg - drive::kRegProgramBlockData)] = Swapped(v[i]);
                          return uint8_t(0);
                      }});

    bank_.Hold(drive::kRegProgramEmcyHandler, 2);
    bank_.Hold(drive::kRegProgramPassword, 2);
    bank_.Hold(drive::kRegProgramCounter, 1);
    bank_.Hold(drive::kRegProgramMaster, 1);
    bank_.Hold(drive::kRegProgramStatus, 1);
    bank_.AddHandler({drive::kRegProgramStatus, drive::kRegProgramStatus,
                      [this, memory, busy](uint16_t, uint16_t) {
                          uint16_t status = 0;
                          if (!busy() && memory->Loaded()) status |= drive::kProgramStatusLoaded;
                          if ((status & drive::kProgramStatusLoaded) &&
                              (bank_.Get(drive::kRegProgramMaster) & drive::kProgramMasterRun))
                              status |= drive::kProgramStatusRunning;
                          bank_.Set(drive::kRegProgramStatus, status);
                      },
                      [](uint16_t, RegisterSpan) { return exception::kIllegalValue; }, nullptr});
}

}  // namespace sim
