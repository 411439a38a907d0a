// Board calibration: the calibration, analog input and board identity blocks (written by
// the factory, read back as written, kept through resets without a "save", as the drive
// keeps them in their own memory) and the identity registers that show the board
// identity.
#include <algorithm>
#include <array>
#include <cstring>

#include "drive/CalibrationRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

// A factory-calibrated family B board: Vrfh 3 V, 1023 ADC counts, the default gains.
constexpr float kFactoryFloats[drive::kCalibrationFloats] = {3.0f,      1023.0f,   0.1125f, 0.1125f, 0.008849f,
                                                             0.008849f, 0.2389f,   0.2389f, 0.03105f, 0.017544f};
constexpr uint8_t kFactoryCalibrationHeader[4] = {0x31, 0x00, 0x07, 0x00};
constexpr uint16_t kFactoryWarningLimit = 80;
constexpr uint16_t kFactoryProtectionLimit = 100;
constexpr uint16_t kFactorySensor = 2;  // LM35
constexpr float kFactoryAnalogGain = 0.1368631f;
constexpr uint16_t kFactoryAnalogZero = 554;
constexpr uint32_t kFactoryProduct = 0x0350000A;   // ZRB04 V0A
constexpr uint32_t kFactoryRevision = 0x00030002;  // mounting R03, PCB-02

