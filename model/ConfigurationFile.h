#pragma once
// Configuration files (.cfg): the watch list, every object's value, selected flag and
// alias, and the commands structure, as text lines. Written with CR LF; read with LF
// and an optional CR.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char* kConfigMagicLine = "TQR MODBUS MON";
constexpr const char* kConfigObjectsLine = "DRV_OBJ";
constexpr const char* kConfigCommandsLine = "STRUCT_CMD";
constexpr int kMaxWatchLines = 256;
constexpr int kConfigOpenAttempts = 31;    // a file locked by another program gets ~3 s
constexpr int kConfigOpenRetryMs = 100;

struct ConfigObjectLine {
    int32_t index = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    uint8_t selected = 1;  // taken as 1 when the line has no flag
    std::string alias;
};

struct ConfigCommandLine {
    uint16_t cmd = 0;
    int32_t par0 = 0;
    uint16_t accel = 0;
    uint16_t decel = 0;
    int32_t vel = 0;
    uint16_t parVar = 0;
};

// A whole file, parsed and checked before anything is applied.
struct ConfigurationFile {
    std::vector<int32_t> watch;  // register indices of the watch section, in order
    std::vector<ConfigObjectLine> objects;
    bool hasCommands = false;    // a "STRUCT_CMD" line and its header line were found
    int32_t NumCmds = 0, PtrCmd = 0, WorkMode = 0, AnMinSpeed = 0, AnMaxSpeed = 0, EgMaxSpeed = 0;
    std::vector<ConfigCommandLine> commands;  // at most 16
};

enum class ConfigFileStatus {
    Ok,
    OpenFailed,     // missing, unreadable or locked
    NotRecognized,  // no magic line, or a line that is not in the file's format
    WriteFailed,    // could not be created or completely written
};

// Message texts the windows show ("System Message", error icon).
constexpr const char* kConfigSaveError = "Error Saving Configuration File!";
constexpr const char* kConfigLoadError = "Error Loading Configuration File!";
constexpr const char* kConfigNotRecognized = "Not Recognized Configuration File!";

// How long to wait between open attempts; tests replace it.
using RetryWait = std::function<void(int ms)>;
void DefaultRetryWait(int ms);

// Parses the text of a file. Blank lines are ignored; every other line must be in the
// file's format, or the file is not recognized.
ConfigFileStatus ParseConfigurationText(const std::string& text, ConfigurationFile& out);
// Reads a file, trying to open it up to 31 times, 100 ms apart.
ConfigFileStatus ReadConfigurationFile(const std::string& path, ConfigurationFile& out,
                                       const RetryWait& wait = DefaultRetryWait);

// "%f" with as many more decimals as the float needs to read back bit-exact. Common
// values keep exactly the six decimals older readers expect.
std::string FormatConfigFloat(float value);

// What a save leaves out because the drive did not give it: rows of the active
// dictionary and the commands structure. The file then has no line for them (rather
// than a made-up 0), so sending it leaves them as the drive has them.
struct ConfigOmissions {
    std::vector<int> rows;
    bool commands = false;
};

// The file text for the active dictionary, the value cache, the aliases and the
// commands structure, with the given watch list (register indices).
std::string FormatConfiguration(const std::vector<int32_t>& watchIndices, const ConfigOmissions& omit = {});

// Writes the file through a temporary file renamed over the target, so a failed save
// never leaves a truncated file. Ok or WriteFailed.
ConfigFileStatus SaveConfiguration(const std::string& path, const std::vector<int32_t>& watchIndices,
                                   const ConfigOmissions& omit = {});

// Reads the file and, only when it is recognized, replaces the cache and the aliases,
// updates the commands structure and returns the watch list: the register indices of
// the watch section that the active dictionary holds, at most 256. The caller rebuilds
// its watch list from them.
ConfigFileStatus LoadConfiguration(const std::string& path, std::vector<int32_t>& watchIndices,
                                   const RetryWait& wait = DefaultRetryWait);

// Applies a parsed file to the cache, aliases and commands structure (as loading does).
void ApplyConfiguration(const ConfigurationFile& file);
// Copies the file's commands-structure section into the record.
void ApplyConfigCommands(const ConfigurationFile& file);
