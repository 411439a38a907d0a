// The drive's behaviour, one handler per register range.
#include <algorithm>
#include <cmath>

#include "common/Clock.h"
#include "drive/OperateRegisters.h"
#include "drive/Registers.h"
#include "model/ObjectDictionary.h"
#include "sim/DriveDefaults.h"
#include "sim/VirtualDrive.h"

namespace sim {
namespace {

bool IsCustomDefaultsFirmware(const std::string& firmware) {
    return ParseFirmwareText(firmware).number == 13;
}

}  // namespace

// Every object of both dictionaries, at its factory value; the configurable ones are
// part of the stored configuration.
void VirtualDrive::InstallObjects() {
    const ParsedFirmware fw = ParseFirmwareText(settings_.firmware);
    // Older firmware (before 0.50, or of customization group 2) has only the objects of
    // the legacy table; newer firmware has both tables' objects.
    const bool legacy = (fw.major == 0 && fw.minor >= 0 && fw.minor < 50) || fw.group == 2;
    std::vector<const ObjectDescriptor*> tables{kLegacyDictionary};
    if (!legacy) tables.insert(tables.begin(), kCurrentDictionary);
    for (const ObjectDescriptor* table : tables) {
        for (const ObjectDescriptor* row = table; row->index != kEndOfTable; ++row) {
            const uint16_t index = uint16_t(row->index);
            if (bank_.Holds(index)) continue;  // same object in the other table
            const uint32_t value = FactoryObjectValue(row->index, row->size, row->isFloat != 0);
            if (row->size == 2) {
                bank_.Hold(index, 2);
                bank_.Set32(index, value);
            } else {
                bank_.Hold(index, 1, uint16_t(value));
            }
            if (row->configurable)
                for (int32_t i = 0; i < row->size; ++i) storedSet_.push_back(uint16_t(index + i));
        }
    }
    const uint16_t base = WorkingCycleBase(settings_.firmware);
    // Indexing firmware comes with its indexing cycle (xx1) selected.
    bank_.Hold(drive::kRegWorkingCycle, 1, uint16_t(base + (fw.number == 2 ? 1 : 0)));
    if (std::find(storedSet_.begin(), storedSet_.end(), drive::kRegWorkingCycle) == storedSet_.end())
        storedSet_.push_back(drive::kRegWorkingCycle);
    bank_.Hold(drive::kRegTemperature, 1, 35);
    bank_.Hold(drive::kRegVoltage, 1, 48);
}

void VirtualDrive::InstallIdentity() {
    const DriveIdentity& id = settings_.identity;
    bank_.Hold(drive::kRegSystemCode, drive::kSystemCodeRegisters);
    bank_.SetText(drive::kRegSystemCode, drive::kSystemCodeRegisters, id.systemCode);
    bank_.Hold(drive::kRegFirmwareText, drive::kFirmwareTextRegisters);
    bank_.SetText(drive::kRegFirmwareText, drive::kFirmwareTextRegisters, id.firmwareText);
    bank_.Hold(drive::kRegFirmwareChecksum, 1, id.firmwareChecksum);
    bank_.Hold(drive::kRegBootVersion, drive::kBootVersionRegisters);
    bank_.SetText(drive::kRegBootVersion, drive::kBootVersionRegisters, id.bootVersion);
    bank_.Hold(drive::kRegBootChecksum, 1, id.bootChecksum);
    bank_.Hold(drive::kRegSerialNumber, 2);
    bank_.Set32(drive::kRegSerialNumber, id.serialNumber);
    bank_.Hold(drive::kRegUserVersion, drive::kUserVersionRegisters);
    bank_.SetText(drive::kRegUserVersion, drive::kUserVersionRegisters, id.userVersion);
}

uint32_t VirtualDrive::StatusWord() const {
    uint32_t status = alarmStatus_ | (applicationRunning_ ? drive::kStatusApplicationRunning : 0);
    if (!messages_.empty()) status |= drive::kStatusMessagesWaiting;
    if (noAppFirmware_) status |= drive::kStatusNoAppFirmware;
    if (calibrationMissing_) status |= drive::kStatusCalibrationMissing;
    return status;
}

// Status word 0x4000-0x4001, read-only, computed at each read.
void VirtualDrive::InstallStatus() {
    bank_.Hold(drive::kRegStatus, 2);
    bank_.AddHandler({drive::kRegStatus, uint16_t(drive::kRegStatus + 1),
                      [this](uint16_t, uint16_t) { bank_.Set32(drive::kRegStatus, StatusWord()); },
                      [](uint16_t, RegisterSpan) { return Refuse(); }, nullptr});
}

// Message block 0x4003: bytes 0-1 the kind (little-endian), then the zero-terminated
// text from byte 2, or the object's 32-bit value little-endian at bytes 4-7.
void VirtualDrive::InstallMessageQueue() {
    const uint16_t first = drive::kRegMessages;
    const uint16_t last = uint16_t(first + drive::kMessageBlockRegisters - 1);
    bank_.Hold(first, drive::kMessageBlockRegisters);
    auto takeMessage = [this, first](uint16_t, uint16_t) {
        uint8_t bytes[2 * drive::kMessageBlockRegisters] = {};
        if (!messages_.empty()) {
            const DriveMessage m = messages_.front();
            messages_.pop_front();
            bytes[0] = uint8_t(m.kind);
            bytes[1] = uint8_t(m.kind >> 8);
            if (m.kind == drive::kMessageKindText) {
                std::copy_n(m.text.begin(), std::min<std::size_t>(m.text.size(), sizeof bytes - 3), bytes + 2);
            } else {
                for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(m.value >> (8 * i));
            }
        }
        for (int i = 0; i < drive::kMessageBlockRegisters; ++i)
            bank_.Set(uint16_t(first + i), uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]));
    };
    bank_.AddHandler({first, last, takeMessage, [](uint16_t, RegisterSpan) { return Refuse(); }, nullptr});
}

