/*
 * Stores the link settings as a fixed 784-byte little-endian record, with any device path that a
 * port index cannot express kept in a text file beside it. EncodeCommSettings and
 * DecodeCommSettings map the struct to byte offsets, and decoding overlays a short input onto the
 * current values. LoadCommSettings reads both files through a size-bounded reader and falls back
 * to defaults. SaveCommSettings writes the record, then writes or removes the device file, and
 * leaves alone any regular file that already holds the same bytes. Settings() returns the one
 * shared instance.
 */
#include "comm/CommSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/Platform.h"
#include "common/SafeFile.h"

// The order gives baudIndex its meaning: index 3, the default, is 57600.
const uint32_t kBaudTable[kBaudTableSize] = {9600, 19200, 38400, 57600, 115200};

namespace {

constexpr const char* kDeviceFileName = "TQR_MOD.DEV";
// A device path, with room to spare.
constexpr std::size_t kDeviceFileMaxBytes = 4096;

// The byte order is fixed, so the record is the same on every host. A negative value goes through
// uint32_t as two's complement: -1 is stored as FF FF FF FF.
void PutLe32(uint8_t* p, int32_t v) {
    const uint32_t u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

int32_t GetLe32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// The device file sits in the same folder as the record.
std::string DeviceFilePath(const std::string& settingsPath) {
    return (std::filesystem::path(settingsPath).parent_path() / kDeviceFileName).string();
}

}  // namespace

uint32_t CommSettings::BaudRate() const {
    // An out-of-range index, such as 7 from a damaged file, gives 57600.
    return (baudIndex >= 0 && baudIndex < kBaudTableSize) ? kBaudTable[baudIndex] : 57600;
}

std::string CommSettings::DevicePath() const {
    // A kept device path wins over the port index.
    if (!device.empty()) return device;
    return platform::PortIndexDevice(portIndex);
}

void CommSettings::SetDevice(const std::string& path) {
    // A path that maps to a port index is stored as that index and clears device. A later
    // SaveCommSettings then removes the device file.
    if (const auto index = platform::DevicePortIndex(path)) {
        portIndex = *index;
        device.clear();
    } else {
        device = path;
    }
}

std::string CommSettings::Folder(const std::array<char, 256>& field) {
    // strnlen stops at 256, so a field without a NUL yields 256 characters and is never read past
    // its end.
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

bool CommSettings::SetFolderOf(std::array<char, 256>& field, const std::string& fileName) {
    const auto slash = fileName.find_last_of(platform::kPathSeparators);
    // Keeps the trailing separator: "/home/u/fw.bin" gives "/home/u/". A name without a separator
    // stores an empty folder.
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    // A folder of 256 bytes or more is refused, so the field always keeps a terminating NUL.
    if (folder.size() >= field.size()) return false;
    // Zeroing first clears the tail of a longer previous folder.
    field.fill(0);
    std::memcpy(field.data(), folder.data(), folder.size());
    return true;
}

std::string CommSettingsPath() { return platform::SettingsFolder() + "/TQR_MOD.CFG"; }

std::array<uint8_t, kCommSettingsSize> EncodeCommSettings(const CommSettings& s) {
    std::array<uint8_t, kCommSettingsSize> b{};
    PutLe32(&b[0], s.portIndex);
    PutLe32(&b[4], s.baudIndex);
    // The offsets are 0, 4, then three 256-byte fields at 8, 264 and 520, then format at 776 and
    // node at 780; the record ends at 784.
    std::memcpy(&b[8], s.firmwareFolder.data(), 256);
    std::memcpy(&b[264], s.saveConfigFolder.data(), 256);
    std::memcpy(&b[520], s.openConfigFolder.data(), 256);
    PutLe32(&b[776], s.formatCode);
    PutLe32(&b[780], s.lastNode);
    return b;
}

void DecodeCommSettings(const uint8_t* bytes, std::size_t length, CommSettings& s) {
    // Starts from the current values, so bytes past `length` keep them; input longer than 784
    // bytes is cut.
    auto raw = EncodeCommSettings(s);
    std::memcpy(raw.data(), bytes, std::min(length, raw.size()));
    s.portIndex = GetLe32(&raw[0]);
    s.baudIndex = GetLe32(&raw[4]);
    std::memcpy(s.firmwareFolder.data(), &raw[8], 256);
    std::memcpy(s.saveConfigFolder.data(), &raw[264], 256);
    std::memcpy(s.openConfigFolder.data(), &raw[520], 256);
    s.formatCode = GetLe32(&raw[776]);
    s.lastNode = GetLe32(&raw[780]);
}

bool LoadCommSettings(CommSettings& s, const std::string& path, std::string* refused) {
    // Both files go through the bounded reader: a FIFO or a device put in their place
    // (read by every tqrctl command) must neither hang the program nor fill its memory.
    std::string raw, why;
    const ReadFileStatus status =
        ReadFileBounded(path, {kCommSettingsSize, kCommSettingsSize}, raw, why);
    if (status != ReadFileStatus::Ok) {
        // Only these fields get defaults; the three folders keep what they held.
        s.portIndex = 0;
        s.baudIndex = 3;
        s.formatCode = 0;
        s.lastNode = 1;
        s.device.clear();
        if (status == ReadFileStatus::Refused && refused) *refused = why;
        return false;
    }
    DecodeCommSettings(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), s);
    // Cleared before the device file is read, so an old path does not survive a missing device
    // file.
    s.device.clear();
    std::string dev;
    switch (ReadFileBounded(DeviceFilePath(path), {kDeviceFileMaxBytes, kDeviceFileMaxBytes}, dev, why)) {
    case ReadFileStatus::Ok: {
        const std::vector<std::string> lines = SplitTextLines(dev);
        // Only the first line of the device file is used.
        if (!lines.empty()) s.device = lines.front();
        break;
    }
    case ReadFileStatus::CannotOpen: break;  // no file: the port index names the port
    case ReadFileStatus::Refused:
        if (refused) *refused = why;
        break;
    }
    return true;
}

namespace {

// The settings are saved at every Start and at exit, mostly unchanged: a regular file
// that holds these bytes already is left as it is (no rewrite, no wait for the disk).
bool HoldsAlready(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // Only a regular file counts, so a symlink or anything else is always rewritten.
    if (ec || status.type() != std::filesystem::file_type::regular) return false;
    // The size is compared first, so a file of a different length is never read.
    if (std::filesystem::file_size(path, ec) != bytes.size() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string current(bytes.size(), '\0');
    // A short read also gives false, which leads to a rewrite.
    return in.read(current.data(), std::streamsize(current.size())) && current == bytes;
}

bool SaveUnlessHeld(const std::string& path, std::string_view bytes, std::string& error) {
    return HoldsAlready(path, bytes) || SaveFileSafely(path, bytes, error);
}

}  // namespace

bool SaveCommSettings(const CommSettings& s, const std::string& path) {
    std::error_code ec;
    // Errors here are ignored; a folder that could not be made shows up as a failed save.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const auto raw = EncodeCommSettings(s);
    std::string error;
    if (!SaveUnlessHeld(path, {reinterpret_cast<const char*>(raw.data()), raw.size()}, error)) return false;
    const std::string devPath = DeviceFilePath(path);
    if (s.device.empty()) {
        // Removing the file keeps a stale path from overriding the port index on the next load.
        std::remove(devPath.c_str());
        return true;
    }
    return SaveUnlessHeld(devPath, s.device + "\n", error);
}

CommSettings& Settings() {
    // Built on the first call; every caller shares this one instance.
    static CommSettings settings;
    return settings;
}

std::string PortListLine(const PortInfo& info) {
    return info.device + (info.inUse ? ": In Use" : ": Available");
}
