// The drive's diagnostic blocks: conversion constants, the per-phase measurement
// records (computed from the axis at each read), working, alarm, calibration,
// peripheral and motor records, the board identity, the data-memory window and the
// reset of the diagnostic values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "drive/DiagRegisters.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

// Conversion constants: raw counts per ampere / volt of the measurement records.
constexpr uint16_t kKI = 1000, kKIm = 1000, kKV = 100, kKBemf = 100, kKU = 100, kKK = 1000;
constexpr int32_t kKMedia = 16000;  // the averages sum 16 samples
constexpr float kPhaseR = 1.25f;     // ohm
constexpr float kPhaseL = 0.0035f;   // henry

// Little-endian fields into a block image.
struct Image {
    uint8_t bytes[256] = {};
    void U16(int at, uint32_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    }
    void U32(int at, uint32_t v) {
        U16(at, v & 0xFFFFu);
        U16(at + 2, v >> 16);
    }
    void F32(int at, float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(at, bits);
    }
};

uint16_t Counts(double value, double perUnit) { return uint16_t(int16_t(std::lround(value * perUnit))); }

uint8_t ReadOnly(uint16_t, RegisterSpan) { return exception::kIllegalValue; }

}  // namespace

void VirtualDrive::PutDiagBlock(uint16_t first, int registers, const uint8_t* bytes) {
    for (int r = 0; r < registers; ++r) bank_.Set(uint16_t(first + r), uint16_t(bytes[2 * r] << 8 | bytes[2 * r + 1]));
}

// The two phase records follow the axis: a two-phase stepper whose currents turn with
// the position (four full steps per electrical turn), more current while it moves (the
// load), a back-EMF that grows with the speed, and a little ripple over time.
void VirtualDrive::RefreshDiagnosticParameters() {
    const double theta = axis_.position * std::numbers::pi / 2;
    const double t = servedSeconds_;
    const double amplitude = axis_.moving ? 1.5 : 0.75;
    const double speed = std::fabs(axis_.velocity);  // Hz
    Image im;
    for (int phase = 0; phase < 2; ++phase) {
        const int base = phase * drive::kDiagPhaseRecordBytes;
        const double angle = theta - phase * std::numbers::pi / 2;
        auto current = [&](int back) {
            return amplitude * std::cos(angle - back * 0.01 * speed / 100) + 0.01 * std::sin(7 * t + back + phase);
        };
        const double bemf = 0.002 * speed * std::sin(angle + std::numbers::pi / 2);
        auto volts = [&](int back) { return kPhaseR * current(back) + bemf * (1 - 0.01 * back); };
        im.F32(base + 0, kPhaseR * float(1 + 0.002 * std::sin(t / 30)));
        im.F32(base + 4, kPhaseL);
        im.U16(base + 8, Counts(std::fabs(amplitude * std::cos(angle)), kKI));
        im.U16(base + 10, Counts(current(0) * 0.98, kKIm));
        im.U16(base + 12, Counts(current(1) * 0.98, kKIm));
        for (int k = 0; k < 3; ++k) im.U16(base + 14 + 2 * k, Counts(current(k), kKI));
        im.U32(base + 20, uint32_t(int32_t(std::lround(current(0) * kKMedia))));
        im.U32(base + 24, uint32_t(int32_t(std::lround(volts(0) * kKMedia))));
        for (int k = 0; k < 3; ++k) im.U16(base + 28 + 2 * k, Counts(volts(k), kKV));
        for (int k = 0; k < 3; ++k) im.U16(base + 34 + 2 * k, Counts(volts(k) * 1.02, kKV));
        im.U32(base + 40, uint32_t(int32_t(std::lround(volts(0) * 1.02 * kKMedia))));
        for (int k = 0; k < 4; ++k) im.U16(base + 44 + 2 * k, Counts(volts(k - 1) * 1.05, kKU));
        for (int k = 0; k < 3; ++k) im.U16(base + 52 + 2 * k, Counts(bemf * (1 - 0.01 * k), kKBemf));
        const double gains[] = {0.85, 0.12, 0.031, 0.0042};
        for (int k = 0; k < 4; ++k) im.U16(base + 58 + 2 * k, Counts(gains[k], kKK));
    }
    im.U16(drive::kDiagBusVoltageByte, uint32_t(bank_.Get(drive::kRegVoltage)) * kKV);
    PutDiagBlock(drive::kDiagnosticParametersBlock.first, drive::kDiagnosticParametersBlock.registers, im.bytes);
}

