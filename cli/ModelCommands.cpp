// Drive objects by name: identity, get/set, configuration files and the dictionary.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <strings.h>

#include "cli/Cli.h"
#include "cli/JsonOut.h"
#include "comm/Modbus.h"
#include "model/CommandsStructure.h"
#include "model/ConfigTransfer.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"

namespace {

// Checks the node range before opening the link, so a node of 0 or 128 is reported as a usage
// error without touching the port. On failure the exit code goes into `status` and false is
// returned, so callers can simply `return status`.
bool NeedsDrive(CliContext& ctx, int& status) {
    if (ctx.node < 1 || ctx.node > 127) {
        status = ctx.UsageError("this command needs a node of 1..127");
        return false;
    }
    if (!ctx.OpenLink()) {
        status = kExitDrive;
        return false;
    }
    return true;
}

// The active table as the connection would choose it for this drive.
bool ChooseTable(CliContext& ctx, int& status) {
    std::string message;
    // Selects the table that matches this drive, so that ResolveObject and ActiveDictionary()
    // below look up rows in that table. A nonzero return means no table was chosen, and the
    // message filled in by the call becomes the failure text.
    if (ChooseDictionaryFromDrive(uint8_t(ctx.node), &message, nullptr) != 0) {
        status = ctx.DriveFailure(message);
        return false;
    }
    return true;
}

// A dictionary name (User_Long_Var[12], case ignored) or a register index.
int ResolveObject(const std::string& text) {
    // Returns a row of the active table, not a register index. Names are tried first across the
    // whole table, so text that matches a name never reaches the number path. Example:
    // "user_long_var[12]" equals "User_Long_Var[12]" under strcasecmp.
    const ObjectDescriptor* table = ActiveDictionary();
    for (int row = 0; table[row].index != kEndOfTable; ++row)
        if (strcasecmp(table[row].name, text.c_str()) == 0) return row;
    // Indexes outside 0..0xFFFF are refused here because callers narrow the index to uint16_t. A
    // number in range is mapped to its row by FindObjectRow, and its result is returned as it is.
    if (auto index = ParseCliNumber(text); index && *index >= 0 && *index <= 0xFFFF) return FindObjectRow(int(*index));
    // Neither a name nor a usable number: callers treat any negative row as "no such object".
    return -1;
}

// Connects once and prints the identity fields from `r.fields`. In text mode a field the drive did
// not give is filled from DisconnectedFields(). The emergency warning goes to the error stream in
// both modes and does not change the exit code.
int Info(CliContext& ctx) {
    int status = 0;
    if (!NeedsDrive(ctx, status)) return status;
    const ConnectionResult r = ConnectDrive(uint8_t(ctx.node));
    if (!r.connected) return ctx.DriveFailure(r.stopMessage);
    const DriveInfoFields idle = DisconnectedFields();
    // Label and pointer-to-member pairs, so text and JSON walk the same fields in the same order.
    // A field added here appears in both outputs.
    const std::pair<const char*, const std::optional<std::string> DriveInfoFields::*> rows[] = {
        {"Drive Status:", &DriveInfoFields::driveStatus},
        {"DRIVE Version:", &DriveInfoFields::systemCode},
        {"DRIVE Serial Num.:", &DriveInfoFields::serialNumber},
        {"Firmware Version:", &DriveInfoFields::firmwareVersion},
        {"Firmware Checksum:", &DriveInfoFields::firmwareChecksum},
        {"User Version:", &DriveInfoFields::userVersion},
        {"Drive Temperature:", &DriveInfoFields::temperature},
        {"Drive Voltage:", &DriveInfoFields::voltage},
        {"Boot Version:", &DriveInfoFields::bootVersion},
        {"Boot Checksum:", &DriveInfoFields::bootChecksum},
        {"Calibration:", &DriveInfoFields::calibration},
    };
    if (ctx.json) {
        // Keys from the labels: "DRIVE Serial Num.:" -> "drive_serial_num"; a field the
        // drive did not give is null.
        Json doc;
        for (const auto& [label, field] : rows) {
            std::string key;
            // Stops at ':'. Letters and digits are lowercased and any run of other characters
            // becomes one '_'. A leading separator is dropped because `key` is still empty, for
            // example "Firmware Checksum:" gives "firmware_checksum".
            for (const char* c = label; *c && *c != ':'; ++c) {
                if (std::isalnum(static_cast<unsigned char>(*c))) key += char(std::tolower(static_cast<unsigned char>(*c)));
                else if (!key.empty() && key.back() != '_') key += '_';
            }
            // The '.' of "Num." leaves a trailing '_' just before the ':', which is removed here.
            if (!key.empty() && key.back() == '_') key.pop_back();
            const auto& text = r.fields.*field;
            doc[key] = text ? Json(*text) : Json(nullptr);
        }
        // Reports whichever table is selected at this point, after ConnectDrive.
        doc["dictionary"] = LegacyDictionary() ? "legacy" : "current";
        doc["emergency"] = r.emergency;
        if (r.emergency) *ctx.err << "The drive is in emergency condition!\n";
        return PrintJson(ctx, doc);
    }
    for (const auto& [label, field] : rows) {
        // The fallback `*(idle.*field)` dereferences the placeholder without a check, so
        // DisconnectedFields() must give every field listed in `rows` a value.
        const auto& text = r.fields.*field;
        *ctx.out << label << " " << (text ? *text : *(idle.*field)) << "\n";
    }
    *ctx.out << "Dictionary: " << (LegacyDictionary() ? "legacy" : "current") << "\n";
    if (r.emergency) *ctx.err << "The drive is in emergency condition!\n";
    return kExitOk;
}

// The value as the watch line shows it: a float, a one-register row unsigned, a
// two-register row signed.
Json ObjectValueJson(const ObjectDescriptor& d, uint32_t lastValue) {
    // Only the register bits are reinterpreted, with memcpy rather than a pointer cast. For a
    // float row, 0x3FC00000 gives 1.5.
    if (d.isFloat) {
        float f;
        std::memcpy(&f, &lastValue, 4);
        return f;
    }
    // For a one-register row only the low 16 bits count: 0x0001FFFF gives 65535. A two-register
    // row is signed, so 0xFFFFFFFF gives -1.
    if (d.size == 1) return lastValue & 0xFFFFu;
    return int32_t(lastValue);
}

constexpr const char* kObjectHelp = "object name (User_Long_Var[12], case ignored) or register index";

void GetArguments(CliCommand& cmd, std::vector<std::string>& objects) {
    cmd.Texts("OBJECT", objects, kObjectHelp)->required();
}

// Every argument is resolved before any object is read, so a misspelt name fails as a usage error
// with nothing read.
int Get(CliContext& ctx, const std::vector<std::string>& objects) {
    int status = 0;
    if (!NeedsDrive(ctx, status) || !ChooseTable(ctx, status)) return status;
    std::vector<int> rows;
    for (const auto& a : objects) {
        const int row = ResolveObject(a);
        if (row < 0) return ctx.UsageError("no such object in the " + std::string(LegacyDictionary() ? "legacy" : "current") + " dictionary: " + a);
        rows.push_back(row);
    }
    int result = kExitOk;
    Json values = Json::array();
    // A failed read does not stop the loop. The remaining objects are still read, the exit code
    // becomes kExitDrive, and one summary message is printed afterwards.
    for (int row : rows) {
        // `rows` holds rows of the active table, so the descriptor is fetched from that same
        // table.
        const ObjectDescriptor& d = ActiveDictionary()[row];
        const bool read = ReadObject(uint8_t(ctx.node), uint16_t(d.index), d.size) == 0;
        if (!read) result = kExitDrive;
        if (ctx.json) {
            values.push_back({{"index", d.index},
                               {"name", ObjectDisplayName(row)},
                               {"value", read ? ObjectValueJson(d, Link().lastValue) : Json(nullptr)}});
            continue;
        }
        *ctx.out << (read ? WatchLineValue(row, Link().lastValue) : WatchLineUnread(row)) << "\n";
    }
    if (result != kExitOk) *ctx.err << "Unable to read Object Value!\n";
    // JSON is printed even when reads failed (unread values are null), and `result`, not
    // PrintJson's return, is the exit code.
    if (ctx.json) PrintJson(ctx, {{"objects", values}});
    return result;
}

struct SetArgs {
    std::string object;
    std::string value;
};

void SetArguments(CliCommand& cmd, SetArgs& a) {
    cmd.Text("OBJECT", a.object, kObjectHelp)->required();
    cmd.Text("VALUE", a.value, "decimal, hex with a trailing H, or a float (1,5)")->required();
}

// The value text is parsed against the row's descriptor, so its size and float flag decide what is
// accepted. One parsed 32-bit word is then written with the row's register count.
int Set(CliContext& ctx, const SetArgs& a) {
    int status = 0;
    if (!NeedsDrive(ctx, status) || !ChooseTable(ctx, status)) return status;
    const int row = ResolveObject(a.object);
    if (row < 0) return ctx.UsageError("no such object: " + a.object);
    const ObjectDescriptor& d = ActiveDictionary()[row];
    const auto value = ParseObjectValueText(a.value, d);
    if (!value)
        return ctx.UsageError("bad value for " + std::string(d.name) + ": " + a.value +
                              (d.size == 1 ? " (-32768..65535" : " (a 32-bit number") +
                              ", hex with a trailing H, or a float)");
    const uint32_t v = *value;
    if (WriteObject(uint8_t(ctx.node), uint16_t(d.index), d.size, &v) != 0)
        return ctx.DriveFailure("Unable to change Object Value!");
    return kExitOk;
}

struct ConfigSaveArgs {
    std::string file;
    bool partial = false;
};

void ConfigSaveArguments(CliCommand& cmd, ConfigSaveArgs& a) {
    cmd.Text("FILE", a.file, "the .cfg file to write")->required();
    cmd.Flag("--partial", a.partial, "when objects cannot be read, write the file without them (still exit 1)");
}

// Reads every object of the drive into the cache, as "Get from Drive" does, and the
// commands structure of indexing firmware, then saves the file. What could not be read
// is never written as a value: without --partial the file is not written at all (an
// existing one stays as it was), with --partial it leaves those objects out.
int ConfigSave(CliContext& ctx, const ConfigSaveArgs& a) {
    int status = 0;
    // Unlike Get, the table is chosen from the firmware version read here together with the link's
    // offline flag, not through ChooseTable.
    if (!NeedsDrive(ctx, status)) return status;
    const uint8_t node = uint8_t(ctx.node);
    if (ReadDriveFirmware(node) != 0) return ctx.DriveFailure("Unable to establish a connection with the drive!");
    SelectDictionary(ChooseLegacyDictionary(FirmwareVersion, Link().offline != 0));
    std::string report;
    ConfigOmissions unread;
    const ObjectDescriptor* table = ActiveDictionary();
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        // ObjectValueCache is indexed by the row of the active table, so it must line up with the
        // table selected just above.
        ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        if (ReadObject(node, uint16_t(table[row].index), table[row].size) != 0) {
            char line[64];
            // One report line per unread object, for example index 0x2A gives "002A " followed by
            // the object's name.
            std::snprintf(line, sizeof line, "%04X %s\n", unsigned(table[row].index), table[row].name);
            report += line;
            unread.rows.push_back(row);
            // Clearing the entry drops any value or `known` flag left from an earlier read, so a
            // stale value cannot be saved for this row.
            e = {};
            // The drive has stopped answering altogether: waiting out every remaining
            // object would take minutes and save nothing.
            if (LinkSeemsDead(Link()))
                return ctx.DriveFailure(LinkLostText(Link(), SerialPort()) + "\nNothing saved: " + a.file +
                                        " left as it was.");
            // The link still answers, so the next objects are tried.
            continue;
        }
        // Read right after the successful ReadObject, before anything else uses the link. Float
        // bits are copied unchanged and the rest are stored signed.
        const uint32_t v = Link().lastValue;
        if (table[row].isFloat) {
            std::memcpy(&e.floatValue, &v, 4);
        } else {
            e.intValue = int32_t(v);
        }
        // Read-only objects are cached but left unselected, while writable ones are selected.
        e.selected = table[row].readOnly ? 0 : 1;
        e.known = 1;
    }
    // The commands structure is read only when customizationNumber is 2, because of the
    // short-circuit. A failure is recorded in `unread` and does not stop the save.
    if (FirmwareVersion.customizationNumber == 2 && ReadCommandsStructure(node) != 0) {
        *ctx.err << "Unable to read commands structure!\n";
        unread.commands = true;
    }
    const bool failed = !unread.rows.empty() || unread.commands;
    if (!report.empty())
        *ctx.err << "Not all Drive Objects uploaded! Probably drive firmware is older than PC Tool. Objects:\n" << report;
    // Returning here, before SaveConfiguration, is what leaves an existing file untouched.
    if (failed && !a.partial) {
        *ctx.err << "Nothing saved: " << a.file << " left as it was (--partial saves what was read).\n";
        return kExitDrive;
    }
    // The omissions go along with the save, and `why` carries the save's own reason, shown in
    // parentheses.
    if (std::string why; SaveConfiguration(a.file, {}, unread, &why) != ConfigFileStatus::Ok)
        return ctx.DriveFailure(std::string(kConfigSaveError) + " (" + why + ")");
    if (failed) {
        // Builds the tail of the message. Both omissions give "without the objects above and the
        // commands structure", and only the structure gives "without the commands structure".
        std::string without = unread.rows.empty() ? "" : "the objects above";
        if (unread.commands) without += (without.empty() ? "" : " and ") + std::string("the commands structure");
        *ctx.err << "Saved " << a.file << " without " << without << ".\n";
        // A partial file still exits kExitDrive, so scripts can tell that it is incomplete.
        return kExitDrive;
    }
    *ctx.out << "Drive Objects uploaded succesfully! (" << a.file << ")\n";
    return kExitOk;
}

