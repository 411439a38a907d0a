#pragma once
// The firmware image file (".ebi"): the image the drive's flash takes and its checksum
// word, and the checks made before an image is sent to a drive.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "drive/FlashRegisters.h"

struct FirmwareImage {
    std::array<uint8_t, drive::kFirmwareFileBytes> bytes{};  // the file as read
    int lastWordIndex = -1;  // of the image words: kFirmwareImageWords - 1 once loaded
    bool Loaded() const { return lastWordIndex >= 0; }
    // The file's last word, little-endian: what the drive reports at 0x4098 once it
    // runs this firmware.
    uint16_t ChecksumWord() const { return uint16_t(bytes[drive::kFirmwareImageBytes] | bytes[drive::kFirmwareImageBytes + 1] << 8); }
};

constexpr int kFirmwareOpenAttempts = 31;
constexpr int kFirmwareOpenRetryMs = 100;

constexpr const char* kNotValidBinaryMessage = "Not a valid binary file!";

enum class FirmwareLoad {
    Ok,
    WrongSize,   // not a regular file of exactly 57346 bytes: never opened
    CannotRead,  // right size, but it could not be opened or read (after every attempt)
};

// Checks the size, then opens the file read-only, trying again every 100 ms up to 31
// attempts in all (`wait` does the waiting; default: LinkWaitMs). The image is cleared
// first and is loaded only on Ok.
FirmwareLoad LoadFirmwareImage(const std::string& path, FirmwareImage& image,
                               const std::function<void(int ms)>& wait = {});
// The image from the file's bytes as read (the part of the load above after the
// file was read; fuzzers feed it directly): Ok for exactly 57346 bytes, else WrongSize
// with the image cleared.
FirmwareLoad TakeFirmwareImage(std::span<const uint8_t> file, FirmwareImage& image);
// The same, by the numbers: 0 loaded, 1 failure; `checksum` = the checksum word.
int LoadFirmwareImage(const std::string& path, FirmwareImage& image, uint16_t& checksum);

// True when `path` is a regular file of exactly the image file's size.
bool FirmwareFileSizeOk(const std::string& path);

// "1A2B": the checksum word as it is shown.
std::string ChecksumText(uint16_t checksum);

// The file name is expected to start with the board code and customization group of
// the drive's firmware version text ("ZRB04_402.ebi" for "ZRB04_4..."): the first 7
// characters of the name (without its folder) must equal the text's first 7.
bool FirmwareNameSuitsDrive(const std::string& path, const std::string& driveFirmwareText);

// The open dialog's filter entries, and the one to pre-select from the drive's system
// code ("VJ..." the VJ entry; characters 6 to 8 "180" the TQRWx180 entry; else the first).
constexpr const char* kFirmwareFilters[] = {
    "Firmwares for TQRWx170 (*.ebi)|ZRB05_4*.ebi", "Firmwares for TQRWx180 (*.ebi)|ZRB04_4*.ebi",
    "Firmwares for VJ Series (*.ebi)|ZRB06_4*.ebi", "Firmwares for LN4C Series (*.ebi)|ZRB9H_4*.ebi",
    "All Firmwares|*.ebi"};
int FirmwareFilterIndex(const std::string& systemCode);
