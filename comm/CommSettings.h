#pragma once
// The persisted communication settings: port, bit rate, character format, last node
// and three remembered folders, kept as one 784-byte little-endian record.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kCommSettingsSize = 784;
constexpr int kBaudTableSize = 5;
extern const uint32_t kBaudTable[kBaudTableSize];  // 9600, 19200, 38400, 57600, 115200
constexpr int kInterCharTimeoutMs = 100;           // the same for every bit rate

struct CommSettings {
    int32_t portIndex = 0;  // 0 = first port; see device below
    int32_t baudIndex = 3;  // 57600
    std::array<char, 256> firmwareFolder{};
    std::array<char, 256> saveConfigFolder{};
    std::array<char, 256> openConfigFolder{};
    int32_t formatCode = 0;  // 8N1
    int32_t lastNode = 1;

    // The serial device path. The record's port index n stands for /dev/ttyS<n> (COM<n+1>
    // on Windows); any other device (USB adapters, by-id names, ptys) is kept in a small
    // file beside it.
    std::string device;

    uint32_t BaudRate() const;  // from the baud table; 57600 for an index outside it
    std::string DevicePath() const;
    void SetDevice(const std::string& path);

    static std::string Folder(const std::array<char, 256>& field);
    // Keeps the folder part of a chosen file name (with its trailing '/'). False when
    // the folder does not fit the 256-byte field; the field is then left unchanged.
    static bool SetFolderOf(std::array<char, 256>& field, const std::string& fileName);
};

// The link settings record in the settings folder (platform::SettingsFolder()).
std::string CommSettingsPath();  // .../DALK/TQR_MOD.CFG

std::array<uint8_t, kCommSettingsSize> EncodeCommSettings(const CommSettings& s);
// Overlays up to 784 bytes onto the record (a shorter file leaves the rest as it was).
void DecodeCommSettings(const uint8_t* bytes, std::size_t length, CommSettings& s);

// A missing or unreadable file sets port 0, baud index 3, format 0 and node 1 and keeps
// the rest. Returns false in that case. A record or device file that is not a regular file or is too large is refused (the
// record as for a missing file, the device as if none was saved) with the reason in
// `refused`, when given.
bool LoadCommSettings(CommSettings& s, const std::string& path = CommSettingsPath(), std::string* refused = nullptr);
// Creates the folder, writes a temporary file and renames it over the old one, so a
// crash never leaves a truncated record. False when it could not be written.
bool SaveCommSettings(const CommSettings& s, const std::string& path = CommSettingsPath());

// The program's settings record.
CommSettings& Settings();

// Serial devices present on this machine.
struct PortInfo {
    std::string device;
    bool exists = false;
    bool inUse = false;
};
// Opens the device exclusively: available when that works, in use when it is busy or
// locked (also by this program), absent otherwise.
PortInfo ProbeComPort(const std::string& device);
// ttyS ports with a UART behind them, ttyUSB, ttyACM, ttyAMA and /dev/serial/by-id; on
// Windows the ports COM1 to COM256 that exist. The serial port's own files hold both.
std::vector<PortInfo> ListSerialPorts();
// "In Use" / "Available" line as the port list shows it.
std::string PortListLine(const PortInfo& info);
