/*
 * Parses the fixed-position customization code and the setup folder's small text files, finds
 * setup folders and files by prefix, suffix or name regardless of case, builds firmware image
 * paths, and formats and appends certification records. HexField and DecimalField sit under most
 * parsers: a field is read only when it lies wholly inside the text and every character is a digit
 * of its base, so a short or malformed text gives nothing rather than a partial value. FindOne
 * serves every folder search and fills a path only for a single match. For any other count it
 * leaves the sorted names for the caller to report. CertificationRecord builds a record and
 * AppendCertificationRecord writes it, retrying while the file is busy.
 */
#include "factory/Customization.h"

#include "common/SafeFile.h"
#include "common/Text.h"
#include "factory/DriveReport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/Platform.h"

namespace {

// Reads `length` hexadecimal digits of either case starting at `at`: "4a1" gives 4*256 + 10*16 + 1
// = 1185. Nothing when the field runs past the end of the text or holds any other character.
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

// The decimal twin of HexField, used for the 3-digit setup number and, through StrictDecimal and
// ParseLotSize, for whole typed numbers.
std::optional<int> DecimalField(const std::string& text, std::size_t at, std::size_t length) {
    if (at + length > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The board type is the product code's upper 16 bits. The flag says whether the DIP switches are
// checked against Dips.txt. FindBoard gives null for any type not listed here.
constexpr BoardInfo kBoards[] = {
    {848, "ZRB04", true},
    {866, "ZRB05", true},
    {1074, "ZRB06", false},
    {1144, "ZRB9H", false},
};

// The error_code overload makes a missing or unreadable path simply not a file, instead of
// throwing.
bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Entries of `folder` whose name passes `match` and whose kind passes `kind`, sorted.
FoundEntry FindOne(const std::string& folder, const std::function<bool(const std::string&)>& match,
                   bool (*kind)(const std::string&)) {
    FoundEntry found;
    std::error_code ec;
    // With the error_code overload, a folder that cannot be opened gives no entries, so the result
    // is an empty list rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The kind test gets the full path, so files and folders are told apart on disk, not by
        // their names.
        if (match(name) && kind(folder + "/" + name)) found.matches.push_back(name);
    }
    // Sorting keeps the list of candidates, shown when there is not exactly one, in the same order
    // on every station.
    std::sort(found.matches.begin(), found.matches.end());
    // Zero or several matches leave `path` empty, so Found() is false, while `matches` lists every
    // candidate, possibly none.
    if (found.matches.size() == 1) found.path = folder + "/" + found.matches.front();
    return found;
}

// Takes the text up to its first '\n' (all of it when there is none), drops a trailing '\r' so
// CRLF files read like LF files, then cuts to maxChars.
std::string FirstLine(const std::string& text, std::size_t maxChars) {
    std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.substr(0, maxChars);
}

// Blanks around the number are allowed; at most 9 digits, so the value always fits an int
// (999999999 < 2^31). A sign or an inner blank is refused.
std::optional<int> StrictDecimal(const std::string& text) {
    const std::string t = Trim(text, " \t\r\n");
    if (t.empty() || t.size() > 9) return std::nullopt;
    return DecimalField(t, 0, t.size());
}

// Bits(0x5A3, 11, 8) gives "0101": the bits from high down to low, most significant first.
std::string Bits(uint32_t value, int high, int low) {
    std::string text;
    for (int bit = high; bit >= low; --bit) text += (value >> bit) & 1u ? '1' : '0';
    return text;
}

}  // namespace

// Exactly 13 characters starting with 'C': "C4A1010203007" gives code 0x4A1, version 01.02r03 and
// setup 7.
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

// The refused range is inclusive at both ends: 0x29A and 0x3FF are refused, 0x299 and 0x400
// accepted.
bool CodeNumberAccepted(int codeNumber) { return codeNumber < kFirstRefusedCode || codeNumber > kLastRefusedCode; }

// Only codes above 0x3FF get 1; every other code, refused ones included, gets 2.
int ExpectedBootVersion(int codeNumber) { return codeNumber > kLastRefusedCode ? 1 : 2; }

const BoardInfo* FindBoard(uint32_t boardType) {
    for (const auto& board : kBoards)
        if (board.boardType == boardType) return &board;
    return nullptr;
}

std::string FirmwareImagePath(const std::string& firmwareRoot, const BoardInfo& board, const CustomizationCode& code) {
    char text[512];
    // "%3x" writes the code in lower case, padded with spaces to 3 characters: 0x4a1 gives "C4a1",
    // 0x5 gives "C  5". The version parts are zero-filled to 2 digits. A path over 511 characters
    // is cut short by snprintf.
    std::snprintf(text, sizeof text, "%s/%s/C%3x/%s_%3x_V%x.%02xr%02x.ebi", firmwareRoot.c_str(), board.name,
                  unsigned(code.codeNumber), board.name, unsigned(code.codeNumber), unsigned(code.versionMajor),
                  unsigned(code.versionMinor), unsigned(code.versionRevision));
    return text;
}

std::string FileNameOf(const std::string& path) {
    // Only '/' separates folders here; a path without one is returned whole.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Zero-based characters 9 and 10; a boot text shorter than 11 characters gives nothing.
std::optional<int> BootVersionOfText(const std::string& bootText) { return HexField(bootText, 9, 2); }

bool FirmwareTextMatchesCode(const std::string& text, const CustomizationCode& code) {
    // Each optional field is compared with an int, so a field that does not parse as hexadecimal
    // never matches and the whole text is rejected.
    return HexField(text, 6, 3) == code.codeNumber && HexField(text, 11, 2) == code.versionMajor &&
           HexField(text, 14, 2) == code.versionMinor && HexField(text, 17, 2) == code.versionRevision;
}

FoundEntry FindSetupFolder(const std::string& setupRoot, int setupNumber) {
    char prefix[16];
    // Zero-filled to 3 digits: setup 7 gives "007", which matches a folder named "007_Line" and
    // only folders, through IsFolder.
    std::snprintf(prefix, sizeof prefix, "%03d", setupNumber);
    const std::string start = prefix;
    return FindOne(
        setupRoot, [&](const std::string& name) { return name.compare(0, start.size(), start) == 0; }, IsFolder);
}

FoundEntry FindFileBySuffix(const std::string& folder, const std::string& suffix) {
    const std::string wanted = LowerAscii(suffix);
    return FindOne(
        folder,
        [&](const std::string& name) {
            // The name must be strictly longer than the suffix, so a file named only ".cfg" is not
            // taken. Only the name's tail is lowered for the comparison.
            return name.size() > wanted.size() && LowerAscii(name.substr(name.size() - wanted.size())) == wanted;
        },
        IsRegularFile);
}

FoundEntry FindFileByName(const std::string& folder, const std::string& name) {
    const std::string wanted = LowerAscii(name);
    // Both sides are lowered, so names differing only in case all match and, being several, leave
    // no path.
    return FindOne(
        folder, [&](const std::string& entry) { return LowerAscii(entry) == wanted; }, IsRegularFile);
}

std::vector<std::string> FilesOf(const std::string& folder) {
    // Every name passes the match; IsRegularFile alone leaves out subfolders.
    return FindOne(
               folder, [](const std::string&) { return true; }, IsRegularFile)
        .matches;
}

std::optional<int> ParseLotSize(const std::string& text) {
    const std::string t = Trim(text, " \t\r\n");
    // At most 6 digits, so a lot is at most 999999; the digits are read by DecimalField, which
    // refuses any other character.
    if (t.empty() || t.size() > 6) return std::nullopt;
    return DecimalField(t, 0, t.size());
}

std::optional<std::string> RecordFieldRefusal(const std::string& field, const std::string& text) {
    // Checks byte by byte: 0x00 to 0x1F and 0x7F are refused, while bytes from 0x80 up (such as
    // UTF-8 letters) pass. The position shown counts from 1: a tab at index 4 gives "09H at
    // character 5".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "%02X", unsigned(c));
            return field + " not valid! It holds a control character (" + code + "H at character " +
                   std::to_string(i + 1) + "), which would break the certification record.";
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> ParseDipsFile(const std::string& text) {
    // Reading 9 characters lets a value one digit too long reach the size check and be refused
    // instead of being silently cut to 8 digits. Eight hex digits always fit uint32_t: "0A3" gives
    // 163.
    const std::string line = Trim(FirstLine(text, 9), " \t\r\n");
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
    // DIP2 is bits 11 to 8 and DIP1 bits 7 to 0, each printed from its highest bit down.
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

// systemSerial and morskSerial are not cleared: they carry over from one run to the next.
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
    r += StrPrintf("\nDate                : %s", info.dateTime.c_str());
    r += StrPrintf("\nTool Version        : TQR_MODBUS V%s", info.toolVersion.c_str());
    r += "\nHost                : " + info.hostName + " (" + info.hostAddress + ")";
    r += StrPrintf("\nOperator            : %s", info.operatorName.c_str());
    r += StrPrintf("\nSystem Serial Number: %s", t.systemSerial.c_str());
    // The Morsk serial joins the board serial line only when the last accepted code is 0x444.
    if (info.codeNumber == kCodeMorskSerial) r += "\nBoard Serial Number : " + t.boardSerial + " " + t.morskSerial;
    else r += StrPrintf("\nBoard Serial Number : %s", t.boardSerial.c_str());
    r += StrPrintf("\nCustomization Code  : %s", t.customizationCode.c_str());
    r += StrPrintf("\nFirmware Name       : %s", t.firmwareName.c_str());
    r += StrPrintf("\nApplication Name    : %s", t.applicationName.c_str());
    r += StrPrintf("\nConfig Name         : %s", t.configName.c_str());
    r += StrPrintf("\nCAM Name            : %s", t.camName.c_str());
    r += closing;
    if (info.error == 0) r += "\nCertification Status: Successful";
    else r += "\nCertification Status: Unsuccessful! Error: " + std::to_string(info.error);
    // The cancellation note is added only to an unsuccessful record.
    if (info.error != 0 && info.cancelled) r += " (cancelled by the operator)";
    r += closing;
    // The whole record passes through WithCrLf before it is returned.
    return WithCrLf(r);
}

bool AppendCertificationRecord(const std::string& path, const std::string& record,
                               const std::function<void(int ms)>& wait, std::string& error) {
    // The first attempt is immediate, then up to 30 more, each after wait(100), so about 3 seconds
    // in all when a wait is given.
    constexpr int kAttempts = 31;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Without a wait function the retries follow each other at once.
        if (attempt > 0 && wait) wait(100);
        // One write of the whole record, then flushed, so a record is never cut or mixed.
        switch (platform::AppendLocked(path, record, error)) {
            case platform::AppendResult::Done: return true;
            // CannotOpen keeps the platform's error text and Locked replaces it, so after the last
            // attempt `error` holds the reason for that attempt. Failed stops at once without
            // retrying.
            case platform::AppendResult::CannotOpen: continue;
            case platform::AppendResult::Locked: error = path + ": locked by another station"; continue;
            case platform::AppendResult::Failed: return false;
        }
    }
    return false;
}

void ReadHostIdentity(std::string& hostName, std::string& hostAddress) {
    platform::ReadHostIdentity(hostName, hostAddress);
}

namespace {

std::string LocalTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The platform call fills `local` from `now`; strftime then formats it in the station's
    // locale.
    platform::LocalTime(now, local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

// "%x %X" are the locale's short date and its time.
std::string LocalDateTimeText() { return LocalTimeText("%x %X"); }
std::string LocalDateText() { return LocalTimeText("%x"); }