void FileArgument(CliCommand& cmd, std::string& file) { cmd.Text("FILE", file, "a .cfg file")->required(); }

// Shared by send and compare. The drive's system code from the connection goes into the options,
// or an empty string when the drive gave none.
int ConfigTransfer(CliContext& ctx, const std::string& file, bool send) {
    int status = 0;
    if (!NeedsDrive(ctx, status)) return status;
    const ConnectionResult connection = ConnectDrive(uint8_t(ctx.node));
    if (!connection.connected) return ctx.DriveFailure(connection.stopMessage);
    TransferOptions options;
    options.node = uint8_t(ctx.node);
    options.systemCode = connection.fields.systemCode.value_or("");
    const TransferReport r = send ? SendConfigurationFile(file, options) : CompareConfigurationFile(file, options);
    for (const auto& line : r.resultLines) *ctx.out << line << "\n";
    for (const auto& m : r.messages) {
        std::string text = m.text;
        // Each "\n\r" pair becomes a single newline, for example "a\n\rb" gives "a\nb". The search
        // restarts from the beginning after each replacement.
        for (std::size_t p; (p = text.find("\n\r")) != std::string::npos;) text.replace(p, 2, "\n");
        (m.icon == MessageIcon::Information ? *ctx.out : *ctx.err) << text << "\n";
    }
    if (r.fileRefused) return kExitUsage;  // nothing was sent
    // Success needs the transfer to have started without failure and, for compare, with no
    // difference found. Any difference exits kExitDrive.
    return r.started && !r.failed && !r.different ? kExitOk : kExitDrive;
}

