/*
 * Saves and restores the configuration of every drive on the bus. BackupBus scans the bus, or only
 * the listed nodes, and connects to each drive in turn. It reads each drive's objects, and also
 * its commands structure when the firmware uses indexing, then writes a .cfg file and possibly a
 * .struct file per drive, and finally a JSON manifest holding each file's SHA-256. ReadBackup
 * checks that manifest strictly and hashes and parses every file it lists. RestoreBus copies the
 * checked texts into a private temporary folder, then for each drive compares the identity,
 * compares the configuration, sends it, and reads it back. ToolStateKeeper puts the tool's global
 * drive state back after either run, and DriveProgress divides one progress bar into kDriveSteps
 * units per drive.
 */
#include "config/BusBackup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/SafeFile.h"
#include "common/Sha256.h"
#include "common/Text.h"
#include "config/BusScan.h"
#include "config/IndexTable.h"
#include "config/ObjectsConfig.h"
#include "drive/Registers.h"
#include "model/CommandsStructure.h"
#include "model/ConfigTransfer.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Each drive's span is divided into phases. A backup uses 0–100 to connect, 100–900 to read
// objects and 900–1000 for the structure. A restore uses 0–100 to connect, 100–400 to compare,
// 400–700 to send and 700–1000 to check.
constexpr int kDriveSteps = 1000;  // progress units per drive: its objects share them
// This is the limit for the manifest's short texts, such as identity fields, outcome, file kind,
// name and digest. The error message in Text spells the limit out as 64.
constexpr std::size_t kMaxTextField = 64;
// This is the longest file name that a manifest may list.
constexpr std::size_t kMaxFileName = 100;

// The tool's own state that connecting to and reading other drives changes: put back
// whatever way the run ends, so the windows keep what the technician had.
class ToolStateKeeper {
public:
    // The snapshot is taken when the object is built. BackupBus and RestoreBus build it only after
    // their folder and file checks, so a run refused early never touches this state.
    ToolStateKeeper()
        : cache_(ObjectValueCache),
          commands_(CommandsStructure),
          commandsBackup_(CommandsStructureBackup),
          firmware_(FirmwareVersion),
          connected_(Connected),
          legacy_(LegacyDictionary()),
          node_(Link().nodeId) {}
    // This runs on every return from BackupBus or RestoreBus once the keeper exists. The
    // dictionary choice, cache, structures, firmware record, connection flag and node all go back
    // to their values from before the run.
    ~ToolStateKeeper() {
        SelectDictionary(legacy_);
        ObjectValueCache = cache_;
        CommandsStructure = commands_;
        CommandsStructureBackup = commandsBackup_;
        FirmwareVersion = firmware_;
        Connected = connected_;
        Link().nodeId = node_;
        ForgetDriveValues();  // the values read belong to other drives
    }
    ToolStateKeeper(const ToolStateKeeper&) = delete;
    ToolStateKeeper& operator=(const ToolStateKeeper&) = delete;

private:
    // This is a full copy of the value cache, so putting it back is a single array assignment.
    std::array<ObjectCacheEntry, kObjectValueCacheSize> cache_;
    CommandsStructureRecord commands_;
    CommandsStructureRecord commandsBackup_;
    FirmwareVersionRecord firmware_;
    uint8_t connected_;
    bool legacy_;
    int32_t node_;
};

// A drive's progress for one of its phases, from `from` to `to` of kDriveSteps.
using PhaseProgress = std::function<OperationProgress(int from, int to)>;

// The outer progress over drives: drive i of n owns kDriveSteps units, which its own
// steps (objects) share. Cancelling is remembered.
class DriveProgress {
public:
    // The drive count is raised to at least 1 so that the outer total, drives_ * kDriveSteps,
    // stays positive even when no drive was found.
    DriveProgress(const OperationProgress& outer, int drives) : outer_(outer), drives_(std::max(drives, 1)) {}

    // The drive's part from `from` to `to` (in kDriveSteps units) for one of its phases.
    OperationProgress For(int index, int node, int from = 0, int to = kDriveSteps) {
        OperationProgress p;
        p.report = [this, index, node, from, to](int done, int total, const std::string& what) {
            // Take drive index 2, phase 100–900, and 3 of 8 objects done: part is 3*800/8 = 300,
            // so the bar stands at 2000 + 100 + 300 = 2400 of drives*1000. The 64-bit product
            // avoids overflow. A total of 0 gives a part of 0.
            const int part = total > 0 ? int(int64_t(std::clamp(done, 0, total)) * (to - from) / total) : 0;
            // This produces labels such as "Drive 3 of 5 (node 12): what". The suffix is omitted
            // when the inner step gives no text.
            return Step(index * kDriveSteps + from + part, Label(index, node) + (what.empty() ? "" : ": " + what));
        };
        return p;
    }
    PhaseProgress Phases(int index, int node) {
        // The drive index and node are bound here, so DriveBackup and DriveRestore only have to
        // name their own phase ranges.
        return [this, index, node](int from, int to) { return For(index, node, from, to); };
    }
    // This puts the bar at the start of the drive's span. It returns false once the user has
    // cancelled, and the callers then mark this drive and every later one as cancelled.
    bool Start(int index, int node, const std::string& what) {
        return Step(index * kDriveSteps, Label(index, node) + ": " + what);
    }
    bool Cancelled() const { return cancelled_; }

private:
    std::string Label(int index, int node) const {
        return "Drive " + std::to_string(index + 1) + " of " + std::to_string(drives_) + " (node " +
               std::to_string(node) + ")";
    }
    bool Step(int done, const std::string& what) {
        // After one refusal the outer progress is not called again. Every later step, from any
        // phase, returns false.
        if (cancelled_) return false;
        if (!outer_.Step(done, drives_ * kDriveSteps, what)) cancelled_ = true;
        return !cancelled_;
    }