// "save" / "ATOR" at 0x2300, "load" / "ATOR" at 0x2302: each a two-register word,
// high word first. "ATOR" exists on custom-defaults firmware only. The registers read 0.
void VirtualDrive::InstallCommandWords() {
    const uint16_t first = drive::kRegStoreCommand;
    bank_.Hold(first, 4);
    const bool customDefaults = IsCustomDefaultsFirmware(settings_.firmware);
    auto known = [customDefaults](uint16_t reg, uint32_t word) {
        if (reg == drive::kRegStoreCommand) return word == drive::kWordSave || (customDefaults && word == drive::kWordAtor);
        return word == drive::kWordLoad || (customDefaults && word == drive::kWordAtor);
    };
    auto check = [first, known](uint16_t f, RegisterSpan values) {
        if ((f - first) % 2 != 0 || values.size() % 2 != 0) return Refuse();
        for (std::size_t i = 0; i < values.size(); i += 2)
            if (!known(uint16_t(f + i), uint32_t(values[i]) << 16 | values[i + 1])) return Refuse();
        return uint8_t(0);
    };
    auto act = [this](uint16_t f, RegisterSpan values) {
        uint8_t result = 0;
        for (std::size_t i = 0; i < values.size(); i += 2) {
            const uint16_t reg = uint16_t(f + i);
            const uint32_t word = uint32_t(values[i]) << 16 | values[i + 1];
            if (reg == drive::kRegStoreCommand && word == drive::kWordSave) {
                memory_.stored = Snapshot();
                result = SaveNonVolatile();
            } else if (reg == drive::kRegStoreCommand) {  // "ATOR": keep as custom defaults
                memory_.custom = Snapshot();
                result = SaveNonVolatile();
            } else if (word == drive::kWordLoad) {  // factory defaults into the working values
                Apply(factory_, false);
            } else {  // "ATOR": custom defaults (factory ones when none were kept)
                Apply(memory_.custom ? *memory_.custom : factory_, false);
            }
        }
        return result;
    };
    bank_.AddHandler({first, uint16_t(first + 3), nullptr, check, act});
}

// 0x4201: 9520 resets the drive (the reply still goes out, from the old node); other
// codes (6873 resets the diagnostic values) are accepted. The register reads 0.
void VirtualDrive::InstallCommandRegister() {
    bank_.Hold(drive::kRegCommand, 1);
    bank_.AddHandler({drive::kRegCommand, drive::kRegCommand, nullptr, nullptr,
                      [this](uint16_t, RegisterSpan values) {
                          if (values[0] == drive::kCmdResetDrive) Reset();
                          if (values[0] == drive::kCmdResetDiagnostics) ResetDiagnostics();
                          return uint8_t(0);
                      }});
}

// Node number 0x40B8 and bit-rate code 0x40B9: a write needs its guard byte in the high
// byte (else exception 03). The guarded write goes straight to non-volatile memory (the
// drive keeps these two apart from the parameters "save" stores), and takes effect at
// the next reset.
void VirtualDrive::InstallBusSettings() {
    bank_.Hold(drive::kRegNodeNumber, 1, node_);
    bank_.Hold(drive::kRegBitRateCode, 1, uint16_t(BitRateCode(baud_)));
    storedSet_.push_back(drive::kRegNodeNumber);
    storedSet_.push_back(drive::kRegBitRateCode);
    auto check = [](uint16_t f, RegisterSpan values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const uint8_t guard = uint8_t(values[i] >> 8);
            const uint8_t low = uint8_t(values[i]);
            if (f + i == drive::kRegNodeNumber && (guard != drive::kNodeNumberWriteGuard || low < 1 || low > 127))
                return Refuse();
            if (f + i == drive::kRegBitRateCode && (guard != drive::kBitRateWriteGuard || low > drive::kBitRateCode19200))
                return Refuse();
        }
        return uint8_t(0);
    };
    auto store = [this](uint16_t f, RegisterSpan values) {
        if (!memory_.stored) memory_.stored = factory_;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const uint16_t reg = uint16_t(f + i);
            bank_.Set(reg, values[i] & 0x00FF);
            (*memory_.stored)[reg] = values[i] & 0x00FF;
        }
        return SaveNonVolatile();
    };
    bank_.AddHandler({drive::kRegNodeNumber, drive::kRegBitRateCode, nullptr, check, store});
}

