#include "model/ConfigurationFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "model/CommandsStructure.h"
#include "model/ObjectDictionary.h"

namespace {

// Field-by-field reading in the manner of sscanf: blanks before a field are skipped,
// and a field must be a complete number.
class FieldReader {
public:
    explicit FieldReader(const std::string& line) : p_(line.c_str()) {}

    bool Hex(uint32_t& v) { return Unsigned(16, v); }
    bool Dec(int32_t& v) {
        SkipBlanks();
        char* end = nullptr;
        errno = 0;
        const long long x = std::strtoll(p_, &end, 10);
        if (end == p_ || errno == ERANGE || x < INT32_MIN || x > INT32_MAX || !FieldEnds(end)) return false;
        p_ = end;
        v = int32_t(x);
        return true;
    }
    bool Float(float& v) {
        SkipBlanks();
        char* end = nullptr;
        const float x = std::strtof(p_, &end);
        if (end == p_ || !FieldEnds(end)) return false;
        p_ = end;
        v = x;
        return true;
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
        if (*p_ == '-' || *p_ == '+') return false;
        const unsigned long long x = std::strtoull(p_, &end, 16);
        if (end == p_ || errno == ERANGE || x > 0xFFFFFFFFull) return false;
        p_ = end;
        v = uint32_t(x);
        return true;
    }

private:
    bool Unsigned(int base, uint32_t& v) {
        SkipBlanks();
        if (*p_ == '-' || *p_ == '+') return false;
        char* end = nullptr;
        errno = 0;
        const unsigned long long x = std::strtoull(p_, &end, base);
        if (end == p_ || errno == ERANGE || x > 0xFFFFFFFFull || !FieldEnds(end)) return false;
        p_ = end;
        v = uint32_t(x);
        return true;
    }
    static bool FieldEnds(const char* end) { return *end == '\0' || *end == ' ' || *end == '\t'; }
    void SkipBlanks() {
        while (*p_ == ' ' || *p_ == '\t') ++p_;
    }
    const char* p_;
};

bool IsBlank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool ParseObjectLine(const std::string& line, ConfigObjectLine& o) {
    FieldReader r(line);
    uint32_t index = 0, intBits = 0;
    if (!r.Hex(index) || !r.Hex(intBits) || !r.Float(o.floatValue)) return false;
    o.index = int32_t(index);
    o.intValue = int32_t(intBits);
    o.selected = 1;
    o.alias.clear();
    if (r.AtEnd()) return true;
    int32_t selected = 0;
    if (!r.Dec(selected)) return false;
    o.selected = selected != 0;
    o.alias = r.Rest();
    return true;
}

bool ParseHeaderLine(const std::string& line, ConfigurationFile& f) {
    FieldReader r(line);
    uint32_t num = 0, ptr = 0;
    if (!r.Hex(num) || !r.Hex(ptr) || !r.Dec(f.WorkMode) || !r.Dec(f.AnMinSpeed) || !r.Dec(f.AnMaxSpeed) ||
        !r.Dec(f.EgMaxSpeed) || !r.AtEnd())
        return false;
    f.NumCmds = int32_t(num);
    f.PtrCmd = int32_t(ptr);
    return true;
}

bool ParseCommandLine(const std::string& line, ConfigCommandLine& c) {
    FieldReader r(line);
    uint32_t cmd = 0, parVar = 0;
    int32_t accel = 0, decel = 0;
    if (!r.Hex(cmd) || !r.Dec(c.par0) || !r.Dec(accel) || !r.Dec(decel) || !r.Dec(c.vel) || !r.Hex(parVar) ||
        !r.AtEnd())
        return false;
    // Stored with the widths of the entry's fields.
    c.cmd = uint16_t(cmd);
    c.accel = uint16_t(accel);
    c.decel = uint16_t(decel);
    c.parVar = uint16_t(parVar);
    return true;
}

}  // namespace

void DefaultRetryWait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ConfigFileStatus ParseConfigurationText(const std::string& text, ConfigurationFile& out) {
    const std::vector<std::string> lines = SplitLines(text);
    if (lines.empty() || lines[0] != kConfigMagicLine) return ConfigFileStatus::NotRecognized;
    ConfigurationFile f;
    enum class Section { Watch, Objects, Header, Commands } section = Section::Watch;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (IsBlank(line)) continue;
        switch (section) {
        case Section::Watch: {
            if (line == kConfigObjectsLine) {
                section = Section::Objects;
                break;
            }
            uint32_t index = 0;
            FieldReader r(line);
            if (!r.LeadingHex(index)) return ConfigFileStatus::NotRecognized;
            f.watch.push_back(int32_t(index));
            break;
        }
        case Section::Objects: {
            if (line == kConfigCommandsLine) {
                section = Section::Header;
                break;
            }
            ConfigObjectLine o;
            if (!ParseObjectLine(line, o)) return ConfigFileStatus::NotRecognized;
            f.objects.push_back(std::move(o));
            break;
        }
        case Section::Header:
            if (!ParseHeaderLine(line, f)) return ConfigFileStatus::NotRecognized;
            f.hasCommands = true;
            section = Section::Commands;
            break;
        case Section::Commands: {
            if (f.commands.size() >= std::size_t(kCommandEntries)) break;  // only the first 16 count
            ConfigCommandLine c;
            if (!ParseCommandLine(line, c)) return ConfigFileStatus::NotRecognized;
            f.commands.push_back(c);
            break;
        }
        }
    }
    out = std::move(f);
    return ConfigFileStatus::Ok;
}