    const OperationProgress& outer_;
    int drives_;
    bool cancelled_ = false;
};

// Trailing spaces are trimmed from the system code and firmware. A serial number or system code
// equal to kUnknownText becomes empty, so "unknown" is never compared as if it were a real
// identity.
BusDriveIdentity IdentityOf(const ConnectionResult& c) {
    BusDriveIdentity id;
    id.systemCode = TrimEnd(c.fields.systemCode.value_or(""), " ");
    id.firmware = TrimEnd(c.fields.firmwareVersion.value_or(""), " ");
    const std::string serial = c.fields.serialNumber.value_or(kUnknownText);
    if (serial != kUnknownText) id.serial = serial;
    if (id.systemCode == kUnknownText) id.systemCode.clear();
    return id;
}

std::string NodeText(int node) {
    char buf[16];
    // The node number is zero-padded to three digits: node 5 becomes "node005".
    std::snprintf(buf, sizeof buf, "node%03d", node);
    return buf;
}

// "node005-SN00012345", "node005-noserial": the names say node and serial.
std::string FileStem(int node, const BusDriveIdentity& id) {
    std::string serial;
    // Only letters and digits of the serial number are kept, so it can never add a path separator
    // to the file name. For example, "0001-2345H" becomes "00012345H" and then, with the trailing
    // H removed, "00012345".
    for (char c : id.serial)
        if (std::isalnum(static_cast<unsigned char>(c))) serial += c;
    if (serial.size() > 1 && serial.back() == 'H') serial.pop_back();  // the hexadecimal mark
    return NodeText(node) + (serial.empty() ? "-noserial" : "-SN" + serial);
}

// The drive went silent (or the port went away), rather than refusing or garbling.
bool LinkGone() {
    const LinkState& link = Link();
    return LinkSeemsDead(link) || link.lastFailure == LinkFailure::NoAnswer || link.lastFailure == LinkFailure::PortLost;
}

std::string LostReason(const std::string& reason) {
    // When the link seems dead, the reason is replaced by the lost-link text. Otherwise the last
    // failure is appended to the given reason in parentheses.
    if (LinkSeemsDead(Link())) return LinkLostText(Link(), SerialPort());
    return reason + " (" + LinkFailureText(Link()) + ")";
}

// The drives of the bus: a scan of the whole range, or of each run of listed nodes.
std::vector<int> FindDrives(const std::vector<int>& nodes, const OperationProgress& progress, bool& cancelled) {
    std::vector<std::pair<int, int>> runs;
    // An empty list means the whole node range in a single run.
    if (nodes.empty()) runs.push_back({kMinNodeId, kMaxNodeId});
    for (int n : nodes) {
        // A node one past the end of the current run extends that run. The list {1,2,3,7} becomes
        // the runs 1–3 and 7–7, with a total of 4 nodes.
        if (!runs.empty() && runs.back().second == n - 1) runs.back().second = n;
        else runs.push_back({n, n});
    }
    int total = 0;
    for (const auto& [first, last] : runs) total += last - first + 1;
    std::vector<int> found;
    int before = 0;
    for (const auto& [first, last] : runs) {
        BusScan scan(Engine(), Settings());
        // The nodes of earlier runs are added to the count, so the bar runs over all listed nodes
        // together. A cancel aborts the scan, but the drives found so far are still collected
        // before the loop ends.
        scan.probed = [&](int done, int) {
            if (!progress.Step(before + done, total, "Scanning the bus")) {
                cancelled = true;
                scan.Abort();
            }
        };
        // The scan does not stop at the first answer, so every drive in the range is found. It
        // probes at the current rate only.
        scan.Run({.firstNode = first, .lastNode = last, .stopAtFirst = false, .currentRateOnly = true});
        for (const ScanResult& r : scan.Results()) found.push_back(r.NodeId);
        before += last - first + 1;
        if (cancelled) break;
    }
    return found;
}

// ---- backup -------------------------------------------------------------------------------

class DriveBackup {
public:
    DriveBackup(const fs::path& folder, int node, PhaseProgress phase)
        : folder_(folder), node_(node), phase_(std::move(phase)) {
        // The node is stored in the result at once, so even a drive that never answers has a
        // result that names it.
        result_.node = node;
    }

