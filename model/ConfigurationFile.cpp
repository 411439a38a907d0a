/*
 * Reads, checks, writes and applies configuration files for the tool's shared state: the active
 * object dictionary, the value cache, the user-variable aliases and the commands structure.
 * Loading goes ReadConfigurationFile (open retries), then ParseConfigurationText, then
 * CheckConfigurationValues, then ApplyConfiguration. Shared state changes only after the whole
 * file has passed. Parsing walks the sections in a fixed order (watch list, objects, commands
 * header, commands). Each line is read by LineFields over FieldReader, and the first bad line
 * refuses the file with a message naming it. FormatConfiguration writes the same state back in the
 * layout the parser reads, and SaveConfiguration hands that text to SaveFileSafely.
 */
#include "model/ConfigurationFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/SafeFile.h"
#include "model/CommandsStructure.h"
#include "model/ObjectDictionary.h"

namespace {

// NotANumber covers text that does not form one complete field; TooBig is a number the C
// conversion reported as out of range (ERANGE). LineFields turns the first into NotRecognized and
// the second into BadValue.
enum class FieldStatus { Ok, NotANumber, TooBig };

// Field-by-field reading in the manner of sscanf: blanks before a field are skipped,
// and a field must be a complete number.
class FieldReader {
public:
    // The reader keeps a pointer into the string's buffer, so the line must outlive the reader and
    // stay unchanged while it reads.
    explicit FieldReader(const std::string& line) : p_(line.c_str()) {}

    // Unsigned hexadecimal, without a sign.
    FieldStatus Hex(unsigned long long& v) {
        SkipBlanks();
        // strtoull would accept "-1" and negate it to 0xFFFFFFFFFFFFFFFF, so a sign makes the
        // field not a number.
        if (*p_ == '-' || *p_ == '+') return FieldStatus::NotANumber;
        char* end = nullptr;
        // errno is cleared so that only an ERANGE from this conversion counts as overflow.
        errno = 0;
        const unsigned long long x = std::strtoull(p_, &end, 16);
        return Finish(end, errno == ERANGE, [&] { v = x; });
    }
    FieldStatus Dec(long long& v) {
        SkipBlanks();
        char* end = nullptr;
        errno = 0;
        const long long x = std::strtoll(p_, &end, 10);
        return Finish(end, errno == ERANGE, [&] { v = x; });
    }
    // Any float the C library reads; whether it may go to a drive is checked later.
    FieldStatus Float(float& v, std::string& text) {
        SkipBlanks();
        char* end = nullptr;
        // strtof also takes "inf", "nan" and hex floats. Overflow is not reported here, so "1e39"
        // arrives as infinity, and CheckConfigurationValues refuses it for float objects.
        const float x = std::strtof(p_, &end);
        const char* start = p_;
        const FieldStatus f = Finish(end, false, [&] { v = x; });
        // The field's own text is kept so a later message can quote "1e39" rather than the parsed
        // infinity.
        if (f == FieldStatus::Ok) text.assign(start, std::size_t(end - start));
        return f;
    }
    bool AtEnd() {
        SkipBlanks();
        return *p_ == '\0';
    }
    // The rest of the line with its leading blanks skipped.
    std::string Rest() {
        SkipBlanks();
        return p_;
    }
    // Only a leading number: whatever follows it is ignored.
    bool LeadingHex(uint32_t& v) {
        SkipBlanks();
        char* end = nullptr;
        errno = 0;
        // Unlike Hex, nothing has to end the field: "1a2 Speed" yields 0x1a2 and leaves the rest
        // unread. Values above 32 bits are refused.
        if (*p_ == '-' || *p_ == '+') return false;
        const unsigned long long x = std::strtoull(p_, &end, 16);
        if (end == p_ || errno == ERANGE || x > 0xFFFFFFFFull) return false;
        p_ = end;
        v = uint32_t(x);
        return true;
    }

private:
    template <typename Store>
    FieldStatus Finish(const char* end, bool overflow, Store store) {
        // A field that stops on another character, such as "12x", is not a number even if it also
        // overflowed. Shape is judged before size.
        if (end == p_ || !FieldEnds(end)) return FieldStatus::NotANumber;
        p_ = end;
        // The pointer moves past an overflowing field before TooBig is returned, and the output is
        // left unstored.
        if (overflow) return FieldStatus::TooBig;
        store();
        return FieldStatus::Ok;
    }
    static bool FieldEnds(const char* end) { return *end == '\0' || *end == ' ' || *end == '\t'; }
    void SkipBlanks() {
        while (*p_ == ' ' || *p_ == '\t') ++p_;
    }
    const char* p_;
};

// Reads the numeric fields of one line in order, each with its name and range, and
// keeps the first problem.
class LineFields {
public:
    explicit LineFields(const std::string& line) : r_(line) {}