void VirtualDrive::InstallDiagnostics() {
    using drive::DiagBlockLayout;
    auto hold = [this](const DiagBlockLayout& b) { bank_.Hold(b.first, uint16_t(b.registers)); };
    auto last = [](const DiagBlockLayout& b) { return uint16_t(b.first + b.registers - 1); };

    // Conversion constants (read-only).
    Image k;
    k.U16(0, 3);
    k.U16(2, kKI);
    k.U32(4, uint32_t(kKMedia));
    k.U32(8, uint32_t(kKMedia));
    k.U32(12, uint32_t(kKMedia));
    k.U16(16, kKV);
    k.U16(18, kKBemf);
    for (int i = 0; i < 4; ++i) k.U16(20 + 2 * i, kKK);
    k.U16(28, kKU);
    k.U16(30, kKIm);
    hold(drive::kConversionConstantsBlock);
    PutDiagBlock(drive::kConversionConstantsBlock.first, drive::kConversionConstantsBlock.registers, k.bytes);
    bank_.AddHandler({drive::kConversionConstantsBlock.first, last(drive::kConversionConstantsBlock), nullptr, ReadOnly, nullptr});

    // Diagnostic parameters, and the acknowledge register that starts a new window.
    hold(drive::kDiagnosticParametersBlock);
    bank_.AddHandler({drive::kDiagnosticParametersBlock.first, last(drive::kDiagnosticParametersBlock),
                      [this](uint16_t, uint16_t) { RefreshDiagnosticParameters(); }, ReadOnly, nullptr});
    bank_.Hold(drive::kRegDiagnosticAcknowledge, 1);
    bank_.AddHandler({drive::kRegDiagnosticAcknowledge, drive::kRegDiagnosticAcknowledge, nullptr, nullptr,
                      [this](uint16_t, RegisterSpan) {
                          ++diagSamples_;
                          return uint8_t(0);
                      }});

    // Data memory window: a 64K-word memory; a few recognisable values from 0x200.
    dataMemory_.assign(0x10000, 0);
    for (std::size_t i = 0; i < dataMemory_.size(); ++i) dataMemory_[i] = uint16_t((i * 0x9E37u) >> 3);
    const float pi = 3.14159f;
    uint32_t bits;
    std::memcpy(&bits, &pi, 4);
    dataMemory_[0x200] = 0x1234;
    dataMemory_[0x201] = 0xABCD;
    dataMemory_[0x202] = uint16_t(bits);
    dataMemory_[0x203] = uint16_t(bits >> 16);
    bank_.Hold(drive::kRegMemoryAddress, 2);
    bank_.AddHandler({drive::kRegMemoryAddress, drive::kRegMemoryData,
                      [this](uint16_t, uint16_t) {
                          bank_.Set(drive::kRegMemoryAddress, memoryAddress_);
                          bank_.Set(drive::kRegMemoryData, dataMemory_[memoryAddress_]);
                      },
                      nullptr,
                      [this](uint16_t f, RegisterSpan values) {
                          for (std::size_t i = 0; i < values.size(); ++i) {
                              if (f + i == drive::kRegMemoryAddress)
                                  memoryAddress_ = values[i];
                              else
                                  dataMemory_[memoryAddress_] = values[i];
                          }
                          return uint8_t(0);
                      }});

    // ADC offsets: close to mid-scale, as a healthy board shows them (read-only).
    Image adc;
    const uint16_t offsets[] = {1024, 1010, 998, 0x8000, 0x8040, 0x7FC0};
    for (int phase = 0; phase < 2; ++phase)
        for (int i = 0; i < 6; ++i) adc.U16(12 * phase + 2 * i, uint32_t(offsets[i] + (i >= 3 ? 64 * phase : phase)));
    hold(drive::kAdcOffsetsBlock);
    PutDiagBlock(drive::kAdcOffsetsBlock.first, drive::kAdcOffsetsBlock.registers, adc.bytes);
    bank_.AddHandler({drive::kAdcOffsetsBlock.first, last(drive::kAdcOffsetsBlock), nullptr, ReadOnly, nullptr});

    // The calibration, analog input calibration and board identity blocks belong to the
    // calibration feature (InstallCalibration): it keeps what the calibration store
    // writes (a family B board: Vrfh 3 V over 1023 ADC counts, LM35 sensor).

    // Motor data of both phases: the limits the drive checks the motor against.
    for (const DiagBlockLayout* b : {&drive::kMotorPhaseABlock, &drive::kMotorPhaseBBlock}) {
        Image m;
        m.U16(2, 1500);  // 1.5 A
        m.F32(4, 1.0f);
        m.F32(8, 1.6f);
        m.F32(12, 0.0025f);
        m.F32(16, 0.0048f);
        const uint16_t limits[] = {0x7E00, 0x8200, 0x7D00, 0x8300, 0x7F00, 0x8100};
        for (int i = 0; i < 6; ++i) m.U16(20 + 2 * i, limits[i]);
        m.U16(32, 18 * kKV);
        m.U16(34, 60 * kKV);
        hold(*b);
        PutDiagBlock(b->first, b->registers, m.bytes);
        bank_.AddHandler({b->first, last(*b), nullptr, ReadOnly, nullptr});
    }

    // Alarm counters and internal peripherals: counters the reset clears; the Modbus
    // counters follow the drive's running time.
    hold(drive::kAlarmCountersBlock);
    hold(drive::kPeripherals1Block);
    hold(drive::kPeripherals2Block);
    Image alarms;  // a drive with a past: an overcurrent and two phase alarms
    alarms.U16(4, 1);
    alarms.U16(10, 2);
    PutDiagBlock(drive::kAlarmCountersBlock.first, drive::kAlarmCountersBlock.registers, alarms.bytes);
    Image p1;
    p1.U16(6, 3);      // E2PROM verify counter
    p1.U32(16, 4711);  // E2PROM writes
    PutDiagBlock(drive::kPeripherals1Block.first, drive::kPeripherals1Block.registers, p1.bytes);
    bank_.AddHandler({drive::kAlarmCountersBlock.first, last(drive::kAlarmCountersBlock), nullptr, ReadOnly, nullptr});
    bank_.AddHandler({drive::kPeripherals1Block.first, last(drive::kPeripherals1Block), nullptr, ReadOnly, nullptr});
    bank_.AddHandler({drive::kPeripherals2Block.first, last(drive::kPeripherals2Block),
                      [this](uint16_t, uint16_t) {
                          Image p;
                          const double since = servedSeconds_ - diagResetSeconds_;
                          p.U16(2, uint32_t(std::lround(since * 5)) & 0xFFFFu);
                          p.U16(4, uint32_t(std::lround(since * 5)) & 0xFFFFu);
                          p.U16(6, 2);
                          p.U16(8, 0);
                          PutDiagBlock(drive::kPeripherals2Block.first, drive::kPeripherals2Block.registers, p.bytes);
                      },
                      ReadOnly, nullptr});
}

// 6873 at the command register: the counters and the acknowledged samples start again.
void VirtualDrive::ResetDiagnostics() {
    const Image zero;
    PutDiagBlock(drive::kAlarmCountersBlock.first, drive::kAlarmCountersBlock.registers, zero.bytes);
    PutDiagBlock(drive::kPeripherals1Block.first, drive::kPeripherals1Block.registers, zero.bytes);
    diagSamples_ = 0;
    diagResetSeconds_ = servedSeconds_;
}

}  // namespace sim
