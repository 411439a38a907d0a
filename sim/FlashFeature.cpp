// The application flash and the boot loader's programming registers: presence and
// orders at 0x4063, the erase result, block length, start address and the 32-register
// buffer. The flash can only be programmed where it is erased, as real flash: a word
// programmed twice keeps the AND of both values, and the checksum then shows it.
#include <algorithm>

#include "drive/FlashRegisters.h"
#include "drive/Registers.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

constexpr uint8_t kErased = 0xFF;

}  // namespace

std::optional<std::string> VersionTextOfImage(const std::vector<uint8_t>& image) {
    static const std::string kMark = "DLKFW ";
    const auto at = std::search(image.begin(), image.end(), kMark.begin(), kMark.end());
    if (at == image.end()) return std::nullopt;
    std::string text;
    for (auto c = at; c != image.end() && *c != 0 && text.size() < std::size_t(2 * drive::kFirmwareTextRegisters); ++c)
        text += char(*c);
    return text;
}

void VirtualDrive::InstallFlash() {
    // The factory firmware: its checksum is the identity's.
    flash_.assign(drive::kFirmwareImageBytes, 0);
    const uint16_t checksum = settings_.identity.firmwareChecksum;
    flash_[drive::kFirmwareImageBytes - 2] = uint8_t(checksum);
    flash_[drive::kFirmwareImageBytes - 1] = uint8_t(checksum >> 8);
    flashStats_.checksum = drive::FirmwareChecksum(flash_);
    bank_.Set(drive::kRegFirmwareChecksum, flashStats_.checksum);

    bank_.Hold(drive::kRegFlashBuffer, drive::kFlashBufferRegisters);
    bank_.Hold(drive::kRegFlashStartAddress, 2);
    bank_.Hold(drive::kRegFlashBlockLength, 1, drive::kFlashBufferRegisters);
    bank_.Hold(drive::kRegFlashControl, 1);
    bank_.Hold(drive::kRegFlashEraseResult, 1);

    bank_.AddHandler({drive::kRegFlashStartAddress, uint16_t(drive::kRegFlashStartAddress + 1), nullptr,
                      [this](uint16_t first, RegisterSpan values) {
                          // Only a whole address (both registers) inside the flash is taken.
                          if (first != drive::kRegFlashStartAddress || values.size() != 2) return exception::kIllegalValue;
                          const uint32_t words = uint32_t(values[0]) << 16 | values[1];
                          return words < uint32_t(drive::kFirmwareImageWords) ? uint8_t(0) : exception::kIllegalValue;
                      },
                      [this](uint16_t, RegisterSpan values) {
                          flashPointer_ = uint32_t(values[0]) << 16 | values[1];
                          bank_.Set32(drive::kRegFlashStartAddress, flashPointer_);
                          flashAddressSet_ = true;
                          return uint8_t(0);
                      }});
    bank_.AddHandler({drive::kRegFlashBlockLength, drive::kRegFlashControl, nullptr,
                      [](uint16_t first, RegisterSpan values) {
                          for (std::size_t i = 0; i < values.size(); ++i) {
                              const uint16_t v = values[i];
                              if (first + i == drive::kRegFlashBlockLength && (v < 1 || v > drive::kFlashBufferRegisters))
                                  return exception::kIllegalValue;
                              if (first + i == drive::kRegFlashControl && v != drive::kFlashOrderErase &&
                                  v != drive::kFlashOrderProgram && v != drive::kFlashOrderFinal)
                                  return exception::kIllegalValue;
                          }
                          return uint8_t(0);
                      },
                      [this](uint16_t first, RegisterSpan values) {
                          for (std::size_t i = 0; i < values.size(); ++i) {
                              if (first + i == drive::kRegFlashBlockLength) {
                                  bank_.Set(drive::kRegFlashBlockLength, values[i]);
                              } else if (const uint8_t e = FlashOrder(values[i])) {
                                  return e;
                              }
                          }
                          return uint8_t(0);
                      }});
}

uint8_t VirtualDrive::FlashOrder(uint16_t order) {
    switch (order) {
    case drive::kFlashOrderErase:
        std::fill(flash_.begin(), flash_.end(), kErased);
        flashErased_ = true;
        flashAddressSet_ = false;
        noAppFirmware_ = true;  // the boot loader runs until a complete image is started
        flashStats_ = {.erases = flashStats_.erases + 1};
        bank_.Set(drive::kRegFlashEraseResult, drive::kFlashEraseDone);
        busyMs_ = kFlashEraseMs;
        break;
    case drive::kFlashOrderProgram: {
        if (!flashErased_ || !flashAddressSet_) return exception::kDeviceFailure;
        const uint32_t length = bank_.Get(drive::kRegFlashBlockLength);
        if (flashPointer_ + length > uint32_t(drive::kFirmwareImageWords)) return exception::kIllegalValue;
        for (uint32_t i = 0; i < length; ++i) {
            const uint16_t v = bank_.Get(uint16_t(drive::kRegFlashBuffer + i));
            uint8_t* word = &flash_[std::size_t(flashPointer_ + i) * 2];
            if (word[0] != kErased || word[1] != kErased) ++flashStats_.wordsProgrammedTwice;
            word[0] &= uint8_t(v >> 8);  // the first byte on the line comes first in the image
            word[1] &= uint8_t(v);
        }
        flashPointer_ += length;
        ++flashStats_.programOrders;
        busyMs_ = kFlashProgramBlockMs;
        break;
    }
    case drive::kFlashOrderFinal:
        // A complete image starts; anything less leaves the boot loader in charge.
        if (flashErased_ && flashPointer_ == uint32_t(drive::kFirmwareImageWords)) {
            noAppFirmware_ = false;
            flashErased_ = false;
            // The firmware reports the version text it carries (images without one keep
            // the text the drive had).
            if (const auto text = VersionTextOfImage(flash_)) {
                settings_.firmware = *text;
                bank_.SetText(drive::kRegFirmwareText, drive::kFirmwareTextRegisters, *text);
            }
        }
        busyMs_ = kFlashStartMs;
        break;
    default:
        return exception::kIllegalValue;
    }
    bank_.Set(drive::kRegFlashControl, 0);
    flashStats_.bootLoader = noAppFirmware_;
    flashStats_.checksum = drive::FirmwareChecksum(flash_);
    bank_.Set(drive::kRegFirmwareChecksum, flashStats_.checksum);
    return 0;
}

VirtualDrive::FlashModel VirtualDrive::Flash() const {
    Lock lock(mutex_);
    FlashModel m = flashStats_;
    m.bootLoader = noAppFirmware_;
    m.checksum = drive::FirmwareChecksum(flash_);
    return m;
}

std::vector<uint8_t> VirtualDrive::FlashBytes() const {
    Lock lock(mutex_);
    return flash_;
}

}  // namespace sim