    // Hexadecimal within [0, hi]; `alsoSigned16` also takes ffff8000..ffffffff, the
    // sign-extended form of a 16-bit value with bit 15 set.
    template <typename T>
    LineFields& Hex(const char* name, unsigned long long hi, T& out, bool alsoSigned16 = false) {
        // After the first failure every later call does nothing. The chain of fields can therefore
        // go on without checks in between, and the first problem is the one kept.
        if (status_ != ConfigFileStatus::Ok) return *this;
        unsigned long long v = 0;
        const FieldStatus f = r_.Hex(v);
        // Only ParVar passes true. For example, "ffff8000" is accepted and the conversion to
        // uint16_t keeps 0x8000, and "ffffffff" becomes 0xFFFF.
        const bool signedForm = alsoSigned16 && v >= 0xFFFF8000ull && v <= 0xFFFFFFFFull;
        if (f == FieldStatus::Ok && (v <= hi || signedForm)) {
            out = T(v);
        } else {
            char buf[128];
            // The limit prints in hex, e.g. "Cmd must be a hexadecimal number from 0 to ffff".
            std::snprintf(buf, sizeof buf, "%s must be a hexadecimal number from 0 to %llx", name, hi);
            Fail(f, buf);
        }
        return *this;
    }
    template <typename T>
    LineFields& Dec(const char* name, long long lo, long long hi, T& out) {
        if (status_ != ConfigFileStatus::Ok) return *this;
        long long v = 0;
        const FieldStatus f = r_.Dec(v);
        if (f == FieldStatus::Ok && v >= lo && v <= hi) {
            out = T(v);
        } else {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s must be a decimal number from %lld to %lld", name, lo, hi);
            Fail(f, buf);
        }
        return *this;
    }
    LineFields& Float(float& out, std::string& text) {
        // A float field that fails always makes the line unrecognized. Its range is checked later,
        // against the dictionary.
        if (status_ == ConfigFileStatus::Ok && r_.Float(out, text) != FieldStatus::Ok) Fail(FieldStatus::NotANumber, "");
        return *this;
    }
    LineFields& End() {
        // Any text after the last expected field makes the line unrecognized.
        if (status_ == ConfigFileStatus::Ok && !r_.AtEnd()) Fail(FieldStatus::NotANumber, "");
        return *this;
    }
    FieldReader& Reader() { return r_; }
    ConfigFileStatus Status() const { return status_; }
    const std::string& Why() const { return why_; }

private:
    // A field that is not a number, or text where none belongs, makes the line
    // unrecognized; a number that does not fit makes it a bad value.
    void Fail(FieldStatus f, const char* rangeText) {
        // A number that parsed but fell outside its range arrives here with f == Ok and becomes
        // BadValue. Only BadValue keeps a reason; an empty reason makes LineProblem use the "not
        // in the format" wording.
        status_ = f == FieldStatus::NotANumber ? ConfigFileStatus::NotRecognized : ConfigFileStatus::BadValue;
        if (status_ == ConfigFileStatus::BadValue) why_ = rangeText;
    }
    FieldReader r_;
    ConfigFileStatus status_ = ConfigFileStatus::Ok;
    std::string why_;
};

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

ConfigFileStatus ParseObjectLine(const std::string& line, ConfigObjectLine& o, std::string& why) {
    LineFields f(line);
    // Both fields accept up to ffffffff and wrap into int32_t. A negative value that was written
    // as "ffffffff" reads back as -1.
    f.Hex("the register index", 0xFFFFFFFF, o.index).Hex("the integer value", 0xFFFFFFFF, o.intValue);
    f.Float(o.floatValue, o.floatText);
    // The defaults are set before the optional tail, so a line of three fields counts as selected
    // and has no alias.
    o.selected = 1;
    o.alias.clear();
    if (f.Status() == ConfigFileStatus::Ok && !f.Reader().AtEnd()) {
        int32_t selected = 0;
        f.Dec("the selected flag", INT32_MIN, INT32_MAX, selected);
        // Any nonzero decimal, such as 2, counts as selected. Everything after the flag, inner
        // blanks included, becomes the alias.
        o.selected = selected != 0;
        o.alias = f.Reader().Rest();
    }
    why = f.Why();
    return f.Status();
}

std::string LineQuoted(const std::string& line) {
    // Quoted lines are cut to 60 characters, with "..." added.
    constexpr std::size_t kShown = 60;
    return "\"" + (line.size() > kShown ? line.substr(0, kShown) + "..." : line) + "\"";
}

// "line 12: Accel must be ..." or "line 12 is not in the configuration file's format: ...".
std::string LineProblem(int number, const std::string& line, const std::string& why) {
    const std::string where = "line " + std::to_string(number);
    if (!why.empty()) return where + ": " + why + " (" + LineQuoted(line) + ")";
    return where + " is not in the configuration file's format: " + LineQuoted(line);
}

}  // namespace

