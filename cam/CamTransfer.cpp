/*
 * Implements the CAM firmware check, the table and settings transfer in both directions, the CAM
 * command sequence and the status poll, all as ReadObject and WriteObject exchanges with numbered
 * drive registers, reading each answer from Link().lastValue or Link().dataArea. The two long
 * transfers hold a LinkBusyGuard and drive a CamExchanges, which steps progress, turns a cancel
 * into a result and picks the lost-link text after a failure. The settings travel through
 * kSettingsRegisters, whose index order SettingsValues and StoreSetting depend on. A get reads
 * into local copies and commits only after the last read; a send converts and checks everything,
 * then sends STOP, the table, the settings and the store, in that order.
 */
#include "cam/CamTransfer.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "drive/Registers.h"
#include "model/Connection.h"

namespace {

// Every result message carries the "System Message" title; only the text and icon vary.
UserMessage Message(std::string text, MessageIcon icon) { return {std::move(text), "System Message", icon}; }

// The exchanges of one long operation: progress and cancel at each boundary, and the
// dead-link rule after each failure.
class CamExchanges {
public:
    // Holds references to the caller's progress and result, so it must not outlive either; done_
    // counts the exchanges begun so far.
    CamExchanges(const OperationProgress& progress, int total, CamTransferResult& result)
        : progress_(progress), total_(total), result_(result) {}