    BusDriveResult Run() {
        const ConnectionResult c = ConnectDrive(uint8_t(node_), phase_(0, 100));
        result_.identity = IdentityOf(c);
        // A cancelled connect is recognised only by its stop message.
        progressCancelled_ = c.stopMessage == kConnectionCancelledMessage;
        if (!c.connected) return Fail(c.stopMessage);
        // DriveStatus is the global status of the drive just connected.
        if (DriveStatus & drive::kStatusNoAppFirmware)
            return Fail("The drive runs its boot loader only: it has no configuration to save.");
        // When Read fails, it has already filled in result_ through Fail.
        if (!Read()) return result_;
        return Write();
    }

private:
    BusDriveResult Fail(const std::string& reason) {
        // Cancelled takes precedence over Lost, and Lost over Failed. Only a Lost result gets the
        // link text added to its reason.
        result_.outcome = LinkGone() ? BusDriveOutcome::Lost : BusDriveOutcome::Failed;
        if (progressCancelled_) result_.outcome = BusDriveOutcome::Cancelled;
        result_.reason = result_.outcome == BusDriveOutcome::Lost ? LostReason(reason) : reason;
        return result_;
    }

    bool Read() {
        // Watched records a cancel that happens inside the transfer, which the transfer result
        // alone might not show.
        const ObjectTransferResult r = GetObjectsFromDrive(uint8_t(node_), Watched(phase_(100, 900)));
        if (r.end == OperationEnd::Cancelled) progressCancelled_ = true;
        // Any incomplete read fails the whole drive, and no file is written for it.
        if (r.end != OperationEnd::Completed || r.connectionFailed || r.Failed()) {
            std::string reason = r.connectionFailed ? kNoConnectionMessage : "Not all Drive Objects uploaded!";
            if (r.Failed()) {
                reason += " Objects:";
                for (int row : r.failedRows) {
                    // Each failed object adds its index as four hex digits followed by its name,
                    // for example " 2040 Name". A line longer than 79 characters is cut.
                    char line[80];
                    std::snprintf(line, sizeof line, " %04X %s", unsigned(ActiveDictionary()[row].index),
                                  ActiveDictionary()[row].name);
                    reason += line;
                }
            }
            Fail(reason);
            return false;
        }
        // As a saved configuration file: every writable object selected.
        const ObjectDescriptor* table = ActiveDictionary();
        // The dictionary ends at the row whose index is kEndOfTable. Writable objects are marked
        // as selected and read-only objects are not.
        for (int row = 0; table[row].index != kEndOfTable; ++row)
            ObjectValueCache[std::size_t(row)].selected = table[row].readOnly ? 0 : 1;
        indexing_ = r.indexingFirmware;
        // The commands structure is read only when the firmware uses indexing, and any nonzero
        // return counts as a failure.
        if (indexing_ && ReadCommandsStructure(uint8_t(node_), Watched(phase_(900, 1000))) != 0) {
            Fail(progressCancelled_ ? "Cancelled." : kReadStructFailed);
            return false;
        }
        return true;
    }

    // Only now, with everything read, do the drive's files appear; a file that cannot be
    // written takes the drive's other new files with it.
    BusDriveResult Write() {
        // The files are named from the stem, for example node005-SN00012345.cfg and
        // node005-SN00012345.struct.
        const std::string stem = FileStem(node_, result_.identity);
        std::vector<std::pair<BackupFile, std::string>> files;
        files.push_back({{"config", stem + ".cfg", {}}, FormatConfiguration({})});
        if (indexing_) files.push_back({{"struct", stem + ".struct", {}}, FormatCommandsStructureFile(CommandsStructure)});
        for (auto& [file, text] : files) {
            std::string why;
            // A save that fails removes only the files this drive wrote earlier in the same call,
            // namely the .cfg when the .struct fails. Files of other drives stay.
            if (!SaveFileSafely((folder_ / file.name).string(), text, why)) {
                for (const BackupFile& written : result_.files) fs::remove(folder_ / written.name);
                result_.files.clear();
                result_.outcome = BusDriveOutcome::Failed;
                result_.reason = std::string(kConfigSaveError) + " (" + why + ")";
                return result_;
            }
            // The digest covers the exact text handed to SaveFileSafely; ReadBackup later compares
            // it with the file's bytes.
            file.sha256 = Sha256Hex(text);
            result_.files.push_back(file);
        }
        result_.outcome = BusDriveOutcome::Saved;
        return result_;
    }

    // Remembers a cancel of the phase.
    OperationProgress Watched(OperationProgress inner) {
        OperationProgress p;
        // The inner progress is always asked first. Only its refusal marks the drive as cancelled.
        p.report = [this, inner](int done, int total, const std::string& what) {
            if (inner.Step(done, total, what)) return true;
            progressCancelled_ = true;
            return false;
        };
        return p;
    }

    fs::path folder_;
    int node_;
    PhaseProgress phase_;
    BusDriveResult result_;
    bool indexing_ = false;
    bool progressCancelled_ = false;
};

std::string NowText() {
    const std::time_t now = std::time(nullptr);
    char buf[32];
    // This is the current UTC time in ISO 8601 form with a Z suffix.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return buf;
}