// Blocks the calling thread for the whole wait.
void DefaultRetryWait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ConfigFileStatus ParseConfigHeaderLine(const std::string& line, ConfigCommandsHeader& h, std::string& why) {
    LineFields f(line);
    // The header line has exactly six fields: NumCmds and PtrCmd in hex up to ffff, WorkMode in
    // decimal 0..65535, then three signed 32-bit speeds.
    f.Hex("NumCmds", 0xFFFF, h.NumCmds).Hex("PtrCmd", 0xFFFF, h.PtrCmd).Dec("WorkMode", 0, 0xFFFF, h.WorkMode);
    f.Dec("AnMinSpeed", INT32_MIN, INT32_MAX, h.AnMinSpeed).Dec("AnMaxSpeed", INT32_MIN, INT32_MAX, h.AnMaxSpeed);
    f.Dec("EgMaxSpeed", INT32_MIN, INT32_MAX, h.EgMaxSpeed).End();
    why = f.Why();
    return f.Status();
}

ConfigFileStatus ParseConfigCommandLine(const std::string& line, ConfigCommandLine& c, std::string& why) {
    LineFields f(line);
    // The six command fields in order, with Accel and Decel limited to 0..65535 and nothing
    // allowed after ParVar.
    f.Hex("Cmd", 0xFFFF, c.cmd).Dec("Par0", INT32_MIN, INT32_MAX, c.par0).Dec("Accel", 0, 0xFFFF, c.accel);
    f.Dec("Decel", 0, 0xFFFF, c.decel).Dec("Vel", INT32_MIN, INT32_MAX, c.vel);
    f.Hex("ParVar", 0xFFFF, c.parVar, true).End();
    why = f.Why();
    return f.Status();
}

