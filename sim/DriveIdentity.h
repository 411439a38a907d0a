#pragma once
// Who the virtual drive says it is: the identity texts and numbers read at connection,
// and the firmware version text, whose fixed character positions the tool parses
// (offset 6: customization group, 7-8: customization number, 11-12: major, 14-15:
// minor, 17-18: revision).
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct DriveIdentity {
    std::string systemCode = "VJ4012-A";   // 0x4080, up to 16 characters
    std::string firmwareText;              // 0x4088, up to 32 characters
    uint16_t firmwareChecksum = 0xA1B2;    // 0x4098
    std::string bootVersion = "BOOT V1.04"; // 0x4099, up to 16 characters
    uint16_t bootChecksum = 0x5C3D;        // 0x40A1
    uint32_t serialNumber = 0x00012345;    // 0x40A2-0x40A3
    std::string userVersion = "USER V1.00"; // 0x40A4, up to 32 characters
};

// Builds a firmware version text in the drive's layout, e.g. "DLKFW 002 V03.10.02":
// customization code = group digit followed by the two-digit number.
std::string FirmwareText(int group, int number, int major, int minor, int revision);

// Named firmware variants. Returns the firmware text, or nothing for an unknown name.
//   current         0 00 V03.10  the current dictionary, plain firmware
//   legacy          0 00 V00.42  major 0 and minor below 50: the legacy dictionary
//   legacy-group    2 00 V03.10  customization group 2: the legacy dictionary too
//   indexing        0 02 V03.10  commands structure, indexing working cycle
//   custom-defaults 0 13 V03.10  "ATOR" custom defaults
//   cam             0 80 V03.10  electronic CAM
//   feedback        0 00 V34.01  feedback firmware (major 34)
//   motor-unlock    0 00 V03.10  "ZRB9" firmware: new motor R/L only behind the unlock value
std::optional<std::string> FirmwarePreset(const std::string& name);
const char* FirmwarePresetNames();  // for help texts

// The numbers the tool reads from the firmware text at its fixed offsets
// (a field that is not a number reads as -1).
struct ParsedFirmware {
    int group = -1;
    int number = -1;
    int major = -1;
    int minor = -1;
};
ParsedFirmware ParseFirmwareText(const std::string& text);

// Working-cycle base of a firmware: its two customization-number characters read as
// a hexadecimal number, shifted left by 4 ("02" gives 0x20, "13" gives 0x130).
uint16_t WorkingCycleBase(const std::string& firmwareText);

}  // namespace sim
