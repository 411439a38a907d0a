/*
 * Sends a configuration file to a drive, or compares the drive with it, as one run of Transfer:
 * the file is read and checked, the result file emptied, the objects sent or compared, then the
 * commands structure if the file has one and, for a send that went through, a store and reset.
 * Nothing is shown directly: messages and result lines pile up in the TransferReport the caller
 * gets back, ending with one summary message. Each step goes through Proceed, which counts
 * progress against total_ and stops the run on a cancel or a link that has stopped answering. The
 * run touches shared state: the link's last reply, FirmwareVersion and the global
 * commands-structure record, which it backs up and restores around its section.
 */
#include "model/ConfigTransfer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "comm/CommSettings.h"
#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Platform.h"
#include "common/SafeFile.h"
#include "drive/Registers.h"
#include "model/CommandsStructure.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"

namespace {

constexpr const char* kTitle = "System Message";
constexpr const char* kNoConnection = "Unable to establish a connection with the drive!";
constexpr const char* kReadStructureFailed = "Unable to read commands structure!";
constexpr const char* kAborted = " Configuration Download Aborted!";
// Milliseconds waited after a store command and after the reset.
constexpr int kStoreWaitMs = 2000;
constexpr int kResetWaitMs = 5000;
using drive::kRegWorkingCycle;  // Drive_Working_Cycle
// Compared with Drive_Working_Cycle & 3.
constexpr uint32_t kIndexingCycle = 1;         // two lowest bits 01

enum class Kind { Send, Compare };

// The file is opened for update, so a write-protected one (read-only for everybody, or
// for this user) is refused like a missing one.
bool WriteProtected(const std::string& path) { return platform::WriteProtected(path); }

// One object per run. options_ is a reference, so the options must outlive it; the two entry
// points keep both within one call.
class Transfer {
public:
    Transfer(Kind kind, const TransferOptions& options) : kind_(kind), options_(options) {
        report_.resultPath = options.resultPath.empty() ? ResultFilePath() : options.resultPath;
    }