ConfigFileStatus ParseConfigurationText(const std::string& text, ConfigurationFile& out, std::string* why) {
    const std::vector<std::string> lines = SplitTextLines(text);
    // `why` is optional. Since `f` is built locally and moved only at the end, `out` is untouched
    // on any refusal.
    auto refuse = [&](ConfigFileStatus status, std::string reason) {
        if (why) *why = std::move(reason);
        return status;
    };
    if (lines.empty() || lines[0] != kConfigMagicLine)
        return refuse(ConfigFileStatus::NotRecognized, std::string("the first line is not \"") + kConfigMagicLine + "\"");
    ConfigurationFile f;
    // The sections run in order: watch lines until the exact "DRV_OBJ" line, object lines until
    // the exact "STRUCT_CMD" line, then a single header line (the next non-blank one), then
    // command lines.
    enum class Section { Watch, Objects, Header, Commands } section = Section::Watch;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Numbers count every line from 1, blank ones included, so they match what an editor
        // shows.
        const int number = int(i + 1);
        if (IsBlank(line)) continue;
        ConfigFileStatus status = ConfigFileStatus::Ok;
        std::string reason;
        switch (section) {
        case Section::Watch: {
            if (line == kConfigObjectsLine) {
                section = Section::Objects;
                break;
            }
            uint32_t index = 0;
            FieldReader r(line);
            // A watch line that does not start with a hex number refuses the whole file.
            if (!r.LeadingHex(index)) status = ConfigFileStatus::NotRecognized;
            f.watch.push_back(int32_t(index));
            break;
        }
        case Section::Objects: {
            if (line == kConfigCommandsLine) {
                section = Section::Header;
                break;
            }
            ConfigObjectLine o;
            o.line = number;
            status = ParseObjectLine(line, o, reason);
            f.objects.push_back(std::move(o));
            break;
        }
        case Section::Header:
            status = ParseConfigHeaderLine(line, f.header, reason);
            f.hasCommands = true;
            f.headerLine = number;
            section = Section::Commands;
            break;
        case Section::Commands: {
            // Lines past the limit are skipped without being parsed, so even a malformed extra
            // line does not refuse the file.
            if (f.commands.size() >= std::size_t(kCommandEntries)) break;  // only the first 16 count
            ConfigCommandLine c;
            c.line = number;
            status = ParseConfigCommandLine(line, c, reason);
            f.commands.push_back(c);
            break;
        }
        }
        if (status != ConfigFileStatus::Ok) return refuse(status, LineProblem(number, line, reason));
    }
    out = std::move(f);
    return ConfigFileStatus::Ok;
}

ConfigFileStatus ReadConfigurationFile(const std::string& path, ConfigurationFile& out, const RetryWait& wait,
                                       std::string* why) {
    std::string text, error;
    ReadFileStatus status = ReadFileStatus::CannotOpen;
    // Only CannotOpen is retried; any other read result stops at once. That gives 31 attempts with
    // 30 waits of 100 ms, about 3 s. An empty `wait` retries at once.
    for (int attempt = 1; attempt <= kConfigOpenAttempts; ++attempt) {
        status = ReadFileBounded(path, {kConfigFileMaxBytes, kConfigFileMaxLineChars}, text, error);
        if (status != ReadFileStatus::CannotOpen) break;
        if (attempt < kConfigOpenAttempts && wait) wait(kConfigOpenRetryMs);
    }
    // Every read failure, size limits included, becomes OpenFailed, carrying the reader's own
    // error text.
    if (status != ReadFileStatus::Ok) {
        if (why) *why = error;
        return ConfigFileStatus::OpenFailed;
    }
    return ParseConfigurationText(text, out, why);
}