    // Before an exchange: false when the user cancelled (the result says so).
    bool Next(const std::string& what) {
        // Step receives the count before this exchange and a false return means cancel; done_
        // still advances.
        if (progress_.Step(done_++, total_, what)) return true;
        result_.end = OperationEnd::Cancelled;
        result_.message = Message(what.empty() ? "Cancelled." : "Cancelled before " + what + ".", MessageIcon::Warning);
        return false;
    }
    // After a failed exchange: the message to show, or the lost-link text when the
    // drive stopped answering altogether.
    void Failed(const char* text, MessageIcon icon) {
        // Only a link that seems dead sets ConnectionLost. Otherwise end stays Completed while ok
        // stays false, so callers must test ok rather than end.
        if (LinkSeemsDead(Link())) {
            result_.end = OperationEnd::ConnectionLost;
            result_.message = Message(LinkLostText(Link(), SerialPort()), MessageIcon::Error);
        } else {
            result_.message = Message(text, icon);
        }
    }
    // Reports total of total so the progress display closes at 100 percent.
    void Finish() { progress_.Step(total_, total_, std::string()); }

private:
    const OperationProgress& progress_;
    int total_;
    int done_ = 0;
    CamTransferResult& result_;
};

// One settings exchange: count is the number of 16-bit registers (1 or 2), and name feeds progress
// and error texts. Entry indices are fixed: 0 scale, 1 plates, 2 flags, 3 encoder PPR, 4 to 6
// homing distances, 7 to 15 the integer settings.
struct SettingsRegister {
    uint16_t reg;
    int count;
    const char* name;
};

// The settings in transfer order, as raw register values (1 or 2 registers each).
constexpr SettingsRegister kSettingsRegisters[kCamSettingsExchanges] = {
    {drive::kRegCamScale, 2, "table scale"},
    {drive::kRegCamPlates, 1, "plates"},
    {drive::kRegCamFlags, 1, "CAM flags"},
    {drive::kRegCamEncoderPpr, 1, "encoder PPR"},
    {drive::kRegCamHomingOffset, 2, "CAM_HOMING_OFFSET"},
    {drive::kRegCamHomingOverrun, 2, "CAM_HOMING_OVERRUN"},
    {drive::kRegCamHomingPosition, 2, "CAM_HOMING_POSITION"},
    {drive::kRegCamIntegerSettings[0], 2, "CAM_HOMING_ACCELERATION"},
    {drive::kRegCamIntegerSettings[1], 2, "CAM_HOMING_DECELERATION"},
    {drive::kRegCamIntegerSettings[2], 2, "CAM_HOMING_VELOCITY"},
    {drive::kRegCamIntegerSettings[3], 2, "CAM_POS_ACCELERATION"},
    {drive::kRegCamIntegerSettings[4], 2, "CAM_POS_DECELERATION"},
    {drive::kRegCamIntegerSettings[5], 2, "CAM_POS_VELOCITY"},
    {drive::kRegCamIntegerSettings[6], 2, "CAM_JOG_ACCELERATION"},
    {drive::kRegCamIntegerSettings[7], 2, "CAM_JOG_DECELERATION"},
    {drive::kRegCamIntegerSettings[8], 2, "CAM_JOG_VELOCITY"},
};

// i must be 0..8, in the order of drive::kRegCamIntegerSettings; callers pass only that range.
int32_t* IntegerField(CamSettings& s, int i) {
    int32_t* fields[9] = {&s.CAM_HOMING_ACCELERATION, &s.CAM_HOMING_DECELERATION, &s.CAM_HOMING_VELOCITY,
                          &s.CAM_POS_ACCELERATION,    &s.CAM_POS_DECELERATION,    &s.CAM_POS_VELOCITY,
                          &s.CAM_JOG_ACCELERATION,    &s.CAM_JOG_DECELERATION,    &s.CAM_JOG_VELOCITY};
    return fields[i];
}

// i must be 0..2, matching settings entries 4 to 6.
float* HomingDistance(CamSettings& s, int i) {
    float* fields[3] = {&s.CAM_HOMING_OFFSET, &s.CAM_HOMING_OVERRUN, &s.CAM_HOMING_POSITION};
    return fields[i];
}

// The raw values a send writes, from the settings and the drive table's scale;
// nothing (with why) for a value the drive's register cannot hold.
std::optional<std::array<int32_t, kCamSettingsExchanges>> SettingsValues(CamSettings& s, int32_t scaleRegister,
                                                                           std::string& why) {
    std::array<int32_t, kCamSettingsExchanges> v{};
    // The scale comes from the fresh table conversion, not from the stored settings.
    v[0] = scaleRegister;
    // Plates go into a single 16-bit register, so 70000 or -1 is refused rather than truncated.
    if (s.CAM_Cfg_Num_Plates < 0 || s.CAM_Cfg_Num_Plates > 0xFFFF) {
        why = "The number of carousel plates does not fit the drive (0 to 65535).";
        return std::nullopt;
    }
    // Zero is refused as well as values above 16 bits.
    if (s.CAM_Cfg_Enc_PPR <= 0 || s.CAM_Cfg_Enc_PPR > 0xFFFF) {
        why = "Encoder Pulses per revolution must be 1 to 65535: open Cam Configuration and correct it.";
        return std::nullopt;
    }
    v[1] = s.CAM_Cfg_Num_Plates;
    v[2] = s.CamFlags;
    v[3] = s.CAM_Cfg_Enc_PPR;
    for (int i = 0; i < 3; ++i) {
        const auto counts = CamDegreesToCounts(*HomingDistance(s, i));
        if (!counts) {
            // The name index 4 + i lines up with HomingDistance(s, i).
            why = std::string("The homing distance ") + kSettingsRegisters[4 + i].name + " is too large for the drive.";
            return std::nullopt;
        }
        v[std::size_t(4 + i)] = *counts;
    }
    // The integer settings are sent unchanged in entries 7 to 15.
    for (int i = 0; i < 9; ++i) v[std::size_t(7 + i)] = *IntegerField(s, i);
    return v;
}

// Stores one settings value read from the drive.
void StoreSetting(CamSettings& s, int i, uint32_t raw) {
    // Plates and PPR keep only the low 16 bits. A homing distance is read as a signed 32-bit count
    // over 128, so raw 0xFFFFFF00 is -256 counts, -2.0 degrees.
    if (i == 0) return;  // the scale goes with the table conversion
    if (i == 1) s.CAM_Cfg_Num_Plates = int32_t(raw & 0xFFFF);
    else if (i == 2) s.CamFlags = uint16_t(raw);
    else if (i == 3) s.CAM_Cfg_Enc_PPR = int32_t(raw & 0xFFFF);
    else if (i < 7) *HomingDistance(s, i - 4) = float(double(int32_t(raw)) / 128.0);
    else *IntegerField(s, i - 7) = int32_t(raw);
}

// Used both for progress and in cancel texts, for example "Cancelled before CAM degree 5.".
std::string EntryName(int i) { return "CAM degree " + std::to_string(i); }

}  // namespace

// ---- firmware check -----------------------------------------------------------------------

CamFirmwareCheck CheckCamFirmware(uint8_t node) {
    // The text is read as kFirmwareTextBytes / 2 registers and then taken from the raw data area
    // with an explicit length, so no terminating zero is assumed.
    if (ReadObject(node, drive::kRegFirmwareText, kFirmwareTextBytes / 2) != 0) return CamFirmwareCheck::ReadFailed;
    const char* text = reinterpret_cast<const char*>(Link().dataArea.data());
    // This first parse refreshes the program-wide FirmwareVersion. The decision rests only on the
    // second, fresh record.
    ParseFirmwareVersion(text, kFirmwareTextBytes, FirmwareVersion);
    // A fresh record: a number that does not parse stays at the impossible -1 instead
    // of keeping an older drive's value.
    FirmwareVersionRecord fresh;
    fresh.customizationNumber = -1;
    ParseFirmwareVersion(text, kFirmwareTextBytes, fresh);
    if (fresh.customizationNumber != drive::kCamFirmwareCustomization) return CamFirmwareCheck::WrongFirmware;
    return CamFirmwareCheck::Allowed;
}