// Commands structure: NumCmds (0 to 16) and the pointer, then 16 entries of 8 registers
// every 16 registers. NumCmds and the entries are stored with the configuration.
void VirtualDrive::InstallCommandsStructure() {
    bank_.Hold(drive::kRegCommandsNum, 1);
    bank_.Hold(drive::kRegCommandsPtr, 1);
    storedSet_.push_back(drive::kRegCommandsNum);
    for (int i = 0; i < drive::kCommandEntries; ++i) {
        const uint16_t entry = uint16_t(drive::kRegCommandsEntries + drive::kCommandEntryStride * i);
        bank_.Hold(entry, drive::kCommandEntryRegisters);
        for (int r = 0; r < drive::kCommandEntryRegisters; ++r) storedSet_.push_back(uint16_t(entry + r));
    }
    bank_.AddHandler({drive::kRegCommandsNum, drive::kRegCommandsNum, nullptr,
                      [](uint16_t, RegisterSpan values) {
                          return values[0] > drive::kCommandEntries ? Refuse() : uint8_t(0);
                      },
                      nullptr});
}


// ---- live demo behaviour ----

void VirtualDrive::Tick(int64_t nowMs) {
    Lock lock(mutex_);
    if (!manualClock_) Advance(clk::NowUs() / 1000);
    if (liveStartMs_ < 0) {
        liveStartMs_ = nowMs;
        nextMessageMs_ = nowMs + 10000;
        // A drive with a past: two errors of its last working days, older than any
        // raised since it started.
        constexpr uint8_t kVoltageProtection = 0x16, kOpenPhase = 0x33;
        const uint32_t now = uint32_t(workingSeconds_);
        std::vector<ErrorRecord> history{{kVoltageProtection, now > 52000 ? now - 52000 : 0},
                                         {kOpenPhase, now > 7400 ? now - 7400 : 0}};
        for (const auto& e : errors_)
            if (e.code) history.push_back(e);
        errors_ = {};
        std::copy(history.end() - std::min<std::ptrdiff_t>(history.size(), errors_.size()), history.end(),
                  errors_.end() - std::min<std::ptrdiff_t>(history.size(), errors_.size()));
    }
    const double t = double(nowMs - liveStartMs_) / 1000.0;
    if (lastCamTickMs_ >= 0) MoveCam(nowMs - lastCamTickMs_);
    lastCamTickMs_ = nowMs;
    bank_.Set(drive::kRegTemperature, uint16_t(std::lround(38 + 4 * std::sin(t / 60))));
    bank_.Set(drive::kRegVoltage, uint16_t(std::lround(48 + 1.5 * std::sin(t / 7))));
    bank_.Set(drive::kRegAnalogIn0, uint16_t(std::lround(512 + 400 * std::sin(t / 10))));
    // Analog input 1 steps every two seconds (300, 400, 500, 600 mV), beside the smooth
    // input 0 and the steady ramp of the encoders: a chart in demo mode shows each kind.
    bank_.Set(drive::kRegAnalogIn1, uint16_t(300 + 100 * (int64_t(t / 2) % 4)));
    bank_.Set32(drive::kRegEncoder0, uint32_t(int32_t(std::lround(t * 250))));
    bank_.Set32(drive::kRegEncoder1, uint32_t(int32_t(std::lround(-t * 40))));
    if (nowMs >= nextMessageMs_) {
        nextMessageMs_ = nowMs + 10000;
        static const char* const kTexts[] = {"AXIS IN POSITION", "INPUT 3 ACTIVE", "OVERLOAD"};
        const int n = liveMessageCount_++;
        if (n % 2 == 0) {
            messages_.push_back({drive::kMessageKindText, kTexts[(n / 2) % 3], 0});
        } else {
            constexpr uint16_t kVelocityActualValue = 0x1009;
            messages_.push_back({kVelocityActualValue, {}, uint32_t(std::lround(1000 + 500 * std::sin(t)))});
        }
    }
}

}  // namespace sim