// ManifestReader accepts exactly these keys. Adding a key here without adding it there would make
// every new backup unreadable.
Json ManifestOf(const BusRunReport& report, uint32_t bitRate) {
    Json drives = Json::array();
    for (const BusDriveResult& d : report.drives) {
        Json files = Json::array();
        for (const BackupFile& f : d.files) files.push_back({{"kind", f.kind}, {"name", f.name}, {"sha256", f.sha256}});
        Json entry = {{"node", d.node},
                      {"system_code", d.identity.systemCode},
                      {"firmware", d.identity.firmware},
                      {"serial", d.identity.serial},
                      {"outcome", OutcomeName(d.outcome)},
                      {"reason", d.reason},
                      {"files", files}};
        drives.push_back(entry);
    }
    return {{"format", kBackupFormatName},
            {"version", kBackupFormatVersion},
            {"created", NowText()},
            {"bit_rate", bitRate},
            {"drives", drives}};
}

// ---- reading a backup ------------------------------------------------------------------------

bool IsHexDigest(const std::string& s) {
    // Exactly 64 lowercase hex digits are accepted; an uppercase digit is refused.
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A plain name inside the folder: no separators, no "..", no hidden file.
bool IsPlainFileName(const std::string& s) {
    // A leading dot is refused, which rules out ".", ".." and hidden files. With only letters,
    // digits, '.', '-' and '_' allowed, no path separator can get through.
    if (s.empty() || s.size() > kMaxFileName || s[0] == '.') return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

class ManifestReader {
public:
    explicit ManifestReader(fs::path folder) : folder_(std::move(folder)) {}

    std::optional<CheckedBackup> Read(std::string& error) {
        // The manifest is read with caps on its size and line length before any parsing.
        const std::string path = (folder_ / kBackupManifestName).string();
        std::string text;
        if (ReadFileBounded(path, {kBackupManifestMaxBytes, kBackupManifestMaxLineChars}, text, error) !=
            ReadFileStatus::Ok)
            return std::nullopt;
        // Parsing without exceptions turns bad JSON into a discarded value, which the next line
        // refuses.
        const Json doc = Json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) return Refuse(error, "not a JSON object");
        // Unknown keys are refused first. Each required key is then checked for presence and type.
        if (!Keys(doc, {"format", "version", "created", "bit_rate", "drives"}, "the manifest", error)) return std::nullopt;
        if (!doc.contains("format") || doc["format"] != kBackupFormatName) return Refuse(error, "not a bus backup manifest");
        if (!doc.contains("version") || doc["version"] != kBackupFormatVersion)
            return Refuse(error, "a manifest version this tool does not know");
        if (!doc.contains("created") || !doc["created"].is_string() || doc["created"].get<std::string>().size() > kMaxTextField)
            return Refuse(error, "\"created\" must be a date text");
        if (!doc.contains("bit_rate") || !doc["bit_rate"].is_number_unsigned())
            return Refuse(error, "\"bit_rate\" must be a number");
        // At most kMaxNodeId drives are allowed, one per possible node.
        if (!doc.contains("drives") || !doc["drives"].is_array() || doc["drives"].size() > std::size_t(kMaxNodeId))
            return Refuse(error, "\"drives\" must be a list of at most 127 drives");
        CheckedBackup backup;
        std::set<int> nodes;
        for (const Json& d : doc["drives"]) {
            BackupEntry e;
            if (!Drive(d, e, error)) return std::nullopt;
            // A node that appears twice is refused, so each node maps to one entry.
            if (!nodes.insert(e.node).second) return Refuse(error, "node " + std::to_string(e.node) + " is listed twice");
            backup.drives.push_back(std::move(e));
        }
        return backup;
    }

private:
    // Every error starts with the manifest's path. Refuse returns the empty optional for Read, and
    // Fail gives false to the nested checks.
    std::optional<CheckedBackup> Refuse(std::string& error, const std::string& why) {
        error = (folder_ / kBackupManifestName).string() + ": " + why;
        return std::nullopt;
    }
    bool Fail(std::string& error, const std::string& why) {
        Refuse(error, why);
        return false;
    }
    bool Keys(const Json& object, std::initializer_list<const char*> known, const std::string& where, std::string& error) {
        for (const auto& [key, value] : object.items()) {
            (void)value;
            if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
                return Fail(error, where + " has an unknown entry \"" + key + "\"");
        }
        return true;
    }
    bool Text(const Json& object, const char* key, std::string& out, const std::string& where, std::string& error) {
        // The field is required, must be a string and may be at most kMaxTextField bytes long.
        // Control bytes 0x00–0x1F and 0x7F are refused, while bytes from 0x80 upwards, as used by
        // UTF-8, are allowed.
        if (!object.contains(key) || !object[key].is_string() || object[key].get<std::string>().size() > kMaxTextField)
            return Fail(error, where + ": \"" + key + "\" must be a text of at most 64 characters");
        out = object[key].get<std::string>();
        for (unsigned char c : out)
            if (c < 0x20 || c == 0x7F) return Fail(error, where + ": \"" + key + "\" holds a control character");
        return true;
    }

    bool Drive(const Json& d, BackupEntry& e, std::string& error) {
        if (!d.is_object()) return Fail(error, "a drive entry is not an object");
        // The node is checked first because every later message uses it in its "node N" prefix.
        if (!d.contains("node") || !d["node"].is_number_integer() || d["node"].get<int64_t>() < kMinNodeId ||
            d["node"].get<int64_t>() > kMaxNodeId)
            return Fail(error, "a drive's node must be a number from 1 to 127");
        e.node = int(d["node"].get<int64_t>());
        const std::string where = "node " + std::to_string(e.node);
        if (!Keys(d, {"node", "system_code", "firmware", "serial", "outcome", "reason", "files"}, where, error))
            return false;
        std::string outcome;
        if (!Text(d, "system_code", e.identity.systemCode, where, error) ||
            !Text(d, "firmware", e.identity.firmware, where, error) || !Text(d, "serial", e.identity.serial, where, error) ||
            !Text(d, "outcome", outcome, where, error))
            return false;
        // The reason is optional and may be up to 4096 bytes long. Unlike the other texts, it is
        // not checked for control characters.
        if (d.contains("reason")) {
            if (!d["reason"].is_string() || d["reason"].get<std::string>().size() > 4096)
                return Fail(error, where + ": \"reason\" must be a text");
            e.reason = d["reason"].get<std::string>();
        }
        // Only the four outcomes a backup writes are accepted. A restore outcome such as
        // "restored" is refused.
        if (outcome != OutcomeName(BusDriveOutcome::Saved) && outcome != OutcomeName(BusDriveOutcome::Failed) &&
            outcome != OutcomeName(BusDriveOutcome::Lost) && outcome != OutcomeName(BusDriveOutcome::Cancelled))
            return Fail(error, where + ": unknown outcome \"" + outcome + "\"");
        // Only saved drives can be restored. The other drives stay in the list, so a restore can
        // report them.
        e.saved = outcome == OutcomeName(BusDriveOutcome::Saved);
        if (!d.contains("files") || !d["files"].is_array() || d["files"].size() > 2)
            return Fail(error, where + ": \"files\" must be a list of at most two files");
        for (const Json& f : d["files"]) {
            if (!File(f, e, where, error)) return false;
        }
        const auto config = std::count_if(e.files.begin(), e.files.end(), [](const BackupFile& f) { return f.kind == "config"; });
        const auto structs = std::count_if(e.files.begin(), e.files.end(), [](const BackupFile& f) { return f.kind == "struct"; });
        // A saved drive needs exactly one config file and at most one struct file, so two config
        // files are refused. A drive that was not saved may list no files.
        if (e.saved && (config != 1 || structs > 1)) return Fail(error, where + ": a saved drive needs one configuration file");
        if (!e.saved && !e.files.empty()) return Fail(error, where + ": a drive not saved lists files");
        return true;
    }

    bool File(const Json& f, BackupEntry& e, const std::string& where, std::string& error) {
        BackupFile file;
        if (!f.is_object()) return Fail(error, where + ": a file entry is not an object");
        if (!Keys(f, {"kind", "name", "sha256"}, where, error)) return false;
        if (!Text(f, "kind", file.kind, where, error) || !Text(f, "name", file.name, where, error) ||
            !Text(f, "sha256", file.sha256, where, error))
            return false;
        if (file.kind != "config" && file.kind != "struct") return Fail(error, where + ": unknown file kind \"" + file.kind + "\"");
        if (!IsPlainFileName(file.name)) return Fail(error, where + ": \"" + file.name + "\" is not a file name of the folder");
        if (!IsHexDigest(file.sha256)) return Fail(error, where + ": the SHA-256 of " + file.name + " is not 64 hex digits");
        std::string text, why;
        const fs::path path = folder_ / file.name;
        // Each listed file is read with the configuration file caps, hashed and parsed. A single
        // bad file refuses the whole manifest.
        if (ReadFileBounded(path.string(), {kConfigFileMaxBytes, kConfigFileMaxLineChars}, text, why) != ReadFileStatus::Ok)
            return Fail(error, where + ": " + why);
        if (Sha256Hex(text) != file.sha256)
            return Fail(error, where + ": " + file.name + " was changed since the backup (its SHA-256 differs)");
        if (file.kind == "config") {
            ConfigurationFile parsed;
            // The parse only checks the file. The text itself is kept in configText, and that text
            // is what a restore sends.
            if (ParseConfigurationText(text, parsed, &why) != ConfigFileStatus::Ok)
                return Fail(error, where + ": " + file.name + ": " + why);
            e.configText = text;
        } else if (!ParseCommandsStructureFile(text, CommandsStructureRecord{}, why)) {
            return Fail(error, where + ": " + file.name + ": " + why);
        }
        e.files.push_back(file);
        return true;
    }

    fs::path folder_;
};

// ---- restore ---------------------------------------------------------------------------------

std::string DifferenceOf(const BusDriveIdentity& backup, const BusDriveIdentity& now) {
    // An empty serial number appears as "none", giving for example "serial number none in the
    // backup, 12345 on the drive".
    std::string why;
    if (backup.serial != now.serial)
        why += "serial number " + (backup.serial.empty() ? std::string("none") : backup.serial) + " in the backup, " +
               (now.serial.empty() ? std::string("none") : now.serial) + " on the drive";
    // Only the firmware family is compared, not the full version text.
    if (FirmwareFamily(backup.firmware) != FirmwareFamily(now.firmware))
        why += std::string(why.empty() ? "" : "; ") + "firmware " + backup.firmware + " in the backup, " + now.firmware +
               " on the drive";
    return why;
}

class DriveRestore {
public:
    DriveRestore(const BackupEntry& entry, const std::string& cfgPath, const RestoreOptions& options,
                 PhaseProgress phase)
        : entry_(entry), cfgPath_(cfgPath), options_(options), phase_(std::move(phase)) {
        result_.node = entry.node;
        result_.files = entry.files;
    }

    BusDriveResult Run() {
        // A drive not saved fails before any connection is made, and the backup's reason is passed
        // on.
        if (!entry_.saved) return Fail("The backup holds no configuration of this drive" +
                                       (entry_.reason.empty() ? std::string(".") : ": " + entry_.reason));
        const ConnectionResult c = ConnectDrive(uint8_t(entry_.node), phase_(0, 100));
        result_.identity = IdentityOf(c);
        cancelled_ = c.stopMessage == kConnectionCancelledMessage;
        if (!c.connected) return Fail(c.stopMessage);
        const std::string differs = DifferenceOf(entry_.identity, result_.identity);
        if (!differs.empty()) {
            // With force set, the mismatch is recorded in the details and the restore goes on.
            if (!options_.force) {
                result_.outcome = BusDriveOutcome::Refused;
                result_.reason = "Another drive: " + differs + ". Nothing was sent (--force restores it anyway).";
                return result_;
            }
            result_.details.push_back("Restored over a different identity: " + differs);
        }
        // If the drive already matches, nothing is sent and it is reported as Unchanged.
        const TransferReport compare = Transfer(false, 100, 400);
        if (!Ended(compare)) return result_;
        if (!compare.different) {
            result_.outcome = BusDriveOutcome::Unchanged;
            return result_;
        }
        Note(compare);
        // A dry run stops after the compare, with the differences in the details and nothing sent.
        if (options_.dryRun) {
            result_.outcome = BusDriveOutcome::Different;
            return result_;
        }
        const TransferReport send = Transfer(true, 400, 700);
        if (!Ended(send)) return result_;
        // The last error message of the send is used as the reason, when there is one.
        if (send.failed || !send.stored) return Fail(LastMessage(send, "The configuration was not stored."));
        // The reset is an order sent once; whether or not its reply came, the drive is
        // read back now: only what it holds says whether the restore took.
        const TransferReport check = Transfer(false, 700, 1000);
        if (!Ended(check)) return result_;
        if (check.different) {
            Note(check);
            return Fail("After the restore the drive still differs from its backup.");
        }
        result_.outcome = BusDriveOutcome::Restored;
        return result_;
    }

private:
    BusDriveResult Fail(const std::string& reason) {
        // Cancelled takes precedence over Lost, and Lost over Failed, the same order as in
        // DriveBackup::Fail.
        result_.outcome = cancelled_ ? BusDriveOutcome::Cancelled
                                     : (LinkGone() ? BusDriveOutcome::Lost : BusDriveOutcome::Failed);
        result_.reason = result_.outcome == BusDriveOutcome::Lost ? LostReason(reason) : reason;
        return result_;
    }
    void Note(const TransferReport& r) {
        for (const std::string& line : r.resultLines) result_.details.push_back(line);
    }
    static std::string LastMessage(const TransferReport& r, const std::string& fallback) {
        // The messages are searched from the newest, and the first error found is returned.
        for (auto it = r.messages.rbegin(); it != r.messages.rend(); ++it)
            if (it->icon == MessageIcon::Error) return it->text;
        return fallback;
    }
    // False (and the result set) when the transfer did not run to its end.
    bool Ended(const TransferReport& r) {
        if (r.end == OperationEnd::Cancelled) cancelled_ = true;
        // A transfer that never started, or that ended in any way other than Completed, fails the
        // drive. Its result lines are kept in the details.
        if (!r.started || r.end != OperationEnd::Completed) {
            Note(r);
            Fail(LastMessage(r, "Unable to compare the drive with its backup."));
            return false;
        }
        return true;
    }
    TransferReport Transfer(bool send, int from, int to) {
        TransferOptions o;
        o.node = uint8_t(entry_.node);
        o.systemCode = result_.identity.systemCode;
        // Each drive gets its own result file, so the drives of one run do not overwrite each
        // other's results.
        o.resultPath = ResultPath();
        o.wait = options_.wait;
        // A failed port open is retried without a wait.
        o.openRetryWait = [](int) {};
        o.progress = phase_(from, to);
        return send ? SendConfigurationFile(cfgPath_, o) : CompareConfigurationFile(cfgPath_, o);
    }
    std::string ResultPath() const {
        // The folder is resultFolder when it is given, otherwise the folder of the tool's result
        // file. The name is zero-padded, for example TQR_RESULT_BUS_005.TXT.
        const std::string folder =
            options_.resultFolder.empty() ? fs::path(ResultFilePath()).parent_path().string() : options_.resultFolder;
        char name[48];
        std::snprintf(name, sizeof name, "TQR_RESULT_BUS_%03d.TXT", entry_.node);
        return (fs::path(folder) / name).string();
    }

    // Only references are held: RestoreBus keeps the backup and the options alive for as long as
    // each DriveRestore exists.
    const BackupEntry& entry_;
    std::string cfgPath_;
    const RestoreOptions& options_;
    PhaseProgress phase_;
    BusDriveResult result_;
    bool cancelled_ = false;
};

// The verified texts go to the drives from a private copy, so a file changed after
// the check can never be what is sent.
class PrivateCopies {
public:
    PrivateCopies() {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        std::random_device random;
        // Up to 20 random names are tried under the temp folder. A name that already exists makes
        // create_directory return false, and any error stops the loop; when every attempt fails,
        // Ok is false and RestoreBus refuses.
        for (int attempt = 0; !ec && attempt < 20 && folder_.empty(); ++attempt) {
            const fs::path candidate = base / ("tqr-restore-" + std::to_string(random()));
            if (fs::create_directory(candidate, ec)) folder_ = candidate.string();
        }
    }
    ~PrivateCopies() {
        std::error_code ec;
        // The folder and its copies are removed on destruction, and errors are ignored.
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    PrivateCopies(const PrivateCopies&) = delete;
    PrivateCopies& operator=(const PrivateCopies&) = delete;
    bool Ok() const { return !folder_.empty(); }
    std::string Put(int node, const std::string& text, std::string& error) {
        // The copy is named, for example, node005.cfg. The result is empty on failure, with the
        // error filled in.
        const std::string path = (fs::path(folder_) / (NodeText(node) + ".cfg")).string();
        return SaveFileSafely(path, text, error) ? path : std::string();
    }

private:
    std::string folder_;
};

}  // namespace

// ---- public ------------------------------------------------------------------------------------

std::optional<std::vector<int>> ParseNodeList(const std::string& text, std::string& error) {
    // A set both removes duplicates and sorts, so "5,1-3,2" gives 1, 2, 3, 5.
    std::set<int> nodes;
    auto number = [](const std::string& s) -> std::optional<int> {
        // One to three digits only, with no sign or space, so atoi sees at most 999 before the
        // range check.
        if (s.empty() || s.size() > 3 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int v = std::atoi(s.c_str());
        if (v < kMinNodeId || v > kMaxNodeId) return std::nullopt;
        return v;
    };
    std::size_t at = 0;
    while (true) {
        // An empty item, as in "1,,2", with a trailing comma or in an empty text, fails the number
        // check and refuses the whole list.
        const std::size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::size_t dash = item.find('-');
        const auto first = number(item.substr(0, dash));
        // In "1-2-3" the part after the first dash still contains a '-', so it is refused.
        const auto last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        // A reversed range such as 10-1 is refused.
        if (!first || !last || *last < *first) {
            error = "node list must be nodes 1..127 and ranges like 1-10, separated by commas: \"" + text + "\"";
            return std::nullopt;
        }
        for (int n = *first; n <= *last; ++n) nodes.insert(n);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return std::vector<int>(nodes.begin(), nodes.end());
}

std::string IdentityText(const BusDriveIdentity& id) {
    std::string text = id.systemCode.empty() ? std::string(kUnknownText) : id.systemCode;
    if (!id.firmware.empty()) text += ", " + id.firmware;
    text += id.serial.empty() ? ", no serial number" : ", serial " + id.serial;
    return text;
}

std::string FirmwareFamily(const std::string& firmwareText) {
    // Fields that cannot be parsed stay at -1, so the family becomes "-1/-1".
    FirmwareVersionRecord v{-1, -1, -1, -1};
    ParseFirmwareVersion(firmwareText.data(), firmwareText.size(), v);
    return std::to_string(v.customizationGroup) + "/" + std::to_string(v.customizationNumber);
}

const char* OutcomeName(BusDriveOutcome outcome) {
    switch (outcome) {
        case BusDriveOutcome::Saved: return "saved";
        case BusDriveOutcome::Failed: return "failed";
        case BusDriveOutcome::Lost: return "lost";
        case BusDriveOutcome::Unchanged: return "unchanged";
        case BusDriveOutcome::Different: return "different";
        case BusDriveOutcome::Restored: return "restored";
        case BusDriveOutcome::Refused: return "refused";
        case BusDriveOutcome::Cancelled: return "cancelled";
    }
    // This is reached only for a value outside the enumeration.
    return "?";
}

// Saved, Unchanged, Different and Restored are not failures.
bool OutcomeIsFailure(BusDriveOutcome outcome) {
    return outcome == BusDriveOutcome::Failed || outcome == BusDriveOutcome::Lost ||
           outcome == BusDriveOutcome::Refused || outcome == BusDriveOutcome::Cancelled;
}

bool BusRunReport::AnyFailure() const {
    // A refused or cancelled run counts as a failure even when no drive failed.
    if (refused || cancelled) return true;
    return std::any_of(drives.begin(), drives.end(), [](const BusDriveResult& d) { return OutcomeIsFailure(d.outcome); });
}

bool FolderHoldsBackup(const std::string& folder) {
    std::error_code ec;
    return fs::exists(fs::path(folder) / kBackupManifestName, ec);
}

BusRunReport BackupBus(const std::string& folder, const BackupOptions& options) {
    BusRunReport report;
    const fs::path dir(folder);
    report.manifestPath = (dir / kBackupManifestName).string();
    std::error_code ec;
    if (FolderHoldsBackup(folder) && !options.replace) {
        report.refused = true;
        report.error = folder + " already holds a backup (" + kBackupManifestName + "): choose another folder or replace it.";
        return report;
    }
    // An error from create_directories is left to the directory check that follows.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        report.refused = true;
        report.error = "Unable to use the folder " + folder + (ec ? ": " + ec.message() : "");
        return report;
    }
    // The old manifest goes before the first file is replaced: a backup killed part-way
    // then leaves no manifest at all, never one that lists files of another backup.
    if (FolderHoldsBackup(folder) && !fs::remove(report.manifestPath, ec)) {
        report.refused = true;
        report.error = "Unable to replace " + report.manifestPath + (ec ? ": " + ec.message() : "");
        return report;
    }
    // The keeper is built only after the folder checks, so the refusals above leave the tool's
    // state as it was.
    ToolStateKeeper keep;
    // A cancel during the scan sets report.cancelled, and every drive found is then listed as
    // Cancelled without being contacted.
    const std::vector<int> nodes = FindDrives(options.nodes, options.progress, report.cancelled);
    DriveProgress progress(options.progress, int(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        BusDriveResult r;
        // Once Start returns false, this drive and every later one get a Cancelled entry.
        if (report.cancelled || !progress.Start(int(i), nodes[i], "identity")) {
            report.cancelled = true;
            r.node = nodes[i];
            r.outcome = BusDriveOutcome::Cancelled;
            report.drives.push_back(r);
            continue;
        }
        r = DriveBackup(dir, nodes[i], progress.Phases(int(i), nodes[i])).Run();
        if (progress.Cancelled()) report.cancelled = true;
        report.drives.push_back(r);
    }
    // No drives means no manifest.
    if (report.drives.empty()) {
        report.error = report.cancelled ? "Cancelled: nothing was saved." : "No device found!";
        return report;  // no manifest of nothing
    }
    std::string why;
    // The manifest lists every drive with its outcome, including failed and cancelled ones. It is
    // indented by two spaces and ends with a newline.
    report.manifestWritten = SaveFileSafely(report.manifestPath, ManifestOf(report, options.bitRate).dump(2) + "\n", why);
    if (!report.manifestWritten) report.error = "Unable to write " + report.manifestPath + ": " + why;
    return report;
}

std::optional<CheckedBackup> ReadBackup(const std::string& folder, std::string& error) {
    return ManifestReader(folder).Read(error);
}

std::string MissingNodesText(const CheckedBackup& backup, const std::vector<int>& nodes, const std::string& folder) {
    // The first listed node missing from the backup is named. The result is empty when all are
    // present or the list is empty.
    for (int node : nodes) {
        if (std::none_of(backup.drives.begin(), backup.drives.end(), [node](const BackupEntry& e) { return e.node == node; }))
            return "Node " + std::to_string(node) + " is not in the backup " +
                   (fs::path(folder) / kBackupManifestName).string();
    }
    return {};
}

BusRunReport RestoreBus(const std::string& folder, const RestoreOptions& options) {
    BusRunReport report;
    report.manifestPath = (fs::path(folder) / kBackupManifestName).string();
    // ReadBackup writes its reason straight into report.error.
    const auto backup = ReadBackup(folder, report.error);
    if (!backup) {
        report.refused = true;
        return report;
    }
    std::vector<const BackupEntry*> chosen;
    report.error = MissingNodesText(*backup, options.nodes, folder);
    if (!report.error.empty()) {
        report.refused = true;
        return report;
    }
    // Drives are taken in manifest order. An empty node list chooses them all.
    for (const BackupEntry& e : backup->drives)
        if (options.nodes.empty() || std::count(options.nodes.begin(), options.nodes.end(), e.node))
            chosen.push_back(&e);
    PrivateCopies copies;
    if (!copies.Ok()) {
        report.refused = true;
        report.error = "Unable to make a temporary folder for the files to send.";
        return report;
    }
    std::vector<std::string> paths;
    for (const BackupEntry* e : chosen) {
        std::string why;
        // A drive not saved gets an empty path, which keeps paths aligned with chosen by index.
        paths.push_back(e->saved ? copies.Put(e->node, e->configText, why) : std::string());
        // A copy that fails refuses the whole run before any drive is contacted.
        if (e->saved && paths.back().empty()) {
            report.refused = true;
            report.error = why;
            return report;
        }
    }
    ToolStateKeeper keep;
    DriveProgress progress(options.progress, int(chosen.size()));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const BackupEntry& e = *chosen[i];
        BusDriveResult r;
        if (report.cancelled || !progress.Start(int(i), e.node, "identity")) {
            report.cancelled = true;
            r.node = e.node;
            r.identity = e.identity;
            r.files = e.files;
            r.outcome = BusDriveOutcome::Cancelled;
            report.drives.push_back(r);
            continue;
        }
        // The private copy is sent, not the file in the backup folder.
        r = DriveRestore(e, paths[i], options, progress.Phases(int(i), e.node)).Run();
        if (progress.Cancelled()) report.cancelled = true;
        report.drives.push_back(r);
    }
    // A restore writes no manifest; the report is its only record.
    return report;
}