    TransferReport Run(const std::string& path) {
        ConfigurationFile file;
        std::string why;
        // A zero openRetryWait in the options means the default wait.
        auto status = ReadConfigurationFile(
            path, file, options_.openRetryWait ? options_.openRetryWait : RetryWait(DefaultRetryWait), &why);
        // A refusal for a write-protected file replaces any read status other than OpenFailed,
        // parse errors included.
        if (status != ConfigFileStatus::OpenFailed && WriteProtected(path)) {
            status = ConfigFileStatus::OpenFailed;
            why = path + " is write-protected";
        }
        // Everything a send would give the drive is checked before the first exchange.
        if (status == ConfigFileStatus::Ok && kind_ == Kind::Send) status = CheckConfigurationValues(file, true, &why);
        // Any status other than Ok counts as refused, and the run ends here with a message.
        report_.fileRefused = status != ConfigFileStatus::Ok;
        switch (status) {
            case ConfigFileStatus::Ok: break;
            case ConfigFileStatus::OpenFailed: return Abort(kConfigLoadError, why);
            case ConfigFileStatus::BadValue: return Abort(kConfigBadValue, why);
            // Every status not named above is reported as an unrecognised file.
            default: return Abort(kConfigNotRecognized, why);
        }
        std::error_code ec;
        // An error here is ignored; the save below reports a folder that could not be made.
        std::filesystem::create_directories(std::filesystem::path(report_.resultPath).parent_path(), ec);
        // Emptied now, written whole at the end, safely like every file of the tool.
        if (!SaveFileSafely(report_.resultPath, "", why)) return Abort("Error Opening Result Text File!", why);
        // Set only once the file passed its checks and the result file exists.
        report_.started = true;
        // For example, 10 objects with commands on a send give 12 steps; objects skipped without a
        // step leave done_ short of total_.
        total_ = int(file.objects.size()) + (file.hasCommands ? 1 : 0) + (kind_ == Kind::Send ? 1 : 0);

        if (kind_ == Kind::Send) {
            SendObjects(file);
        } else {
            CompareObjects(file);
        }
        // The structure section runs only if its step is allowed.
        if (file.hasCommands && Proceed("Commands structure")) CommandsSection(file);
        if (kind_ == Kind::Send) {
            // A failure or an early end skips the store, so the drive is never made to keep a
            // partial configuration.
            if (report_.failed || report_.end != OperationEnd::Completed) {
                Line("Parameters not stored: the drive keeps the values written only until it is switched off.");
            } else if (Proceed("Store parameters")) {
                StoreAndReset();
            }
        }
        if (report_.end == OperationEnd::Cancelled) Line("Cancelled by the user.");
        if (report_.end == OperationEnd::ConnectionLost) Line(kConnectionLostMessage);
        // Must precede Finish, which reads resultSaved_.
        SaveResultFile();
        Finish();
        return report_;
    }

private:
    // The file's message, " Configuration Download Aborted!", and the reason on a line
    // of its own.
    TransferReport Abort(const char* text, const std::string& why = {}) {
        // The given text, then " Configuration Download Aborted!", then the reason on a new line
        // when there is one.
        Show(std::string(text) + kAborted + (why.empty() ? "" : "\n" + why), kTitle, MessageIcon::Error);
        return report_;
    }
    void Show(std::string text, const char* title, MessageIcon icon) {
        report_.messages.push_back({std::move(text), title, icon});
    }
    void Line(const std::string& text) { report_.resultLines.push_back(text); }
    void SaveResultFile() {
        // With no lines the file stays as the empty one written at the start, and resultSaved_
        // stays true.
        if (report_.resultLines.empty()) return;
        std::string text, why;
        for (const std::string& line : report_.resultLines) text += line + "\r\n";
        resultSaved_ = SaveFileSafely(report_.resultPath, text, why);
        if (!resultSaved_) Show("Error Writing Result Text File!\n" + why, kTitle, MessageIcon::Error);
    }
    // A fault is a failure on a send and a difference on a compare.
    void Fault() { (kind_ == Kind::Send ? report_.failed : report_.different) = true; }
    // The options' wait hook, when given, replaces the real wait on the link.
    void Wait(int ms) {
        if (options_.wait) {
            options_.wait(ms);
        } else {
            LinkWaitMs(ms);
        }
    }
    // At a step boundary: false when the transfer must stop (cancelled, or the drive has
    // stopped answering altogether); the report then says so.
    bool Proceed(const std::string& what) {
        // Once the run has ended, every later step is refused, so one cancel stops all the
        // remaining sections.
        if (report_.end != OperationEnd::Completed) return false;
        // A dead link is checked before the callback is asked, so it wins over a cancel at the
        // same step.
        if (LinkSeemsDead(Link())) {
            report_.end = OperationEnd::ConnectionLost;
            Fault();
            return false;
        }
        // The callback sees the number of steps done before this one.
        if (!options_.progress.Step(done_, total_, what)) {
            report_.end = OperationEnd::Cancelled;
            Fault();
            return false;
        }
        ++done_;
        return true;
    }
    uint8_t Node() const { return options_.node; }

