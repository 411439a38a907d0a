#pragma once
// Bus backup and restore: every drive on a bus saved, with its identity, into one folder,
// and later put back on the drive it came from.
//
// A backup finds the drives (the network scan at the current bit rate, over the whole
// range or the nodes asked for), connects to each one (its identity as the main window
// reads it), reads its configuration (as Get from Drive and a configuration file save)
// and, on indexing firmware, its commands structure. A drive's files are written only
// when everything of it was read, each through the safe save; the manifest, which lists
// every drive, its files and their SHA-256, is written last, so a backup killed part-way
// never has a manifest that lists a file that is not whole.
//
// A restore checks the whole backup first (the manifest and every file through the
// bounded reader, each file's SHA-256, each configuration file's format and values):
// a bad backup is refused before the first exchange. Then, drive by drive: connect,
// compare the identity (another serial number or firmware family refuses the drive
// unless forced), compare the drive with its file, and only when they differ send the
// file, store and reset (Send Cfg), then compare again. One drive's failure never stops
// the others.
//
// Both run on the program's link and report progress over drives and objects; the
// tool's own object cache and commands structure are left as they were found.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/OperationProgress.h"

constexpr const char* kBackupManifestName = "manifest.json";
constexpr const char* kBackupFormatName = "tqr-bus-backup";
constexpr int kBackupFormatVersion = 1;
// A manifest of 127 drives is about 60 kB.
constexpr std::size_t kBackupManifestMaxBytes = 256 * 1024;
constexpr std::size_t kBackupManifestMaxLineChars = 1024;

// "1-10,15": node numbers 1..127, ascending and without repeats in the result. Nothing,
// with the reason in `error`, for anything else (empty items, reversed ranges, 0, 128).
std::optional<std::vector<int>> ParseNodeList(const std::string& text, std::string& error);

// Who a drive says it is. `serial` is empty for a drive without a serial number.
struct BusDriveIdentity {
    std::string systemCode;
    std::string firmware;
    std::string serial;
};
// "VJ4012-A, DLKFW 000 V03.10.02, serial 00012345".
std::string IdentityText(const BusDriveIdentity& id);
// The firmware family: the customization group and number of a firmware text ("000",
// "002"); a firmware update within the family keeps them.
std::string FirmwareFamily(const std::string& firmwareText);

enum class BusDriveOutcome {
    Saved,      // backup: the drive's files are in the folder
    Failed,     // something could not be read, written, sent or stored (see reason)
    Lost,       // the drive stopped answering part-way
    Unchanged,  // restore: the drive already holds its backup
    Different,  // restore, dry run: the drive differs from its backup (would be restored)
    Restored,   // restore: sent, stored, reset, and found equal afterwards
    Refused,    // restore: the identity differs (see reason), nothing was sent
    Cancelled,  // the operator cancelled before this drive was done
};
const char* OutcomeName(BusDriveOutcome outcome);  // "saved", "failed", ...
// True for the outcomes that make the whole run fail (exit status 1).
bool OutcomeIsFailure(BusDriveOutcome outcome);

struct BackupFile {
    std::string kind;  // "config" or "struct"
    std::string name;  // file name inside the folder
    std::string sha256;
};

struct BusDriveResult {
    int node = 0;
    BusDriveIdentity identity;  // as found on the drive (restore: as the drive says now)
    BusDriveOutcome outcome = BusDriveOutcome::Failed;
    std::string reason;                // why it failed, was refused or lost
    std::vector<BackupFile> files;     // backup: written; restore: the backup's files
    std::vector<std::string> details;  // restore: the differences found
};

struct BusRunReport {
    bool refused = false;   // bad usage or a bad backup: nothing was sent (exit 2)
    std::string error;      // why it was refused, or why the manifest could not be written
    bool manifestWritten = false;
    std::string manifestPath;
    std::vector<BusDriveResult> drives;
    bool cancelled = false;
    bool AnyFailure() const;  // a drive with a failing outcome, or a manifest not written
};

struct BackupOptions {
    std::vector<int> nodes;  // empty: scan the whole range at the current bit rate
    bool replace = false;    // a folder that already holds a manifest is refused unless set
    uint32_t bitRate = 0;    // the bit rate of the bus, noted in the manifest
    OperationProgress progress;
};

// Backs up the drives into `folder` (created when missing). When no drive answers,
// no manifest is written and `error` says so.
BusRunReport BackupBus(const std::string& folder, const BackupOptions& options);

// True when `folder` already holds a backup manifest.
bool FolderHoldsBackup(const std::string& folder);

// One drive of a checked backup.
struct BackupEntry {
    int node = 0;
    BusDriveIdentity identity;
    bool saved = false;        // false: the backup failed for this drive (see reason)
    std::string reason;
    std::vector<BackupFile> files;
    std::string configText;    // the verified contents of the configuration file
};
struct CheckedBackup {
    std::vector<BackupEntry> drives;
};

// Reads and checks a backup whole: the manifest and every listed file (bounded reader,
// SHA-256, configuration format and values). Nothing, with the reason in `error`.
std::optional<CheckedBackup> ReadBackup(const std::string& folder, std::string& error);
// Why the nodes asked for cannot be restored from this backup (one is not in it), or empty.
std::string MissingNodesText(const CheckedBackup& backup, const std::vector<int>& nodes, const std::string& folder);

struct RestoreOptions {
    std::vector<int> nodes;  // empty: every drive of the backup
    bool dryRun = false;     // only compare and report
    bool force = false;      // restore a drive whose identity differs
    // Where the result files of the compares and sends go; empty: beside ResultFilePath().
    std::string resultFolder;
    // The fixed waits of a send (store, reset); tests shorten them. Empty: really wait.
    std::function<void(int ms)> wait;
    OperationProgress progress;
};

BusRunReport RestoreBus(const std::string& folder, const RestoreOptions& options);
