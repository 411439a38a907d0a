/*
 * Loads a firmware image file into a fixed-size buffer only when it is a regular file of exactly
 * the expected size, and retries failed reads with a wait between attempts. Both loaders clear the
 * image first, so any failure leaves Loaded() false. The other helpers format the checksum word,
 * match a file name against the drive's firmware text and pick the open dialog's filter.
 */
#include "firmware/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "comm/LinkBusy.h"
#include "common/SafeFile.h"

namespace fs = std::filesystem;

bool FirmwareFileSizeOk(const std::string& path) {
    std::error_code ec;
    // A FIFO or a device is never opened: it could block or never end.
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size == drive::kFirmwareFileBytes;
}

FirmwareLoad TakeFirmwareImage(std::span<const uint8_t> file, FirmwareImage& image) {
    image.bytes.fill(0);
    image.lastWordIndex = -1;
    if (file.size() != image.bytes.size()) return FirmwareLoad::WrongSize;
    std::copy(file.begin(), file.end(), image.bytes.begin());
    image.lastWordIndex = drive::kFirmwareImageWords - 1;
    return FirmwareLoad::Ok;
}

FirmwareLoad LoadFirmwareImage(const std::string& path, FirmwareImage& image, const std::function<void(int ms)>& wait) {
    image.bytes.fill(0);
    image.lastWordIndex = -1;
    if (!FirmwareFileSizeOk(path)) return FirmwareLoad::WrongSize;
    // That is 31 attempts with 30 waits of 100 ms between them, so up to 3000 ms of waiting, with
    // no wait after the last attempt.
    for (int attempt = 1; attempt <= kFirmwareOpenAttempts; ++attempt) {
        // The bounded reader: a regular file of at most the image's size, whatever was
        // put in its place since its size was taken.
        std::string text, why;
        const std::size_t size = image.bytes.size();
        const ReadFileStatus status = ReadFileBounded(path, {size, size}, text, why);
        // A refusal ends the load at once, and only other read failures are tried again.
        if (status == ReadFileStatus::Refused) return FirmwareLoad::WrongSize;
        if (status == ReadFileStatus::Ok) {
            // The file may have been cut short since its size was taken.
            if (text.size() != size) return FirmwareLoad::CannotRead;
            const std::vector<uint8_t> file(text.begin(), text.end());
            return TakeFirmwareImage(file, image);
        }
        if (attempt < kFirmwareOpenAttempts) {
            if (wait) {
                wait(kFirmwareOpenRetryMs);
            } else {
                LinkWaitMs(kFirmwareOpenRetryMs);
            }
        }
    }
    return FirmwareLoad::CannotRead;
}

// Any result other than Ok gives 1 and leaves `checksum` unchanged.
int LoadFirmwareImage(const std::string& path, FirmwareImage& image, uint16_t& checksum) {
    if (LoadFirmwareImage(path, image) != FirmwareLoad::Ok) return 1;
    checksum = image.ChecksumWord();
    return 0;
}

// Four uppercase hex digits with zero padding: 0x00AB gives "00AB". The 8-byte buffer holds them
// and the terminator.
std::string ChecksumText(uint16_t checksum) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", checksum);
    return text;
}

bool FirmwareNameSuitsDrive(const std::string& path, const std::string& driveFirmwareText) {
    // The comparison is case-sensitive and uses only the file name. When either string has fewer
    // than 7 characters, its whole text is compared, so a drive text of "ZRB" never matches.
    constexpr std::size_t kPrefix = 7;
    const std::string name = fs::path(path).filename().string();
    return name.substr(0, kPrefix) == driveFirmwareText.substr(0, kPrefix);
}

int FirmwareFilterIndex(const std::string& systemCode) {
    if (systemCode.compare(0, 2, "VJ") == 0) return 2;
    // The length guard makes sure characters 5 to 7 exist: "ABCDE180" gives 1. Index 3 is never
    // chosen.
    if (systemCode.size() >= 8 && systemCode.compare(5, 3, "180") == 0) return 1;
    return 0;
}
