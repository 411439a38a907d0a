#include "comm/CommSettings.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "comm/SafeFile.h"

const uint32_t kBaudTable[kBaudTableSize] = {9600, 19200, 38400, 57600, 115200};

namespace {

constexpr const char* kDeviceFileName = "TQR_MOD.DEV";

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

std::string DeviceFilePath(const std::string& settingsPath) {
    return (std::filesystem::path(settingsPath).parent_path() / kDeviceFileName).string();
}

}  // namespace

uint32_t CommSettings::BaudRate() const {
    return (baudIndex >= 0 && baudIndex < kBaudTableSize) ? kBaudTable[baudIndex] : 57600;
}

std::string CommSettings::DevicePath() const {
    if (!device.empty()) return device;
    return "/dev/ttyS" + std::to_string(std::max(0, portIndex));
}

void CommSettings::SetDevice(const std::string& path) {
    static const std::regex ttyS(R"(/dev/ttyS(\d{1,3}))");
    std::smatch m;
    if (std::regex_match(path, m, ttyS) && std::stoi(m[1]) < 256) {
        portIndex = std::stoi(m[1]);
        device.clear();
    } else {
        device = path;
    }
}

std::string CommSettings::Folder(const std::array<char, 256>& field) {
    return std::string(field.data(), strnlen(field.data(), field.size()));
}

bool CommSettings::SetFolderOf(std::array<char, 256>& field, const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
    if (folder.size() >= field.size()) return false;
    field.fill(0);
    std::memcpy(field.data(), folder.data(), folder.size());
    return true;
}

std::string CommSettingsFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.local/share";
    }
    return base + "/DALK";
}

std::string CommSettingsPath() { return CommSettingsFolder() + "/TQR_MOD.CFG"; }

std::array<uint8_t, kCommSettingsSize> EncodeCommSettings(const CommSettings& s) {
    std::array<uint8_t, kCommSettingsSize> b{};
    PutLe32(&b[0], s.portIndex);
    PutLe32(&b[4], s.baudIndex);
    std::memcpy(&b[8], s.firmwareFolder.data(), 256);
    std::memcpy(&b[264], s.saveConfigFolder.data(), 256);
    std::memcpy(&b[520], s.openConfigFolder.data(), 256);
    PutLe32(&b[776], s.formatCode);
    PutLe32(&b[780], s.lastNode);
    return b;
}

void DecodeCommSettings(const uint8_t* bytes, std::size_t length, CommSettings& s) {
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

bool LoadCommSettings(CommSettings& s, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        s.portIndex = 0;
        s.baudIndex = 3;
        s.formatCode = 0;
        s.lastNode = 1;
        s.device.clear();
        return false;
    }
    std::array<uint8_t, kCommSettingsSize> raw{};
    in.read(reinterpret_cast<char*>(raw.data()), raw.size());
    DecodeCommSettings(raw.data(), std::size_t(in.gcount()), s);
    std::ifstream dev(DeviceFilePath(path));
    std::string line;
    s.device.clear();
    if (dev && std::getline(dev, line) && !line.empty()) s.device = line;
    return true;
}

bool SaveCommSettings(const CommSettings& s, const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const auto raw = EncodeCommSettings(s);
    std::string error;
    if (!SaveFileSafely(path, {reinterpret_cast<const char*>(raw.data()), raw.size()}, error)) return false;
    const std::string devPath = DeviceFilePath(path);
    if (s.device.empty()) {
        std::remove(devPath.c_str());
        return true;
    }
    const std::string text = s.device + "\n";
    return SaveFileSafely(devPath, text, error);
}

CommSettings& Settings() {
    static CommSettings settings;
    return settings;
}

PortInfo ProbeComPort(const std::string& device) {
    PortInfo info{device, false, false};
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        info.exists = (errno == EBUSY || errno == EACCES || errno == EPERM);
        info.inUse = info.exists;
        return info;
    }
    info.exists = true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) info.inUse = true;
    ::close(fd);
    return info;
}

namespace {

// A ttyS node exists for every possible UART; only those with a port behind it count.
bool HasUart(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY || errno == EACCES;
    serial_struct ss{};
    const bool ok = ::ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type != PORT_UNKNOWN;
    ::close(fd);
    return ok;
}

}  // namespace

std::vector<PortInfo> ListSerialPorts() {
    namespace fs = std::filesystem;
    std::vector<std::string> devices;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 || name.rfind("ttyAMA", 0) == 0 ||
            (name.rfind("ttyS", 0) == 0 && HasUart(e.path().string()))) {
            devices.push_back(e.path().string());
        }
    }
    for (const auto& e : fs::directory_iterator("/dev/serial/by-id", ec)) devices.push_back(e.path().string());
    std::sort(devices.begin(), devices.end(), [](const std::string& a, const std::string& b) {
        // Natural order: ttyS2 before ttyS10.
        auto split = [](const std::string& s) {
            auto p = s.find_last_not_of("0123456789");
            const std::string digits = s.substr(p + 1);
            return std::pair(s.substr(0, p + 1), digits.empty() ? -1 : std::stoi(digits));
        };
        return split(a) < split(b);
    });
    std::vector<PortInfo> out;
    for (const auto& d : devices) {
        PortInfo p = ProbeComPort(d);
        if (p.exists) out.push_back(p);
    }
    return out;
}

std::string PortListLine(const PortInfo& info) {
    return info.device + (info.inUse ? ": In Use" : ": Available");
}