ConfigFileStatus ReadConfigurationFile(const std::string& path, ConfigurationFile& out, const RetryWait& wait) {
    std::ifstream in;
    for (int attempt = 1; attempt <= kConfigOpenAttempts; ++attempt) {
        in.open(path, std::ios::binary);
        if (in.is_open()) break;
        if (attempt < kConfigOpenAttempts && wait) wait(kConfigOpenRetryMs);
    }
    if (!in.is_open()) return ConfigFileStatus::OpenFailed;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return ConfigFileStatus::OpenFailed;
    return ParseConfigurationText(text.str(), out);
}

std::string FormatConfigFloat(float value) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f", double(value));
    if (!std::isfinite(value)) return buf;
    for (int decimals = 6; decimals <= 60; ++decimals) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, double(value));
        const float back = std::strtof(buf, nullptr);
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
        std::snprintf(buf, sizeof buf, "%x", unsigned(index));
        line(buf);
    }
    line(kConfigObjectsLine);
    const ObjectDescriptor* table = ActiveDictionary();
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        if (std::find(omit.rows.begin(), omit.rows.end(), row) != omit.rows.end()) continue;
        const ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        std::snprintf(buf, sizeof buf, "%04x %04x %s %d", unsigned(table[row].index), unsigned(e.intValue),
                      FormatConfigFloat(e.floatValue).c_str(), e.selected ? 1 : 0);
        std::string text = buf;
        if (table[row].category == CategoryUserVariables) text += " " + AliasText(AliasSlotOfRow(row));
        line(text);
    }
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
                                   const ConfigOmissions& omit) {
    const std::string text = FormatConfiguration(watchIndices, omit);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return ConfigFileStatus::WriteFailed;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ConfigFileStatus::WriteFailed;
    }
    return ConfigFileStatus::Ok;
}

void ApplyConfigCommands(const ConfigurationFile& file) {
    if (!file.hasCommands) return;
    CommandsStructureRecord& cs = CommandsStructure;
    cs.NumCmds = file.NumCmds;
    cs.PtrCmd = file.PtrCmd;
    cs.WorkMode = file.WorkMode;
    cs.AnMinSpeed = file.AnMinSpeed;
    cs.AnMaxSpeed = file.AnMaxSpeed;
    cs.EgMaxSpeed = file.EgMaxSpeed;
    for (std::size_t i = 0; i < file.commands.size() && i < cs.Commands.size(); ++i) {
        const ConfigCommandLine& c = file.commands[i];
        CommandEntry& e = cs.Commands[i];
        e.SetCmd(c.cmd);
        e.SetPar0(c.par0);
        e.SetAccel(c.accel);
        e.SetDecel(c.decel);
        e.SetVel(c.vel);
        e.SetParVar(c.parVar);
    }
}

void ApplyConfiguration(const ConfigurationFile& file) {
    ObjectValueCache.fill(ObjectCacheEntry{});
    for (auto& slot : UserVariableAliases) slot.fill(0);
    for (const ConfigObjectLine& o : file.objects) {
        const int row = FindObjectRow(o.index);
        if (row < 0) continue;  // an object of the other dictionary
        if (ActiveDictionary()[row].category == CategoryUserVariables && !o.alias.empty())
            SetAliasText(AliasSlotOfRow(row), o.alias);
        ObjectCacheEntry& e = ObjectValueCache[std::size_t(row)];
        e.intValue = o.intValue;
        e.floatValue = o.floatValue;
        e.selected = o.selected ? 1 : 0;
    }
    ApplyConfigCommands(file);
}

ConfigFileStatus LoadConfiguration(const std::string& path, std::vector<int32_t>& watchIndices, const RetryWait& wait) {
    ConfigurationFile file;
    const ConfigFileStatus status = ReadConfigurationFile(path, file, wait);
    if (status != ConfigFileStatus::Ok) return status;
    watchIndices.clear();
    for (int32_t index : file.watch) {
        if (watchIndices.size() >= std::size_t(kMaxWatchLines)) break;
        if (FindObjectRow(index) >= 0) watchIndices.push_back(index);
    }
    ApplyConfiguration(file);
    return ConfigFileStatus::Ok;
}