UserMessage CamFirmwareCheckMessage(CamFirmwareCheck check) {
    // Any value other than ReadFailed, Allowed included, yields the wrong-firmware warning, so
    // call this only for a blocking result.
    if (check == CamFirmwareCheck::ReadFailed) return Message(kCamNoConnectionMessage, MessageIcon::Error);
    return Message(kCamWrongFirmwareMessage, MessageIcon::Warning);
}

// ---- transfers ---------------------------------------------------------------------------

CamTransferResult GetCamFromDrive(uint8_t node, CamData& cam, CamDriveTable& drive,
                                  const OperationProgress& progress) {
    LinkBusyGuard busy;
    CamTransferResult result;
    CamExchanges ex(progress, kCamGetSteps, result);
    // All reads land in locals; a cancel or failure returns before cam or drive is touched.
    CamDriveTable read;
    for (int i = 0; i < kCamTableSize; ++i) {
        if (!ex.Next(EntryName(i))) return result;
        if (ReadObject(node, uint16_t(drive::kRegCamTable + i), 1) != 0) {
            ex.Failed(kCamReadFailedMessage, MessageIcon::Warning);
            return result;
        }
        // A one-register answer is taken as signed 16-bit: 0xFFFE becomes -2.
        read.raw[std::size_t(i)] = int16_t(uint16_t(Link().lastValue));
    }
    CamSettings settings = cam.settings;
    for (int i = 0; i < kCamSettingsExchanges; ++i) {
        const SettingsRegister& r = kSettingsRegisters[i];
        if (!ex.Next(r.name)) return result;
        if (ReadObject(node, r.reg, r.count) != 0) {
            ex.Failed(kCamReadFailedMessage, MessageIcon::Warning);
            return result;
        }
        // Entry 0 keeps the full 32-bit scale for the table conversion; StoreSetting ignores it.
        if (i == 0) read.scaleRegister = int32_t(Link().lastValue);
        StoreSetting(settings, i, Link().lastValue);
    }
    ex.Finish();
    // Commit happens only here. The table is converted after the new drive table is in place.
    cam.settings = settings;
    drive = read;
    CamTableFromDrive(drive, cam);
    result.ok = true;
    result.message = Message(kCamReadOkMessage, MessageIcon::Information);
    return result;
}

CamTransferResult SendCamToDrive(uint8_t node, const std::array<float, kCamTableSize>& values, CamData& cam,
                                 CamDriveTable& drive, const OperationProgress& progress) {
    CamTransferResult result;
    // Everything is converted and checked before the first frame.
    std::string why;
    CamSettings settings = cam.settings;
    // The conversion works on a copy; only tableScale is taken back. A refusal here returns before
    // the link is claimed.
    const auto converted = CamTableToDrive(values, settings, &why);
    if (!converted) {
        result.message = Message(why + " Nothing was sent.", MessageIcon::Error);
        return result;
    }
    const auto raw = SettingsValues(settings, converted->scaleRegister, why);
    if (!raw) {
        result.message = Message(why + " Nothing was sent.", MessageIcon::Error);
        return result;
    }
    // These are updated before any traffic, so they describe the new table even when the send
    // later fails.
    cam.settings.tableScale = settings.tableScale;
    drive = *converted;

    LinkBusyGuard busy;
    CamExchanges ex(progress, kCamSendSteps, result);
    // STOP precedes every table write; a failing STOP returns with no table entry touched.
    if (!ex.Next("STOP Motor")) return result;
    if (SendCamCommand(node, 0, drive::kCamCmdStop, 0) != 0) {
        ex.Failed(kCamCommandFailedMessage, MessageIcon::Error);
        return result;
    }
    // Zero written means the drive still holds its old table, and 361 means the whole new one.
    // Anything between sets tableIncomplete and appends the note to the cancel or failure text
    // already set, for example 100 entries written before a cancel.
    auto incomplete = [&result] {
        result.tableIncomplete = result.tableEntriesWritten > 0 && result.tableEntriesWritten < kCamTableSize;
        if (result.tableIncomplete) result.message.text += kCamTableIncompleteNote;
    };
    for (int i = 0; i < kCamTableSize; ++i) {
        if (!ex.Next(EntryName(i))) {
            incomplete();
            return result;
        }
        const int16_t value = drive.raw[std::size_t(i)];
        if (WriteObject(node, uint16_t(drive::kRegCamTable + i), 1, &value) != 0) {
            ex.Failed(kCamWriteFailedMessage, MessageIcon::Warning);
            incomplete();
            return result;
        }
        ++result.tableEntriesWritten;
    }
    for (int i = 0; i < kCamSettingsExchanges; ++i) {
        const SettingsRegister& r = kSettingsRegisters[i];
        // By this point the whole table is written, so an interruption in the settings phase does
        // not mark the table incomplete.
        if (!ex.Next(r.name)) return result;
        const int32_t v = (*raw)[std::size_t(i)];
        // A one-register setting sends the low 16 bits: PPR 40000 goes as 0x9C40. Two-register
        // settings send the full int32.
        const int16_t one = int16_t(uint16_t(v));
        const int rc = r.count == 1 ? WriteObject(node, r.reg, 1, &one) : WriteObject(node, r.reg, 2, &v);
        if (rc != 0) {
            ex.Failed(kCamWriteFailedMessage, MessageIcon::Warning);
            return result;
        }
    }
    if (!ex.Next("store")) return result;
    // A non-zero return is treated as failure.
    if (StoreParameters(node)) {
        ex.Failed(kCamStoreFailedMessage, MessageIcon::Error);
        return result;
    }
    ex.Finish();
    result.ok = true;
    result.message = Message(kCamWriteOkMessage, MessageIcon::Information);
    return result;
}