// Checks only objects the active dictionary holds as writable; the others are never written. It
// stops at the first offending line. LoadConfiguration passes false, so there the commands header
// rules are skipped.
ConfigFileStatus CheckConfigurationValues(const ConfigurationFile& file, bool commandsForDrive, std::string* why) {
    auto refuse = [&](int line, const std::string& reason) {
        if (why) *why = "line " + std::to_string(line) + ": " + reason;
        return ConfigFileStatus::BadValue;
    };
    char buf[200];
    for (const ConfigObjectLine& o : file.objects) {
        const int row = FindObjectRow(o.index);
        if (row < 0 || ActiveDictionary()[row].readOnly) continue;  // never written
        const ObjectDescriptor& d = ActiveDictionary()[row];
        if (d.isFloat && !std::isfinite(o.floatValue)) {
            std::snprintf(buf, sizeof buf, "%s must be a finite float (within +/-3.4E38), not %s", d.name,
                          o.floatText.c_str());
            return refuse(o.line, buf);
        }
        // A one-register object takes its signed or unsigned 16-bit reading: -32768 (read from
        // "ffff8000") passes, while 65536 ("10000") is refused.
        if (!d.isFloat && d.size < 2 && (o.intValue < -32768 || o.intValue > 0xFFFF)) {
            std::snprintf(buf, sizeof buf, "%s holds one register: a value from -32768 to 65535, not %d (%XH)", d.name,
                          o.intValue, unsigned(o.intValue));
            return refuse(o.line, buf);
        }
    }
    if (commandsForDrive && file.hasCommands) {
        const std::string problem = CommandsHeaderWriteProblem(file.header.WorkMode, file.header.NumCmds);
        // A non-empty text from CommandsHeaderWriteProblem refuses the file at the header's line.
        if (!problem.empty()) return refuse(file.headerLine, problem);
    }
    return ConfigFileStatus::Ok;
}

std::string FormatConfigFloat(float value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f", double(value));
    // Non-finite values go out as "%f" prints them, e.g. "inf", because no decimal count would
    // make them read back.
    if (!std::isfinite(value)) return buf;
    for (int decimals = 6; decimals <= 60; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, double(value));
        const float back = std::strtof(buf, nullptr);
        // Decimals grow until strtof gives back the same bits. 0.1f stops at "0.100000", while
        // 1e-7f needs more than six because "0.000000" reads as 0. If none matches, the 60-decimal
        // text is returned.
        if (std::memcmp(&back, &value, sizeof value) == 0) break;
    }
    return buf;
}

std::string FormatConfiguration(const std::vector<int32_t>& watchIndices, const ConfigOmissions& omit) {
    std::string out;
    char buf[256];
    auto line = [&](const std::string& s) { out += s + "\r\n"; };
    line(kConfigMagicLine);
    for (int32_t index : watchIndices) {
        // Plain hex, the form LeadingHex reads back.
        std::snprintf(buf, sizeof buf, "%x", unsigned(index));
        line(buf);
    }
    line(kConfigObjectsLine);
    const ObjectDescriptor* table = ActiveDictionary();
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        if (std::find(omit.rows.begin(), omit.rows.end(), row) != omit.rows.end()) continue;
        const ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        // Cache rows line up with dictionary rows. A negative int value prints as eight hex digits
        // (-1 becomes "ffffffff"), which the reader's 0..ffffffff range accepts.
        std::snprintf(buf, sizeof buf, "%04x %04x %s %d", unsigned(table[row].index), unsigned(e.intValue),
                      FormatConfigFloat(e.floatValue).c_str(), e.selected ? 1 : 0);
        std::string text = buf;
        if (table[row].category == CategoryUserVariables) text += " " + AliasText(AliasSlotOfRow(row));
        line(text);
    }
    // With the commands omitted there is no "STRUCT_CMD" line at all, so a reader finds
    // hasCommands false and ApplyConfigCommands leaves the record as it is.
    if (omit.commands) return out;
    line(kConfigCommandsLine);
    const CommandsStructureRecord& cs = CommandsStructure;
    std::snprintf(buf, sizeof buf, "%x %x %d %d %d %d", unsigned(cs.NumCmds), unsigned(cs.PtrCmd), cs.WorkMode,
                  cs.AnMinSpeed, cs.AnMaxSpeed, cs.EgMaxSpeed);
    line(buf);
    for (const CommandEntry& e : cs.Commands) {
        // ParVar goes out as a signed 16-bit number, as the drive's tools always wrote it.
        std::snprintf(buf, sizeof buf, "%x %d %d %d %d %x", unsigned(e.Cmd()), e.Par0(), int(e.Accel()),
                      int(e.Decel()), e.Vel(), unsigned(int(int16_t(e.ParVar()))));
        line(buf);
    }
    return out;
}