    void SendObjects(const ConfigurationFile& file) {
        for (const ConfigObjectLine& o : file.objects) {
            const int row = FindObjectRow(o.index);
            // Objects the dictionary lacks or marks read-only are skipped without a step.
            if (row < 0 || ActiveDictionary()[row].readOnly) continue;
            if (!Proceed(ObjectDisplayName(row))) return;
            const ObjectDescriptor& d = ActiveDictionary()[row];
            uint32_t value = uint32_t(o.intValue);
            // A float object sends its bit pattern; d.size says how many registers of the word go
            // out.
            if (d.isFloat) std::memcpy(&value, &o.floatValue, 4);
            // A failed write is recorded and the loop goes on with the next object.
            if (WriteObject(Node(), uint16_t(d.index), d.size, &value) != 0) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "Unable to change Object : %04x :%s", unsigned(d.index),
                              ObjectDisplayName(row).c_str());
                Line(buf);
                report_.failed = true;
            }
        }
    }

    void CompareObjects(const ConfigurationFile& file) {
        const LinkState& link = Link();
        char buf[200];
        for (const ConfigObjectLine& o : file.objects) {
            const int row = FindObjectRow(o.index);
            // Compare skips objects not marked configurable, a different rule from the send's
            // read-only test.
            if (row < 0 || !ActiveDictionary()[row].configurable) continue;
            if (!Proceed(ObjectDisplayName(row))) return;
            const ObjectDescriptor& d = ActiveDictionary()[row];
            const std::string name = ObjectDisplayName(row);
            if (ReadObject(Node(), uint16_t(d.index), d.size) != 0) {
                // The two formats differ only in the space before the name.
                std::snprintf(buf, sizeof buf,
                              d.isFloat ? "Unable to read Object : %04x : %-25s" : "Unable to read Object : %04x :%-25s",
                              unsigned(d.index), name.c_str());
                Line(buf);
                report_.different = true;
                continue;  // nothing read: there is no drive value to compare
            }
            if (d.isFloat) {
                float driveValue;
                // The reply's bits read as a float; the test is exact, so a NaN never matches and
                // is reported as different.
                std::memcpy(&driveValue, &link.lastValue, 4);
                if (driveValue == o.floatValue) continue;
                std::snprintf(buf, sizeof buf, "Different Object Value : %04x : %-25s : Drive: %f , Cfg: %f",
                              unsigned(d.index), name.c_str(), double(driveValue), double(o.floatValue));
            } else {
                // Integers compare on all 32 bits, as signed.
                if (int32_t(link.lastValue) == o.intValue) continue;
                std::snprintf(buf, sizeof buf, "Different Object Value : %04x : %-25s : Drive: %-6d , Cfg: %-6d",
                              unsigned(d.index), name.c_str(), int32_t(link.lastValue), o.intValue);
            }
            Line(buf);
            report_.different = true;
        }
    }

    void CommandsSection(const ConfigurationFile& file) {
        // The firmware decides whether the structure applies, so an unreadable version is a fault.
        if (ReadDriveFirmware(Node()) != 0) {
            Line("Unable to read firmware version!");
            Show(kNoConnection, kTitle, MessageIcon::Error);
            Fault();
            return;
        }
        // Any other customization skips the section quietly; its step still counted.
        if (FirmwareVersion.customizationNumber != 2) return;  // no indexing firmware
        // Reading and applying the file overwrite the global record; the restore below undoes both
        // on every path past this point.
        BackupCommandsStructure();
        // The file does not carry every field (the analog scales, entries it lacks): those
        // keep what the drive holds, so the structure is read first.
        if (ReadCommandsStructure(Node()) != 0) {
            Line(kReadStructureFailed);
            Show(kReadStructureFailed, kTitle, MessageIcon::Error);
            Fault();
        } else {
            // Puts the file's commands into the record just read from the drive.
            ApplyConfigCommands(file);
            if (kind_ == Kind::Send) {
                SendCommands();
            } else if (CompareCommandsStructure(Node()) != 0) {
                Line("Commands structure configuration is different!");
                report_.different = true;
            }
        }
        RestoreCommandsStructure();
    }

    void SendCommands() {
        // The working cycle is still checked after a failed write.
        if (WriteCommandsStructure(Node()) != 0) {
            Show("Unable to write commands structure!", kTitle, MessageIcon::Error);
            Line("Unable to write commands structure!");
            report_.failed = true;
        }
        if (ReadObject(Node(), kRegWorkingCycle, 1) != 0) {
            Line("Unable to read Drive_Working_Cycle!");
            Show(kNoConnection, kTitle, MessageIcon::Error);
            report_.failed = true;
            return;
        }
        // Low two bits 01 mean indexing is on; nothing more to say then.
        if ((Link().lastValue & 3) == kIndexingCycle) return;
        Line("Warning!: Indexing functionality not enabled!");
        report_.warning = true;
        // A system code starting with "TQR" gets the DIP switch hint, any other the menu hint.
        const bool tqr = options_.systemCode.compare(0, 3, "TQR") == 0;
        Show(tqr ? "The drive's indexing functionality is not enabled!\n\rTo enable it close the drive's dip switch DIP2.2"
                 : "The drive's indexing functionality is not enabled!\n\rTo enable it select the cycle #21 from "
                   "'Scan && Config Service' menu item.",
             "Warning Message", MessageIcon::Warning);
    }

    void StoreAndReset() {
        // A store the drive did not confirm leaves the new values volatile: that is a
        // failed send, not a success.
        if (StoreParameters(Node())) {
            // The message goes both to the screen list and to the result file.
            Show("Unable to store parameters in non volatile RAM!", kTitle, MessageIcon::Error);
            Line("Unable to store parameters in non volatile RAM!");
            report_.failed = true;
            return;  // a reset now would throw away the values just written
        }
        Wait(kStoreWaitMs);
        // Customization 13 also needs its custom defaults stored, with a two-register command.
        if (FirmwareVersion.customizationNumber == 13) {
            const uint32_t word = drive::kWordAtor;
            // A failure here is recorded, but the reset still follows.
            if (WriteObject(Node(), drive::kRegStoreCommand, 2, &word) != 0) {
                Show("Unable to store custom default parameters in non volatile RAM!", kTitle, MessageIcon::Error);
                Line("Unable to store custom default parameters in non volatile RAM!");
                report_.failed = true;
            }
            Wait(kStoreWaitMs);
        }
        const uint32_t reset = drive::kCmdResetDrive;
        // The drive may reset before it answers: its reply is not needed.
        static_cast<void>(WriteObject(Node(), drive::kRegCommand, 1, &reset));
        Wait(kResetWaitMs);
        // Stored means the whole send went through, the custom store included.
        report_.stored = !report_.failed;
    }

    void Finish() {
        // The result file is offered only when it has something to report and was saved.
        report_.openResultFile = (report_.failed || report_.different || report_.warning) && resultSaved_;
        std::string text;
        MessageIcon icon;
        if (report_.end == OperationEnd::ConnectionLost) {
            Show(LinkLostText(Link(), SerialPort()), kTitle, MessageIcon::Error);
            // The result file is kept; only the offer to open it is dropped.
            report_.openResultFile = false;  // the result file is there; the drive is the news
        }
        if (kind_ == Kind::Send) {
            text = report_.failed ? "Not all Drive Objects configured!" : "Drive Objects configuration succesfully!";
            // A cancel replaces the summary text, and the volatile note below may still follow it.
            if (report_.end == OperationEnd::Cancelled) text = "Configuration Download cancelled!";
            if (report_.failed && !report_.stored)
                text += "\nNothing was stored in non volatile RAM: the drive keeps the values written only until it "
                        "is switched off.";
            icon = report_.failed ? MessageIcon::Warning : MessageIcon::Information;
        } else {
            text = report_.different ? "Drive Objects configuration is different than the supplied configuration file!"
                                     : "Drive Objects configuration match with supplied configuration file!";
            if (report_.end == OperationEnd::Cancelled) text = "Configuration compare cancelled: not every object was compared!";
            icon = report_.different ? MessageIcon::Warning : MessageIcon::Information;
        }
        // Adds the result file's path to the last message, for the caller to open.
        if (report_.openResultFile) text += "\nDetails: " + report_.resultPath;
        Show(text, kTitle, icon);
    }

    Kind kind_;
    int done_ = 0;
    int total_ = 0;
    const TransferOptions& options_;
    TransferReport report_;
    // Stays true when no result lines were written.
    bool resultSaved_ = true;
};

}  // namespace

std::string ResultFilePath() { return platform::SettingsFolder() + "/TQR_RESULT_CFG.TXT"; }

TransferReport SendConfigurationFile(const std::string& path, const TransferOptions& options) {
    // The Transfer is a temporary: the options reference lives only for this call.
    return Transfer(Kind::Send, options).Run(path);
}

TransferReport CompareConfigurationFile(const std::string& path, const TransferOptions& options) {
    return Transfer(Kind::Compare, options).Run(path);
}
