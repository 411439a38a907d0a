/*
 * Builds the drive's firmware version text and reads numbers back out of it. FirmwareText formats
 * the fixed-width layout and FirmwarePreset maps named variants onto it. ParseFirmwareText and
 * WorkingCycleBase then read the same fixed character positions, so the format string and the read
 * offsets must change together.
 */
#include "sim/DriveIdentity.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace sim {

std::string FirmwareText(int group, int number, int major, int minor, int revision) {
    char text[40];
    // Each modulo keeps a field within its printed width, so the length and offsets stay fixed:
    // FirmwareText(0, 2, 3, 10, 2) gives "DLKFW 002 V03.10.02", and a number of 113 prints as
    // "13".
    std::snprintf(text, sizeof text, "DLKFW %1d%02d V%02d.%02d.%02d", group % 10, number % 100,
                  major % 100, minor % 100, revision % 100);
    return text;
}

std::optional<std::string> FirmwarePreset(const std::string& name) {
    if (name == "current") return FirmwareText(0, 0, 3, 10, 2);
    if (name == "legacy") return FirmwareText(0, 0, 0, 42, 1);
    if (name == "legacy-group") return FirmwareText(2, 0, 3, 10, 2);
    if (name == "indexing") return FirmwareText(0, 2, 3, 10, 2);
    if (name == "custom-defaults") return FirmwareText(0, 13, 3, 10, 2);
    if (name == "cam") return FirmwareText(0, 80, 3, 10, 2);
    if (name == "feedback") return FirmwareText(0, 0, 34, 1, 0);
    // The suffix comes after the revision, so the fixed-offset readers below never see it.
    if (name == "motor-unlock") return FirmwareText(0, 0, 3, 10, 2) + " ZRB9";
    return std::nullopt;
}

const char* FirmwarePresetNames() {
    return "current, legacy, legacy-group, indexing, custom-defaults, cam, feedback, motor-unlock";
}

namespace {

// Reads a decimal of at most `width` digits at `offset`, skipping leading blanks the
// way "%2d" does.
int NumberAt(const std::string& text, std::size_t offset, int width) {
    while (offset < text.size() && text[offset] == ' ') ++offset;
    int value = 0;
    int digits = 0;
    // The width limit keeps adjacent fields apart: reading "002" at offset 7 with width 2 yields 2
    // and stops before the blank at offset 9.
    while (digits < width && offset < text.size() && std::isdigit(uint8_t(text[offset]))) {
        value = value * 10 + (text[offset] - '0');
        ++offset;
        ++digits;
    }
    // No digit at all, including an offset past the end, gives -1 rather than 0.
    return digits ? value : -1;
}

}  // namespace

ParsedFirmware ParseFirmwareText(const std::string& text) {
    ParsedFirmware p;
    // The group and number digits touch, so the group is read with width 1: "002" gives group 0
    // and number 2.
    p.group = NumberAt(text, 6, 1);
    p.number = NumberAt(text, 7, 2);
    p.major = NumberAt(text, 11, 2);
    p.minor = NumberAt(text, 14, 2);
    return p;
}

uint16_t WorkingCycleBase(const std::string& firmwareText) {
    // A text this short has no characters 7-8, so the base is 0.
    if (firmwareText.size() < 9) return 0;
    const std::string digits = firmwareText.substr(7, 2);
    // Base 16 makes "13" read as 0x13, shifted to 0x130. Two hex digits give at most 0xFF0, which
    // fits in 16 bits. A non-hex character ends the parse early.
    return uint16_t(std::strtoul(digits.c_str(), nullptr, 16) << 4);
}

}  // namespace sim