int ConfigSend(CliContext& ctx, const std::string& file) { return ConfigTransfer(ctx, file, true); }
int ConfigCompare(CliContext& ctx, const std::string& file) { return ConfigTransfer(ctx, file, false); }

void ObjectsArguments(CliCommand& cmd, std::string& table) {
    cmd.Choice("TABLE", table, {"current", "legacy"}, "the built-in dictionary to list (default: the drive's)");
}

int Objects(CliContext& ctx, const std::string& tableName) {
    // A named table is selected without any drive, so no node is needed, and the selection stays
    // in effect afterwards.
    if (!tableName.empty()) {
        SelectDictionary(tableName == "legacy");
    } else {
        int status = 0;
        if (!NeedsDrive(ctx, status) || !ChooseTable(ctx, status)) return status;
    }
    *ctx.out << "Row Index Regs Type  Flags Category        Name\n";
    const ObjectDescriptor* table = ActiveDictionary();
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        const ObjectDescriptor& d = table[row];
        char line[160];
        // Fixed-width columns under the header above. For example, row 3 with index 0x0010, two
        // registers, int, writable and configurable starts "  3 0010  2    int   -C".
        std::snprintf(line, sizeof line, "%3d %04X  %d    %-5s %c%c    %-15s %s\n", row, unsigned(d.index), d.size,
                      d.isFloat ? "float" : "int", d.readOnly ? 'R' : '-', d.configurable ? 'C' : '-',
                      kObjectCategoryNames[d.category], d.name);
        *ctx.out << line;
    }
    *ctx.out << "Dictionary: " << (LegacyDictionary() ? "legacy" : "current") << " (R = read-only, C = configurable)\n";
    return kExitOk;
}

// Each registrar pairs a command path with its argument setup and handler. TextOrJson marks the
// handlers that test ctx.json.
const CliRegistrar kInfo{"info", "connect: show the drive's identity fields and dictionary", Info,
                         CliOutput::TextOrJson};
const CliRegistrar kGet{"get", "read drive objects and print them as watch lines (unread: null in --json)",
                        GetArguments, Get, CliOutput::TextOrJson};
const CliRegistrar kSet{"set", "write a drive object (decimal, hex with H, or float)", SetArguments, Set};
// Carries only a name and help. The "config …" entries below share its first word.
const CliRegistrar kConfig{"config", "the drive's configuration and .cfg files"};
const CliRegistrar kConfigSave{"config save", "read every object from the drive into a .cfg file",
                               ConfigSaveArguments, ConfigSave};
const CliRegistrar kConfigSend{"config send", "send a .cfg file to the drive, store and reset it", FileArgument,
                               ConfigSend};
const CliRegistrar kConfigCompare{"config compare", "compare the drive with a .cfg file", FileArgument,
                                  ConfigCompare};
const CliRegistrar kObjects{"objects", "list the object dictionary", ObjectsArguments, Objects};

}  // namespace