// Bytes of a block as the drive keeps them (little-endian fields) onto its registers
// (each register carries two bytes, the first in its high half on the wire).
template <std::size_t N>
void PutBytes(RegisterBank& bank, uint16_t first, const std::array<uint8_t, N>& bytes) {
    for (std::size_t i = 0; i + 1 < N; i += 2) bank.Set(uint16_t(first + i / 2), uint16_t(bytes[i] << 8 | bytes[i + 1]));
}
uint8_t ByteOf(const RegisterBank& bank, uint16_t first, int k) {
    const uint16_t reg = bank.Get(uint16_t(first + k / 2));
    return uint8_t(k % 2 ? reg : reg >> 8);
}
uint32_t U32Of(const RegisterBank& bank, uint16_t first, int offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | ByteOf(bank, first, offset + i);
    return v;
}
void PutLe(uint8_t* bytes, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void VirtualDrive::InstallCalibration() {
    std::array<uint8_t, drive::kCalibrationBytes> calibration{};
    std::memcpy(calibration.data(), kFactoryCalibrationHeader, 4);
    for (int i = 0; i < drive::kCalibrationFloats; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &kFactoryFloats[i], 4);
        PutLe(&calibration[std::size_t(drive::kCalibrationFloatsOffset + 4 * i)], bits, 4);
    }
    PutLe(&calibration[drive::kCalibrationWarningLimitOffset], kFactoryWarningLimit, 2);
    PutLe(&calibration[drive::kCalibrationProtectionLimitOffset], kFactoryProtectionLimit, 2);
    PutLe(&calibration[drive::kCalibrationSensorTypeOffset], kFactorySensor, 2);
    std::array<uint8_t, drive::kAnalogCalibrationBytes> analog{};
    uint32_t gain;
    std::memcpy(&gain, &kFactoryAnalogGain, 4);
    PutLe(&analog[drive::kAnalogGain0Offset], gain, 4);
    PutLe(&analog[drive::kAnalogGain1Offset], gain, 4);
    PutLe(&analog[drive::kAnalogZero0Offset], kFactoryAnalogZero, 2);
    PutLe(&analog[drive::kAnalogZero1Offset], kFactoryAnalogZero, 2);
    std::array<uint8_t, drive::kBoardIdentityBytes> identity{};
    PutLe(&identity[drive::kIdentityProductOffset], kFactoryProduct, 4);
    PutLe(&identity[drive::kIdentityRevisionOffset], kFactoryRevision, 4);
    PutLe(&identity[drive::kIdentitySerialOffset], settings_.identity.serialNumber, 4);

    struct Area {
        uint16_t first;
        uint16_t count;
    };
    const Area areas[] = {{drive::kRegCalibrationBlock, drive::kCalibrationRegisters},
                          {drive::kRegAnalogCalibration, drive::kAnalogCalibrationRegisters},
                          {drive::kRegIdentityImage, drive::kBoardIdentityRegisters},
                          {drive::kRegProductCode, 2},
                          {drive::kRegRevision, 2}};
    for (const Area& a : areas) {
        bank_.Hold(a.first, a.count);
        for (uint16_t r = 0; r < a.count; ++r) storedSet_.push_back(uint16_t(a.first + r));
    }
    PutBytes(bank_, drive::kRegCalibrationBlock, calibration);
    PutBytes(bank_, drive::kRegAnalogCalibration, analog);
    PutBytes(bank_, drive::kRegIdentityImage, identity);
    bank_.Set32(drive::kRegProductCode, kFactoryProduct);
    bank_.Set(drive::kRegRevision, uint16_t(kFactoryRevision));  // low half first
    bank_.Set(uint16_t(drive::kRegRevision + 1), uint16_t(kFactoryRevision >> 16));

    // A written block is kept at once in the drive's own memory: it survives a reset
    // and a restore of the parameters without any "save".
    auto keep = [this](uint16_t first, uint16_t count) {
        if (!memory_.stored) memory_.stored = factory_;
        for (uint16_t r = first; r < first + count; ++r) {
            (*memory_.stored)[r] = bank_.Get(r);
            factory_[r] = bank_.Get(r);
        }
        return SaveNonVolatile();
    };
    auto plain = [this, keep](uint16_t first, RegisterSpan values) {
        for (std::size_t i = 0; i < values.size(); ++i) bank_.Set(uint16_t(first + i), values[i]);
        return keep(first, uint16_t(values.size()));
    };
    bank_.AddHandler({drive::kRegCalibrationBlock, uint16_t(drive::kRegCalibrationBlock + drive::kCalibrationRegisters - 1),
                      nullptr, nullptr, plain});
    bank_.AddHandler({drive::kRegAnalogCalibration,
                      uint16_t(drive::kRegAnalogCalibration + drive::kAnalogCalibrationRegisters - 1), nullptr, nullptr,
                      plain});
    // The identity image also sets the serial number, product code and revision registers.
    bank_.AddHandler({drive::kRegIdentityImage, uint16_t(drive::kRegIdentityImage + drive::kBoardIdentityRegisters - 1),
                      nullptr, nullptr, [this, keep](uint16_t first, RegisterSpan values) {
                          for (std::size_t i = 0; i < values.size(); ++i) bank_.Set(uint16_t(first + i), values[i]);
                          const uint16_t base = drive::kRegIdentityImage;
                          const uint32_t revision = U32Of(bank_, base, drive::kIdentityRevisionOffset);
                          bank_.Set32(drive::kRegSerialNumber, U32Of(bank_, base, drive::kIdentitySerialOffset));
                          bank_.Set32(drive::kRegProductCode, U32Of(bank_, base, drive::kIdentityProductOffset));
                          bank_.Set(drive::kRegRevision, uint16_t(revision));
                          bank_.Set(uint16_t(drive::kRegRevision + 1), uint16_t(revision >> 16));
                          if (const uint8_t e = keep(base, drive::kBoardIdentityRegisters)) return e;
                          if (const uint8_t e = keep(drive::kRegSerialNumber, 2)) return e;
                          if (const uint8_t e = keep(drive::kRegProductCode, 2)) return e;
                          return keep(drive::kRegRevision, 2);
                      }});
    // The identity registers are the drive's own: only the identity image changes them.
    for (const Area& a : {areas[3], areas[4]})
        bank_.AddHandler({a.first, uint16_t(a.first + a.count - 1), nullptr,
                          [](uint16_t, RegisterSpan) { return exception::kIllegalAddress; }, nullptr});
    if (std::find(storedSet_.begin(), storedSet_.end(), drive::kRegSerialNumber) == storedSet_.end())
        for (uint16_t r : {drive::kRegSerialNumber, uint16_t(drive::kRegSerialNumber + 1)}) storedSet_.push_back(r);
}

}  // namespace sim
