/*
 * Runs the connection sequence against one drive node and keeps the connection state that the rest
 * of the program reads. Each step reads a register block through the link, then turns the engine's
 * last value or data area into a display text. Because of this, each text must be taken right
 * after its own read and before the next one. The status read comes first and picks the branch.
 * With application firmware, the firmware text is parsed before the dictionary is chosen. Both
 * branches then read the boot version and checksum. Connected becomes 1 only after every required
 * read has succeeded.
 */
#include "model/Connection.h"

#include <cstdio>
#include <cstring>

#include "comm/Modbus.h"
#include "drive/OperateRegisters.h"
#include "drive/Registers.h"
#include "model/ObjectDictionary.h"

// Zeroed and refilled by each connection: ConnectDrive clears major at its start, and a version
// field that fails to parse keeps its previous value.
FirmwareVersionRecord FirmwareVersion;
uint8_t Connected = 0;
uint32_t DriveStatus = 0;
uint32_t DriveRegisterValue = 0;
uint8_t DriveRegisterAvailable = 0;
uint8_t AnalogInputFilterAvailable = 0;

namespace {

using drive::kBootVersionRegisters;
using drive::kFirmwareTextRegisters;
using drive::kSystemCodeRegisters;
using drive::kUserVersionRegisters;

// One field of the version text read as sscanf("%Nd") reads it: blanks skipped, an
// optional sign, at most `width` characters; no digits leaves the field alone.
void ParseField(const char* text, int offset, int width, int32_t& field) {
    // Builds "%1d" or "%2d" from the width, which fits easily in 8 bytes.
    char format[8];
    std::snprintf(format, sizeof format, "%%%dd", width);
    int value = 0;
    // Conversion stops at the first non-digit: with width 2, "7x" gives 7 and "x7" leaves the
    // field as it was.
    if (std::sscanf(text + offset, format, &value) == 1) field = value;
}

// Upper-case hex, zero-padded to the given digits, with a trailing H: 0x1A with 8 digits gives
// "0000001AH". A wider value is not cut, so 0x12345 with 4 digits gives "12345H".
std::string HexWithH(uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*XH", digits, unsigned(value));
    return buf;
}

// Takes 2 bytes per register from the data area of the latest read and stops at the first zero
// byte, so it must follow the read of that same block.
std::string Text(int registers) {
    const auto& data = Link().dataArea;
    const std::size_t n = std::size_t(2 * registers);
    return ShownDriveText(
        std::string_view(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), n)));
}

// Keeps only the low 16 bits, shown unsigned: 0x1002A gives "42", and a register holding 0xFFFF
// gives "65535".
std::string Decimal(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%ld", long(value & 0xFFFF));
    return buf;
}

// ReadObject signals success with 0; this turns that into true.
bool Read(uint8_t node, uint16_t reg, int32_t count) { return ReadObject(node, reg, count) == 0; }

}  // namespace

// Works byte by byte and keeps the length: "A\nB" becomes "A?B", and bytes from 0xA0 upward pass
// through unchanged.
std::string ShownDriveText(std::string_view raw) {
    std::string shown(raw);
    for (char& c : shown) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) c = '?';
    }
    return shown;
}

void ParseFirmwareVersion(const char* text, std::size_t length, FirmwareVersionRecord& version) {
    // The buffer is one byte longer than the text and zero-filled, so it is always terminated. A
    // shorter text leaves zeros at the far offsets, and those fields then keep their values.
    char buf[kFirmwareTextBytes + 1] = {};
    std::memcpy(buf, text, std::min<std::size_t>(length, kFirmwareTextBytes));
    ParseField(buf, 6, 1, version.customizationGroup);
    ParseField(buf, 7, 2, version.customizationNumber);
    ParseField(buf, 11, 2, version.major);
    ParseField(buf, 14, 2, version.minor);
}