ConfigFileStatus SaveConfiguration(const std::string& path, const std::vector<int32_t>& watchIndices,
                                   const ConfigOmissions& omit, std::string* why) {
    std::string error;
    // On failure the error text of SaveFileSafely is passed to the caller.
    if (SaveFileSafely(path, FormatConfiguration(watchIndices, omit), error)) return ConfigFileStatus::Ok;
    if (why) *why = error;
    return ConfigFileStatus::WriteFailed;
}

void ApplyCommandsHeader(const ConfigCommandsHeader& h, CommandsStructureRecord& cs) {
    cs.NumCmds = h.NumCmds;
    cs.PtrCmd = h.PtrCmd;
    cs.WorkMode = h.WorkMode;
    cs.AnMinSpeed = h.AnMinSpeed;
    cs.AnMaxSpeed = h.AnMaxSpeed;
    cs.EgMaxSpeed = h.EgMaxSpeed;
}

void ApplyCommandLine(const ConfigCommandLine& c, CommandEntry& e) {
    e.SetCmd(c.cmd);
    e.SetPar0(c.par0);
    e.SetAccel(c.accel);
    e.SetDecel(c.decel);
    e.SetVel(c.vel);
    e.SetParVar(c.parVar);
}

void ApplyConfigCommands(const ConfigurationFile& file) {
    if (!file.hasCommands) return;
    CommandsStructureRecord& cs = CommandsStructure;
    ApplyCommandsHeader(file.header, cs);
    // Only as many entries as the file has are copied, never more than the record holds. Entries
    // past the file's count keep their values.
    for (std::size_t i = 0; i < file.commands.size() && i < cs.Commands.size(); ++i)
        ApplyCommandLine(file.commands[i], cs.Commands[i]);
}

void ApplyConfiguration(const ConfigurationFile& file) {
    // Clearing first means any object the file does not name ends with known = 0, and every alias
    // slot is zeroed.
    ObjectValueCache.fill(ObjectCacheEntry{});
    for (auto& slot : UserVariableAliases) slot.fill(0);
    for (const ConfigObjectLine& o : file.objects) {
        const int row = FindObjectRow(o.index);
        if (row < 0) continue;  // an object of the other dictionary
        // An alias is set only when the line carried one; otherwise the slot stays zeroed.
        if (ActiveDictionary()[row].category == CategoryUserVariables && !o.alias.empty())
            SetAliasText(AliasSlotOfRow(row), o.alias);
        ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        e.intValue = o.intValue;
        e.floatValue = o.floatValue;
        e.selected = o.selected ? 1 : 0;
        e.known = 1;
    }
    ApplyConfigCommands(file);
}

ConfigFileStatus LoadConfiguration(const std::string& path, std::vector<int32_t>& watchIndices, const RetryWait& wait,
                                   std::string* why) {
    ConfigurationFile file;
    ConfigFileStatus status = ReadConfigurationFile(path, file, wait, why);
    // The cache holds what the windows send later: nothing that could not be typed.
    if (status == ConfigFileStatus::Ok) status = CheckConfigurationValues(file, false, why);
    if (status != ConfigFileStatus::Ok) return status;
    watchIndices.clear();
    for (int32_t index : file.watch) {
        // The limit of 256 counts only kept indices. Indices the active dictionary lacks are
        // dropped, and duplicates are kept.
        if (watchIndices.size() >= std::size_t(kMaxWatchLines)) break;
        if (FindObjectRow(index) >= 0) watchIndices.push_back(index);
    }
    ApplyConfiguration(file);
    return ConfigFileStatus::Ok;
}
