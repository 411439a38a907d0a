#pragma once
// Connecting to a drive: the identity registers, the firmware version, the choice of
// object dictionary and the shared connection flags. The sequence only talks to the
// drive and fills a result; the main window (or tqrctl) shows the texts and messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/OperationProgress.h"

// The four numbers of the drive's firmware version text. customizationNumber 2 is the
// indexing firmware, 13 the firmware with custom defaults, 80 the electronic CAM one;
// major above 2 means V3.00 or later, 34 the feedback firmware.
struct FirmwareVersionRecord {
    int32_t customizationGroup = 0;  // text offset 6, one digit; 2 selects the legacy table
    int32_t customizationNumber = 0; // offsets 7-8
    int32_t major = 0;               // offsets 11-12
    int32_t minor = 0;               // offsets 14-15
};

// Firmware version text: registers 0x4088-0x4097, 32 bytes.
constexpr int kFirmwareTextBytes = 32;

// The program's shared connection state.
extern FirmwareVersionRecord FirmwareVersion;
extern uint8_t Connected;                   // 1 after a completed connection
extern uint32_t DriveStatus;                // 0x4000-0x4001, high half in 0x4000
extern uint32_t DriveRegisterValue;         // Drive_Register 0x1202 as read at connection
extern uint8_t DriveRegisterAvailable;      // the drive runs application firmware and 0x1202 reads
extern uint8_t AnalogInputFilterAvailable;  // 0x1120 could be read at connection
// LegacyDictionary() and the active table: model/ObjectDictionary.h.

// Reads the fields from their fixed offsets as the C conversions "%1d"/"%2d" would
// (leading blanks skipped, optional sign); a field that does not parse keeps its value.
// The text may be up to 32 bytes; a zero byte ends it.
void ParseFirmwareVersion(const char* text, std::size_t length, FirmwareVersionRecord& version);

// A text the drive sent, as it may be shown: on a terminal, in a report, in a window.
// Control characters (C0, DEL and C1: escape sequences could retitle or clear a
// terminal, a line break could forge a report line) become '?'.
std::string ShownDriveText(std::string_view raw);

// Reads 0x4088 (16 registers) and parses FirmwareVersion. 0 = success; on failure
// returns 1 and leaves FirmwareVersion as it was.
[[nodiscard]] int ReadDriveFirmware(uint8_t node);

// The dictionary choice at connection: legacy when online and (major 0 with minor
// below 50, or customization group 2); the current table otherwise and always offline.
bool ChooseLegacyDictionary(const FirmwareVersionRecord& version, bool offline);

// Texts of the main window's "Drive Info" fields. A field the sequence did not reach
// stays nullopt (the window leaves its text as it was).
struct DriveInfoFields {
    std::optional<std::string> driveStatus;      // Edit8   "Drive Status:"
    std::optional<std::string> systemCode;       // Edit9   "DRIVE Version:"
    std::optional<std::string> serialNumber;     // Edit10  "DRIVE Serial Num.:"
    std::optional<std::string> firmwareVersion;  // Edit3   "Firmware Version:"
    std::optional<std::string> firmwareChecksum; // Edit5   "Firmware Checksum:"
    std::optional<std::string> userVersion;      // Edit11  "User Version:"
    std::optional<std::string> temperature;      // Edit6   "Drive Temperature:" (°C)
    std::optional<std::string> voltage;          // Edit7   "Drive Voltage:" (Vdc)
    std::optional<std::string> bootVersion;      // BOOTVER "Boot Version:"
    std::optional<std::string> bootChecksum;     // Edit4   "Boot Checksum:"
    std::optional<std::string> calibration;      // Edit12  "Calibration:" "OK" / "NO"
    bool calibrationOk = false;                  // Edit12 colour: green when true, red when false
};

constexpr const char* kUnknownText = "<< UNKNOWN >>";  // idle text of the text fields
constexpr const char* kMissingText = "<< MISSING >>";  // firmware field without application firmware
constexpr const char* kNoNumberText = "----";          // idle text of the number fields

struct ConnectionResult {
    bool connected = false;        // the sequence completed; Connected is 1
    std::string stopMessage;       // set when it stopped: show it ("System Message", error icon)
    DriveInfoFields fields;
    bool dictionaryChanged = false;  // the active table changed: rebuild the watch index
    bool emergency = false;          // Drive_Register bit 8: ask kEmergencyQuestion (Yes/No)
};

constexpr const char* kConnectionStopTitle = "System Message";
constexpr const char* kEmergencyQuestion =
    "The drive is in emergency condition! Open the Drive Status for more details ?";

// Runs the connection sequence on the program's link for the node: sets
// LinkState.nodeId, FirmwareVersion, DriveStatus, the flags and the dictionary choice,
// and Connected = 1 when it completes. The caller clears its poll busy flag first and,
// on success, enables its connected-only commands and locks the node selector.
// `progress` sees one step per read; cancelling stops before the next read with
// kConnectionCancelledMessage as the stop message.
ConnectionResult ConnectDrive(uint8_t node, const OperationProgress& progress = {});
constexpr int kConnectionSteps = 13;
constexpr const char* kConnectionCancelledMessage = "Connection cancelled!";

// Disconnect: Connected = 0; no drive traffic. The texts the fields take then:
void DisconnectDrive();
DriveInfoFields DisconnectedFields();

// Makes the active table the one the drive's firmware asks for, as the connection
// would (reads 0x4000 and, with application firmware, 0x4088). 0 = success; 1 = a read
// failed, with the message in *message. *changed tells whether the table changed.
[[nodiscard]] int ChooseDictionaryFromDrive(uint8_t node, std::string* message, bool* changed);
