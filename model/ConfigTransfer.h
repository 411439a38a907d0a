#pragma once
// Sending a configuration file to the connected drive and comparing a drive with a
// file, without touching the tool's own cache. Both return what happened: the lines
// written to the result file and the messages to show, in order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"
#include "model/UserMessage.h"

struct TransferOptions {
    uint8_t node = 1;
    // The text of the main window's "DRIVE Version:" field; its first three characters
    // choose the advice of the indexing warning.
    std::string systemCode;
    // Where the result file goes; empty = ResultFilePath().
    std::string resultPath;
    // The fixed waits after the stores and the reset (2 s, 2 s, 5 s); tests shorten them.
    // Empty: really wait. The same for the open retries.
    std::function<void(int ms)> wait;
    // Waits between attempts to open the configuration file.
    std::function<void(int ms)> openRetryWait;
    // Progress per object; Cancel stops at the next object (nothing is stored then).
    OperationProgress progress;
};

struct TransferReport {
    bool started = false;    // false: one of the start-up failures ended it (see messages)
    bool fileRefused = false;  // ...because of the configuration file: missing, not usable, bad
    bool failed = false;     // send: something was not written or stored
    bool different = false;  // compare: a difference or an unreadable object
    bool warning = false;    // send: the drive's indexing cycle is not enabled
    bool stored = false;     // send: the parameters were stored and the drive reset
    OperationEnd end = OperationEnd::Completed;
    std::vector<std::string> resultLines;  // also in the result file, CR LF ended
    std::vector<UserMessage> messages;     // to show in order, the final one last
    std::string resultPath;
    bool openResultFile = false;  // open the result file for the user (something went wrong)
};

// $XDG_DATA_HOME/DALK/TQR_RESULT_CFG.TXT (default ~/.local/share/DALK/...).
std::string ResultFilePath();

// The drive objects of the file that are not read-only are written, the commands
// structure is sent to indexing firmware, then the parameters are stored and the drive
// is reset. The file is checked completely before anything is sent: its format, and
// every value it would give the drive (CheckConfigurationValues); a bad one refuses the
// whole file, naming the line. The commands structure is the drive's own, read first,
// with the file's fields over it, so the fields a file does not carry (the analog
// scales) keep the drive's values. When a write failed, or the send was cancelled or
// lost the drive, nothing is stored and the drive is not reset: a half-written
// configuration must not become permanent.
TransferReport SendConfigurationFile(const std::string& path, const TransferOptions& options);
// The configurable objects of the file and, for indexing firmware, the commands
// structure are read back and compared. Values are compared as they are: the window's
// rules for writing a commands structure do not apply.
TransferReport CompareConfigurationFile(const std::string& path, const TransferOptions& options);