int ReadDriveFirmware(uint8_t node) {
    if (!Read(node, drive::kRegFirmwareText, kFirmwareTextRegisters)) return 1;
    // The data area still holds the firmware text read just above.
    ParseFirmwareVersion(reinterpret_cast<const char*>(Link().dataArea.data()), kFirmwareTextBytes, FirmwareVersion);
    return 0;
}

bool ChooseLegacyDictionary(const FirmwareVersionRecord& v, bool offline) {
    if (offline) return false;
    // Major 0 with minor 49 gives legacy, while major 0 with minor 50 in group 0 gives current.
    // Group 2 gives legacy at any version.
    return (v.major == 0 && v.minor < 50) || v.customizationGroup == 2;
}

ConnectionResult ConnectDrive(uint8_t node, const OperationProgress& progress) {
    ConnectionResult r;
    DriveInfoFields& f = r.fields;
    LinkState& link = Link();
    link.nodeId = node;
    FirmwareVersion.major = 0;
    // Every read is a step the user may cancel before it starts.
    int step = 0;
    bool cancelled = false;
    // Each read first reports a step. Once the user declines, no further step is reported and
    // every later read returns false without touching the drive.
    auto read = [&](uint16_t index, int32_t count) {
        if (!cancelled && !progress.Step(step++, kConnectionSteps, "Reading the drive's identity"))
            cancelled = true;
        return !cancelled && Read(node, index, count);
    };
    auto stop = [&](const char* message) {
        // The cancel text replaces the step's own message. The result keeps connected false and
        // whatever fields were filled so far.
        r.stopMessage = cancelled ? kConnectionCancelledMessage : message;
        return r;
    };
    // A register some drives lack: absent when the drive refuses it (exception reply);
    // silence or a garbled reply is a failed connection, never "absent".
    enum class Probe { Read, Absent, Failed };
    auto probe = [&](uint16_t index, int32_t count) {
        if (read(index, count)) return Probe::Read;
        // A cancelled read counts as Failed, so the stop then carries the cancel message.
        return !cancelled && DriveRefused(link) ? Probe::Absent : Probe::Failed;
    };

    if (!read(drive::kRegStatus, 2)) return stop("Unable to establish a connection with the drive!");
    // A two-register read leaves both halves of the status in lastValue.
    DriveStatus = link.lastValue;
    f.driveStatus = HexWithH(DriveStatus, 8);

    if (DriveStatus & drive::kStatusNoAppFirmware) {
        // Only the boot loader runs: no identity, no objects; the dictionary stays.
        f.firmwareVersion = kMissingText;
        // The status text just shown is replaced by the placeholder here. The dictionary is not
        // reselected, so dictionaryChanged stays false.
        f.firmwareChecksum = f.temperature = f.voltage = f.driveStatus = kNoNumberText;
        f.systemCode = f.serialNumber = f.userVersion = kUnknownText;
        FirmwareVersion.major = 0;
        DriveRegisterAvailable = 0;
        AnalogInputFilterAvailable = 0;
    } else {
        // Set before the remaining reads. It is cleared later only if the drive register itself
        // cannot be read.
        DriveRegisterAvailable = 1;
        if (!read(drive::kRegSystemCode, kSystemCodeRegisters)) return stop("Unable to get system code!");
        f.systemCode = Text(kSystemCodeRegisters);
        const Probe serial = probe(drive::kRegSerialNumber, 2);
        if (serial == Probe::Failed) return stop("Unable to establish a connection with the drive!");
        f.serialNumber = serial == Probe::Read ? HexWithH(link.lastValue, 8) : std::string(kUnknownText);
        if (!read(drive::kRegFirmwareText, kFirmwareTextRegisters)) return stop("Unable to get firmware version!");
        f.firmwareVersion = Text(kFirmwareTextRegisters);
        // The parse must come before SelectDictionary, because the choice depends on the parsed
        // major, minor and group.
        ParseFirmwareVersion(reinterpret_cast<const char*>(link.dataArea.data()), kFirmwareTextBytes, FirmwareVersion);
        r.dictionaryChanged = SelectDictionary(ChooseLegacyDictionary(FirmwareVersion, link.offline != 0));
        if (!read(drive::kRegFirmwareChecksum, 1)) return stop("Unable to get firmware checksum!");
        // Only the low 16 bits are kept, shown as 4 hex digits.
        f.firmwareChecksum = HexWithH(link.lastValue & 0xFFFF, 4);
        const Probe user = probe(drive::kRegUserVersion, kUserVersionRegisters);
        if (user == Probe::Failed) return stop("Unable to establish a connection with the drive!");
        f.userVersion = user == Probe::Read ? Text(kUserVersionRegisters) : std::string(kUnknownText);
        if (!read(drive::kRegTemperature, 1)) return stop("Unable to read drive temperature!");
        f.temperature = Decimal(link.lastValue);
        if (!read(drive::kRegVoltage, 1)) return stop("Unable to read drive voltage!");
        f.voltage = Decimal(link.lastValue);
        const Probe filter = probe(drive::kRegAnalogFilter, 1);
        if (filter == Probe::Failed) return stop("Unable to establish a connection with the drive!");
        AnalogInputFilterAvailable = filter == Probe::Read ? 1 : 0;
    }

    // Both branches reach this point: the boot loader's version and checksum are read even without
    // application firmware.
    if (!read(drive::kRegBootVersion, kBootVersionRegisters)) return stop("Unable to read boot version!");
    f.bootVersion = Text(kBootVersionRegisters);
    if (!read(drive::kRegBootChecksum, 1)) return stop("Unable to read boot checksum!");
    f.bootChecksum = HexWithH(link.lastValue & 0xFFFF, 4);
    r.fields.calibrationOk = (DriveStatus & drive::kStatusCalibrationMissing) == 0;
    f.calibration = f.calibrationOk ? "OK" : "NO";

    // The connection counts as complete before the drive register is read. A failure there only
    // clears DriveRegisterAvailable and leaves DriveRegisterValue 0 and emergency false.
    Connected = 1;
    r.connected = true;
    if (DriveRegisterAvailable) {
        uint32_t value = 0;
        if (read(drive::kRegDriveRegister, 1)) {
            value = link.lastValue & 0xFFFF;
        } else {
            DriveRegisterAvailable = 0;
        }
        DriveRegisterValue = value;
        r.emergency = (value & drive::kDrvProtection) != 0;
    }
    return r;
}

