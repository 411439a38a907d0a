#include "factory/Customization.h"

#include "comm/SafeFile.h"
#include "factory/DriveReport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::optional<int> HexField(const std::string& text, std::size_t at, std::size_t length) {
    if (at + length > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<int> DecimalField(const std::string& text, std::size_t at, std::size_t length) {
    if (at + length > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

constexpr BoardInfo kBoards[] = {
    {848, "ZRB04", true},
    {866, "ZRB05", true},
    {1074, "ZRB06", false},
    {1144, "ZRB9H", false},
};

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Entries of `folder` whose name passes `match` and whose kind passes `kind`, sorted.
FoundEntry FindOne(const std::string& folder, const std::function<bool(const std::string&)>& match,
                   bool (*kind)(const std::string&)) {
    FoundEntry found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (match(name) && kind(folder + "/" + name)) found.matches.push_back(name);
    }
    ::closedir(dir);
    std::sort(found.matches.begin(), found.matches.end());
    if (found.matches.size() == 1) found.path = folder + "/" + found.matches.front();
    return found;
}

std::string FirstLine(const std::string& text, std::size_t maxChars) {
    std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.substr(0, maxChars);
}

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::optional<int> StrictDecimal(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty() || t.size() > 9) return std::nullopt;
    return DecimalField(t, 0, t.size());
}

std::string Bits(uint32_t value, int high, int low) {
    std::string text;
    for (int bit = high; bit >= low; --bit) text += (value >> bit) & 1u ? '1' : '0';
    return text;
}

std::string Format(const char* format, const std::string& argument) {
    std::string text(format);
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

}  // namespace

std::optional<CustomizationCode> ParseCustomizationCode(const std::string& text) {
    if (text.size() != kCustomizationCodeLength || text[0] != 'C') return std::nullopt;
    const auto number = HexField(text, 1, 3);
    const auto major = HexField(text, 4, 2);
    const auto minor = HexField(text, 6, 2);
    const auto revision = HexField(text, 8, 2);
    const auto setup = DecimalField(text, 10, 3);
    if (!number || !major || !minor || !revision || !setup) return std::nullopt;
    return CustomizationCode{*number, *major, *minor, *revision, *setup};
}

bool CodeNumberAccepted(int codeNumber) { return codeNumber < kFirstRefusedCode || codeNumber > kLastRefusedCode; }

int ExpectedBootVersion(int codeNumber) { return codeNumber > kLastRefusedCode ? 1 : 2; }

const BoardInfo* FindBoard(uint32_t boardType) {
    for (const auto& board : kBoards)
        if (board.boardType == boardType) return &board;
    return nullptr;
}

std::string FirmwareImagePath(const std::string& firmwareRoot, const BoardInfo& board, const CustomizationCode& code) {
    char text[512];
    std::snprintf(text, sizeof text, "%s/%s/C%3x/%s_%3x_V%x.%02xr%02x.ebi", firmwareRoot.c_str(), board.name,
                  unsigned(code.codeNumber), board.name, unsigned(code.codeNumber), unsigned(code.versionMajor),
                  unsigned(code.versionMinor), unsigned(code.versionRevision));
    return text;
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<int> BootVersionOfText(const std::string& bootText) { return HexField(bootText, 9, 2); }

bool FirmwareTextMatchesCode(const std::string& text, const CustomizationCode& code) {
    return HexField(text, 6, 3) == code.codeNumber && HexField(text, 11, 2) == code.versionMajor &&
           HexField(text, 14, 2) == code.versionMinor && HexField(text, 17, 2) == code.versionRevision;
}

FoundEntry FindSetupFolder(const std::string& setupRoot, int setupNumber) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d", setupNumber);
    const std::string start = prefix;
    return FindOne(
        setupRoot, [&](const std::string& name) { return name.compare(0, start.size(), start) == 0; }, IsFolder);
}

FoundEntry FindFileBySuffix(const std::string& folder, const std::string& suffix) {
    return FindOne(
        folder,
        [&](const std::string& name) {
            return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        },
        IsRegularFile);
}

std::optional<uint32_t> ParseDipsFile(const std::string& text) {
    const std::string line = Trim(FirstLine(text, 9));
    if (line.empty() || line.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto digit = HexField(line, i, 1);
        if (!digit) return std::nullopt;
        value = value * 16u + uint32_t(*digit);
    }
    return value;
}

std::string DipMismatchText(uint32_t current, uint32_t required) {
    return "Current Dips Switches value doesn't match the required one!\nCurrent  : DIP2=" + Bits(current, 11, 8) +
           " DIP1=" + Bits(current, 7, 0) + "\nRequired: DIP2=" + Bits(required, 11, 8) + " DIP1=" + Bits(required, 7, 0);
}

std::optional<BaudId> ParseBaudIdFile(const std::string& text, std::string& error) {
    const auto firstEnd = text.find('\n');
    const std::string first = FirstLine(text, 249);
    const std::string second = firstEnd == std::string::npos ? std::string() : FirstLine(text.substr(firstEnd + 1), 249);
    const auto code = StrictDecimal(first);
    const auto node = StrictDecimal(second);
    if (!code || *code > 3) {
        error = "Baud_Id.txt: the bit-rate code on line 1 must be 0, 1, 2 or 3 (found \"" + first + "\")";
        return std::nullopt;
    }
    if (!node || *node < 1 || *node > 127) {
        error = "Baud_Id.txt: the node number on line 2 must be 1 to 127 (found \"" + second + "\")";
        return std::nullopt;
    }
    return BaudId{*code, *node};
}

void CustomizationTexts::StartRun() {
    boardSerial.clear();
    customizationCode.clear();
    firmwareName.clear();
    applicationName.clear();
    configName.clear();
    camName = "NA";
}

std::string CertificationRecord(const CustomizationTexts& t, const CertificationInfo& info) {
    const std::string hyphens = "\n---------------------------------------------------\n";
    const std::string closing = "\n\n---------------------------------------------------\n";
    std::string r;
    r += hyphens;
    r += "\n-        Final Customization Certification        -\n";
    r += hyphens;
    r += Format("\nDate                : %s", info.dateTime);
    r += Format("\nTool Version        : TQR_MODBUS V%s", info.toolVersion);
    r += "\nHost                : " + info.hostName + " (" + info.hostAddress + ")";
    r += Format("\nOperator            : %s", info.operatorName);
    r += Format("\nSystem Serial Number: %s", t.systemSerial);
    if (info.codeNumber == kCodeMorskSerial) r += "\nBoard Serial Number : " + t.boardSerial + " " + t.morskSerial;
    else r += Format("\nBoard Serial Number : %s", t.boardSerial);
    r += Format("\nCustomization Code  : %s", t.customizationCode);
    r += Format("\nFirmware Name       : %s", t.firmwareName);
    r += Format("\nApplication Name    : %s", t.applicationName);
    r += Format("\nConfig Name         : %s", t.configName);
    r += Format("\nCAM Name            : %s", t.camName);
    r += closing;
    r += info.error != 0 ? "\nCertification Status: Unsuccessful! Error: " + std::to_string(info.error)
                         : std::string("\nCertification Status: Successful");
    r += closing;
    return WithCrLf(r);
}

namespace {

// A kill (or a power cut) can stop a write() between two pages of the file, leaving the
// start of a record at its end; the next record would then follow half a record. So
// each append first notes, beside the certification file, where its record begins and
// the record itself; the next append (of any station, under the same lock) completes a
// record that was cut short, and the note goes once its record is whole. Nothing that
// another station wrote is ever changed: a station whose own write fails takes back only
// the bytes it wrote.
constexpr const char* kPendingTag = "TQR-CERT-APPEND";

std::string PendingAppendPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".pending";
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Completes the record of an append that was stopped, when the note says one was under
// way and the file ends with the start of that record. False (with the reason) only
// when the rest could not be written.
bool CompletePendingAppend(int fd, const std::string& path, std::string& error) {
    const std::string pending = PendingAppendPath(path);
    std::string note, why;
    if (ReadFileBounded(pending, {std::size_t(1) << 30, std::size_t(1) << 30}, note, why) != ReadFileStatus::Ok)
        return true;  // no note: the last append finished (or never began)
    // "TAG offset length\n" and the record (which may begin with a line end itself).
    long long offset = -1;
    std::size_t length = 0;
    const std::size_t lineEnd = note.find('\n');
    const std::size_t header = lineEnd == std::string::npos ? note.size() : lineEnd + 1;
    char tag[32] = {};
    char extra = 0;
    const bool parsed = lineEnd != std::string::npos &&
                        std::sscanf(note.substr(0, lineEnd).c_str(), "%31s %lld %zu %c", tag, &offset, &length, &extra) == 3 &&
                        std::strcmp(tag, kPendingTag) == 0 && offset >= 0 && note.size() == header + length;
    struct stat st {};
    if (parsed && ::fstat(fd, &st) == 0 && st.st_size > offset && st.st_size < offset + (long long)length) {
        const std::string_view record = std::string_view(note).substr(header);
        const std::size_t done = std::size_t(st.st_size - offset);
        std::string written(done, '\0');
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = in >= 0 && ::pread(in, written.data(), done, offset) == ssize_t(done);
        if (in >= 0) ::close(in);
        // Only the record's own start is completed: anything else stays as it is.
        if (read && record.substr(0, done) == written) {
            if (!WriteAll(fd, record.data() + done, record.size() - done) || ::fsync(fd) != 0) {
                error = path + ": the record of an append that was stopped could not be completed: " +
                        std::strerror(errno);
                return false;
            }
        }
    }
    ::unlink(pending.c_str());
    return true;
}

}  // namespace

bool AppendCertificationRecord(const std::string& path, const std::string& record,
                               const std::function<void(int ms)>& wait, std::string& error) {
    constexpr int kAttempts = 31;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0 && wait) wait(100);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = path + ": " + std::strerror(errno);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = path + ": locked by another station";
            ::close(fd);
            continue;
        }
        auto finish = [&](bool ok) {
            ::flock(fd, LOCK_UN);
            ::close(fd);
            return ok;
        };
        if (!CompletePendingAppend(fd, path, error)) return finish(false);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = path + ": " + std::strerror(errno);
            return finish(false);
        }
        // The note is a help, not a condition: a folder that takes no new file still
        // gets its record.
        const std::string pending = PendingAppendPath(path);
        std::string noteError;
        const bool noted = SaveFileSafely(
            pending, std::string(kPendingTag) + " " + std::to_string(st.st_size) + " " + std::to_string(record.size()) +
                         "\n" + record,
            noteError);
        // The whole record, then flushed, so a record is never cut or mixed.
        const bool written = WriteAll(fd, record.data(), record.size());
        const bool synced = written && ::fsync(fd) == 0;
        if (!synced) {
            // Nothing of a record that was not written stays in the file.
            error = path + ": " + std::strerror(errno ? errno : EIO);
            if (::ftruncate(fd, st.st_size) == 0 && ::fsync(fd) == 0 && noted) ::unlink(pending.c_str());
            return finish(false);
        }
        if (noted) ::unlink(pending.c_str());
        return finish(true);
    }
    return false;
}

void ReadHostIdentity(std::string& hostName, std::string& hostAddress) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return;
    hostName = name;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return;
    char address[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, address, sizeof address)) hostAddress = address;
    ::freeaddrinfo(result);
}

namespace {

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

std::string LocalDateTimeText() { return LocalTimeText("%x %X"); }
std::string LocalDateText() { return LocalTimeText("%x"); }
