#pragma once
// Configuration files (.cfg): the watch list, every object's value, selected flag and
// alias, and the commands structure, as text lines. Written with CR LF; read with LF
// and an optional CR.
#include <array>
#include <cstddef>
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
    std::string floatText;  // the float field as written
    int line = 0;           // line number in the file, from 1
};

struct ConfigCommandsHeader {
    int32_t NumCmds = 0, PtrCmd = 0, WorkMode = 0, AnMinSpeed = 0, AnMaxSpeed = 0, EgMaxSpeed = 0;
};

struct ConfigCommandLine {
    uint16_t cmd = 0;
    int32_t par0 = 0;
    uint16_t accel = 0;
    uint16_t decel = 0;
    int32_t vel = 0;
    uint16_t parVar = 0;
    int line = 0;
};

// A whole file, parsed and checked before anything is applied.
struct ConfigurationFile {
    std::vector<int32_t> watch;  // register indices of the watch section, in order
    std::vector<ConfigObjectLine> objects;
    bool hasCommands = false;    // a "STRUCT_CMD" line and its header line were found
    ConfigCommandsHeader header;
    int headerLine = 0;
    std::vector<ConfigCommandLine> commands;  // at most 16
};

enum class ConfigFileStatus {
    Ok,
    OpenFailed,     // missing, unreadable, locked, or not a file that may be read (see why)
    NotRecognized,  // no magic line, or a line that is not in the file's format
    BadValue,       // a value that does not fit its field, object or the drive's rules
    WriteFailed,    // could not be created or completely written
};

// Message texts the windows show ("System Message", error icon). Where a file is refused,
// the reason (naming the line) goes on a line of its own after the message.
constexpr const char* kConfigSaveError = "Error Saving Configuration File!";
constexpr const char* kConfigLoadError = "Error Loading Configuration File!";
constexpr const char* kConfigNotRecognized = "Not Recognized Configuration File!";
constexpr const char* kConfigBadValue = "Invalid Value in Configuration File!";

// What a configuration or commands-structure file may be: a regular file of at most
// 1 MiB with lines of at most 1,024 characters (a saved file has about 20 kB, lines
// under 130 characters).
constexpr std::size_t kConfigFileMaxBytes = 1 << 20;
constexpr std::size_t kConfigFileMaxLineChars = 1024;

// How long to wait between open attempts; tests replace it.
using RetryWait = std::function<void(int ms)>;
void DefaultRetryWait(int ms);

// Parses the text of a file. Blank lines are ignored; every other line must be in the
// file's format (NotRecognized), and every number must fit its field (BadValue):
// 32 bits for object values, 16 bits for NumCmds, PtrCmd, WorkMode, Cmd, Accel, Decel
// and ParVar (ParVar also as its sign-extended 32-bit form), 32 bits for the others.
// `why`, when given, names the line.
ConfigFileStatus ParseConfigurationText(const std::string& text, ConfigurationFile& out, std::string* why = nullptr);
// Reads a file, trying to open it up to 31 times, 100 ms apart. Anything but a regular
// file within the limits above is refused at once (OpenFailed, with the reason).
ConfigFileStatus ReadConfigurationFile(const std::string& path, ConfigurationFile& out,
                                       const RetryWait& wait = DefaultRetryWait, std::string* why = nullptr);

// The header and command lines of a commands-structure section, as both configuration
// files and tqrctl's commands-structure files hold them. NotRecognized or BadValue with
// the reason (without the line number) in `why`.
ConfigFileStatus ParseConfigHeaderLine(const std::string& line, ConfigCommandsHeader& header, std::string& why);
ConfigFileStatus ParseConfigCommandLine(const std::string& line, ConfigCommandLine& command, std::string& why);

// The values a parsed file would give the drive, checked as strictly as typed ones:
// each object line of a writable row of the active table must fit the row (one
// register: -32768 to 65535; a float: finite), and, with `commandsForDrive`, the
// commands-structure header must follow the window's rules (CommandsHeaderWriteProblem).
// Ok, or BadValue with `why` naming the line.
ConfigFileStatus CheckConfigurationValues(const ConfigurationFile& file, bool commandsForDrive,
                                          std::string* why = nullptr);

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

// Writes the file safely (SaveFileSafely): a failed save never leaves a truncated file,
// and only a regular file is replaced. Ok, or WriteFailed with the reason in `why`.
ConfigFileStatus SaveConfiguration(const std::string& path, const std::vector<int32_t>& watchIndices,
                                   const ConfigOmissions& omit = {}, std::string* why = nullptr);

// Reads the file and, only when it is recognized and its object values fit their rows
// (CheckConfigurationValues), replaces the cache and the aliases, updates the commands
// structure and returns the watch list: the register indices of the watch section that
// the active dictionary holds, at most 256. The caller rebuilds its watch list from
// them.
ConfigFileStatus LoadConfiguration(const std::string& path, std::vector<int32_t>& watchIndices,
                                   const RetryWait& wait = DefaultRetryWait, std::string* why = nullptr);

// Applies a parsed file to the cache, aliases and commands structure (as loading does).
void ApplyConfiguration(const ConfigurationFile& file);
// Copies the file's commands-structure section into the record.
void ApplyConfigCommands(const ConfigurationFile& file);
// One header or command line into a record or entry (fields with the entry's widths).
struct CommandsStructureRecord;
struct CommandEntry;
void ApplyCommandsHeader(const ConfigCommandsHeader& header, CommandsStructureRecord& record);
void ApplyCommandLine(const ConfigCommandLine& command, CommandEntry& entry);