// Only the flag changes: FirmwareVersion, DriveStatus and the availability flags keep their last
// values.
void DisconnectDrive() { Connected = 0; }

// Every optional is set, and calibrationOk keeps its default false.
DriveInfoFields DisconnectedFields() {
    DriveInfoFields f;
    f.bootVersion = f.firmwareVersion = f.systemCode = f.serialNumber = f.userVersion = kUnknownText;
    f.bootChecksum = f.firmwareChecksum = f.temperature = f.voltage = f.driveStatus = f.calibration = kNoNumberText;
    return f;
}

// Either pointer may be null. With only the boot loader running it returns 0 and leaves the table
// and *changed as they were. No progress steps are reported.
int ChooseDictionaryFromDrive(uint8_t node, std::string* message, bool* changed) {
    if (changed) *changed = false;
    auto fail = [&](const char* text) {
        if (message) *message = text;
        return 1;
    };
    if (!Read(node, drive::kRegStatus, 2)) return fail("Unable to establish a connection with the drive!");
    if (Link().lastValue & drive::kStatusNoAppFirmware) return 0;
    if (ReadDriveFirmware(node) != 0) return fail("Unable to get firmware version!");
    const bool c = SelectDictionary(ChooseLegacyDictionary(FirmwareVersion, Link().offline != 0));
    if (changed) *changed = c;
    return 0;
}