// ---- commands -----------------------------------------------------------------------------

int SendCamCommand(uint8_t node, uint16_t option, uint16_t code, int32_t argument) {
    LinkBusyGuard busy;
    // Stops at the first failing write, so a failed option or argument write never reaches the
    // command register.
    if (WriteObject(node, drive::kRegCamOption, 1, &option) != 0) return 1;
    if (WriteObject(node, drive::kRegCamArgument, 2, &argument) != 0) return 1;
    if (WriteObject(node, drive::kRegCamCommand, 1, &code) != 0) return 1;
    return 0;
}

std::optional<int32_t> CamPositioningArgument(const std::string& text) {
    const auto value = ParseCamNumber(text);
    if (!value) return std::nullopt;
    // The product is formed in float, with 2^31 exclusive as the limit. "12.5" gives 1600; "-0.01"
    // gives -1.28, truncated toward zero to -1.
    const float product = float(*value) * kCamDegreeCounts;
    if (!std::isfinite(product) || std::fabs(product) >= 2147483648.0f) return std::nullopt;
    return int32_t(std::trunc(product));
}

// ---- status ---------------------------------------------------------------------------------

const char* CamStatusText(int32_t code) {
    struct Row {
        int32_t code;
        const char* text;
    };
    static constexpr Row kRows[] = {
        {drive::kCamIdle, "Idle"},
        {drive::kCamHoming, "Homing in progress"},
        {drive::kCamHomingOk, "Homing Ok"},
        {drive::kCamHomingError, "Homing Error!"},
        {drive::kCamPositioning, "Positioning in progress"},
        {drive::kCamPositioningOk, "Positioning Ok"},
        {drive::kCamPositioningError, "Positioning Error!"},
        {drive::kCamJog, "Jog in progress"},
        {drive::kCamJogOk, "Jog Ok"},
        {drive::kCamJogError, "Jog Error!"},
        {drive::kCamRunning, "CAM in progress"},
        {drive::kCamError, "CAM Error!"},
        {drive::kCamStoring, "CAM Store in progress"},
        {drive::kCamStoreOk, "CAM Store Ok"},
        {drive::kCamStoreError, "CAM Store Error!"},
        {drive::kCamReading, "CAM Read in progress"},
        {drive::kCamReadOk, "CAM Read Ok"},
        {drive::kCamReadError, "CAM Read Error!"},
    };
    // Linear search; a code absent from the table gives kUnknownText.
    for (const Row& r : kRows)
        if (r.code == code) return r.text;
    return kUnknownText;
}

std::optional<CamStatusSample> ReadCamStatus(uint8_t node) {
    LinkBusyGuard busy;
    CamStatusSample s;
    // The four reads run in fixed order, and any failure discards the values already read.
    if (ReadObject(node, drive::kRegErrorRegister, 1) != 0) return std::nullopt;
    s.errorRegister = uint16_t(Link().lastValue);
    if (ReadObject(node, drive::kRegMotorSpr, 1) != 0) return std::nullopt;
    s.stepsPerRevolution = uint16_t(Link().lastValue);
    if (ReadObject(node, drive::kRegPositionActual, 2) != 0) return std::nullopt;
    s.position = int32_t(Link().lastValue);
    if (ReadObject(node, drive::kRegCamStatus, 2) != 0) return std::nullopt;
    s.status = int32_t(Link().lastValue);
    return s;
}

std::string CamMotorDegreesText(const CamStatusSample& sample) {
    // Guards the division: a drive reporting 0 steps per revolution gives the no-number text.
    // Otherwise position 300 with 200 steps gives 300 / 200 * 360 = 540.0.
    if (sample.stepsPerRevolution == 0) return kNoNumberText;
    return FormatOneDecimal(double(sample.position) / sample.stepsPerRevolution * 360);
}
