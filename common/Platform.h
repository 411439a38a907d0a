#pragma once
// The few services of the operating system that the core needs beyond the C++ standard
// library, in one place. PlatformPosix.cpp serves Linux (and any POSIX system),
// PlatformWin32.cpp serves Windows; the build takes the one that fits (files ending in
// Posix.cpp or Win32.cpp are built on that system only). The serial port (Serial*.cpp),
// the clock (Clock*.cpp) and the safe file saves (SafeFile*.cpp) have their own forms.
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// Characters that end a folder in a path ('/'; '\' and '/' on Windows).
extern const char* const kPathSeparators;

// The per-user folder of application data: $XDG_DATA_HOME (default ~/.local/share);
// %LOCALAPPDATA% on Windows.
std::string UserDataFolder();
// The tool's folder in it, where every settings file lives: UserDataFolder()/DALK.
std::string SettingsFolder();

// The serial device a port index of the settings record stands for, and back: index n
// is /dev/ttyS<n> (COM<n+1> on Windows). nullopt for a device no index stands for.
std::string PortIndexDevice(int index);
std::optional<int> DevicePortIndex(const std::string& device);

// Local calendar time of `t`; false when the system cannot tell it.
bool LocalTime(std::time_t t, std::tm& out);

// The system's text for an error code of the operating system (errno; GetLastError()
// on Windows).
std::string SystemErrorText(unsigned long errorCode);

// A file created only if nothing of that name exists (another station may reserve the
// same name at the same moment). Exists is no failure; Failed says why in `error`.
enum class CreateNewResult { Created, Exists, Failed };
CreateNewResult CreateNewFile(const std::string& path, std::string& error);

// Appends `record` in one write, flushed to the disk, under an exclusive lock, so that
// records of several stations sharing the file are never cut or mixed. Nothing is
// written when the file cannot be opened (CannotOpen) or another holder has the lock
// (Locked); Failed is a write that did not complete. `error` says why.
enum class AppendResult { Done, CannotOpen, Locked, Failed };
AppendResult AppendLocked(const std::string& path, const std::string& record, std::string& error);

// True when the file is missing or may not be written by this user (read-only for
// everybody counts, for root too).
bool WriteProtected(const std::string& path);

// The host's name and its first IPv4 address; each is left as it was when unknown.
void ReadHostIdentity(std::string& hostName, std::string& hostAddress);

// Standard output goes to a terminal (progress bars redraw their line there).
bool StdoutIsTerminal();

// Hands a PDF file to the system's printing (lp with the job title; the program
// associated with PDF files on Windows). False with the reason when it was refused.
bool PrintPdf(const std::string& path, const std::string& title, std::string& error);

}  // namespace platform
