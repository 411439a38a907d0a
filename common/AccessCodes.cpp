#include "common/AccessCodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <sstream>

#include <sodium.h>

#include "common/Platform.h"
#include "common/SafeFile.h"
#include "common/Sha256.h"
#include "common/Text.h"

namespace {

// The codes file holds six short lines; the password file a few words.
constexpr std::size_t kAccessCodesMaxBytes = 64 * 1024;
constexpr std::size_t kPasswordFileMaxBytes = 4096;
constexpr std::size_t kPasswordLineChars = 98;

struct BuiltIn {
    const char* name;
    const char* pwhash;
};

// The codes the drive's service documentation gives, as Argon2id texts with libsodium's
// interactive limits (the cost of a user-set code), made once with
// crypto_pwhash_str_alg: a guess costs the same whether the code was set here or not.
constexpr BuiltIn kBuiltIn[kAccessCodeCount] = {
    {"diagnostics-full",
     "$argon2id$v=19$m=65536,t=2,p=1$ArTYdqEIGQM6hmgEzz8LVA$CewRfZNc9iF3CA1WJhotlS526NIFeL08XMkliJWZRYw"},
    {"diagnostics-restricted",
     "$argon2id$v=19$m=65536,t=2,p=1$F5SNjliMTSbAJf91BdGCQg$Vj+elutWf7SiPohan7ppKP7s0QJ7vfgKk1GT91b25nE"},
    {"diagnostics-file-word",
     "$argon2id$v=19$m=65536,t=2,p=1$LcFIa/78ivWXXr5LMVJp7w$eha8dGCXSatRYZy3aOvlqA4Ds2sjEtUybFAORU53lZA"},
    {"program-cells",
     "$argon2id$v=19$m=65536,t=2,p=1$Ejm+rd1v+zorbmhj3EV3hg$KlEe5rFxmElgnItUsPJdmJVwSUhVTsy48hz7Dx2iQhk"},
    {"program-block",
     "$argon2id$v=19$m=65536,t=2,p=1$Xt0mGe0o2xupGJoY/ifdfw$vHA28h6ma+2Gz3SuTzO6dy8hwFcbd+YrVjrWyE56OSA"},
    {"capping",
     "$argon2id$v=19$m=65536,t=2,p=1$oz0Qj8Q9ynPtbBRKTY1LcA$/NFUob8DWqOmNQRYFYhxSs+z2A+hTD+HnZNmEgbi8JM"},
};

bool IsHex(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Compares the whole of both texts whatever their contents.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= unsigned(uint8_t(a[i]) ^ uint8_t(b[i]));
    return diff == 0;
}


bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A check costs what the text asks for: more memory or passes than libsodium's limits
// for sensitive data would stall (or exhaust) the program at every check.
bool WithinSensitiveLimits(const std::string& s) {
    unsigned long long memKiB = 0, passes = 0;
    unsigned lanes = 0;
    int version = 0;
    if (std::sscanf(s.c_str(), "$argon2id$v=%d$m=%llu,t=%llu,p=%u$", &version, &memKiB, &passes, &lanes) != 4)
        return false;
    return memKiB <= crypto_pwhash_MEMLIMIT_SENSITIVE / 1024 && passes <= crypto_pwhash_OPSLIMIT_SENSITIVE;
}

// What crypto_pwhash_str writes for Argon2id, no longer than it can be, and with
// parameters libsodium can read (a damaged one would lock the code out for good).
bool IsPwhashText(const std::string& s) {
    return s.rfind("$argon2id$", 0) == 0 && s.size() < crypto_pwhash_STRBYTES &&
           std::none_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }) &&
           SodiumReady() &&
           crypto_pwhash_argon2id_str_needs_rehash(s.c_str(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != -1 &&
           WithinSensitiveLimits(s);
}

}  // namespace

PwhashLimits InteractivePwhashLimits() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PwhashLimits MinimumPwhashLimits() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

const char* AccessCodeName(AccessCode code) { return kBuiltIn[int(code)].name; }

std::string HashAccessCode(const std::string& salt, const std::string& code) { return Sha256Hex(salt + code); }

AccessCodeTable::AccessCodeTable() {
    for (int i = 0; i < kAccessCodeCount; ++i) entries_[i] = {"", "", kBuiltIn[i].pwhash};
}

bool AccessCodeTable::Matches(AccessCode code, const std::string& typed) const {
    const auto& e = entries_[int(code)];
    if (e.Legacy()) return SameText(HashAccessCode(e.salt, typed), LowerCase(e.hash));
    // A hash that cannot be checked (out of memory, a damaged text) opens nothing.
    return SodiumReady() && crypto_pwhash_str_verify(e.pwhash.c_str(), typed.data(), typed.size()) == 0;
}

bool AccessCodeTable::SetCode(AccessCode code, const std::string& newCode, PwhashLimits limits) {
    char text[crypto_pwhash_STRBYTES];
    if (!SodiumReady() ||
        crypto_pwhash_str_alg(text, newCode.data(), newCode.size(), limits.ops, limits.mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return false;
    entries_[int(code)] = {"", "", text};
    return true;
}

bool AccessCodeTable::UpgradeOnMatch(AccessCode code, const std::string& typed, PwhashLimits limits) {
    const auto& e = entries_[int(code)];
    if (!e.Legacy() || !Matches(code, typed)) return false;
    return SetCode(code, typed, limits);
}

std::string AccessCodesPath() { return platform::SettingsFolder() + "/TQR_CODES.CFG"; }

AccessCodeTable ParseAccessCodes(const std::string& text) {
    AccessCodeTable table;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, first, hash, extra;
        if (!(words >> name >> first) || name[0] == '#') continue;
        AccessCodeEntry entry;
        if (IsPwhashText(first)) {
            if (words >> extra) continue;
            entry.pwhash = first;
        } else {
            if (!(words >> hash) || (words >> extra)) continue;
            if (!IsHex(first) || hash.size() != 64 || !IsHex(hash)) continue;
            entry = {first, LowerCase(hash), ""};
        }
        for (int i = 0; i < kAccessCodeCount; ++i)
            if (name == kBuiltIn[i].name) table.SetEntry(AccessCode(i), entry);
    }
    return table;
}

AccessCodeTable LoadAccessCodes(const std::string& path) {
    // A file that cannot be read, or is refused by the bounded reader (a FIFO, a device,
    // a huge file), leaves every entry built in, as a missing file does.
    std::string text, why;
    if (ReadFileBounded(path, {kAccessCodesMaxBytes, kAccessCodesMaxBytes}, text, why) != ReadFileStatus::Ok) return {};
    return ParseAccessCodes(text);
}

std::string FormatAccessCodes(const AccessCodeTable& table) {
    std::string text = "# access codes: name argon2id-hash, or name salt sha256(salt + code)\n";
    for (int i = 0; i < kAccessCodeCount; ++i) {
        const auto& e = table.Entry(AccessCode(i));
        text += std::string(kBuiltIn[i].name) + ' ' + (e.Legacy() ? e.salt + ' ' + e.hash : e.pwhash) + '\n';
    }
    return text;
}

bool SaveAccessCodes(const AccessCodeTable& table, const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The hashes are for this user's eyes only.
    std::string error;
    return SaveFileSafely(path, FormatAccessCodes(table), error, {.newFileMode = 0600, .keepExistingMode = false});
}

bool UpgradeStoredCode(AccessCode code, const std::string& typed, const std::string& path, PwhashLimits limits) {
    AccessCodeTable table = LoadAccessCodes(path);
    if (!table.UpgradeOnMatch(code, typed, limits)) return true;
    return SaveAccessCodes(table, path);
}

CustomWindow CheckCustomCode(const AccessCodeTable& table, const std::string& typed) {
    if (table.Matches(AccessCode::ProgramCells, typed)) return CustomWindow::ProgramCells;
    if (table.Matches(AccessCode::ProgramBlock, typed)) return CustomWindow::ProgramBlock;
    if (table.Matches(AccessCode::Capping, typed)) return CustomWindow::Capping;
    return CustomWindow::None;
}


bool UpgradeStoredCode(CustomWindow opened, const std::string& typed, const std::string& path) {
    switch (opened) {
        case CustomWindow::ProgramCells: return UpgradeStoredCode(AccessCode::ProgramCells, typed, path);
        case CustomWindow::ProgramBlock: return UpgradeStoredCode(AccessCode::ProgramBlock, typed, path);
        case CustomWindow::Capping: return UpgradeStoredCode(AccessCode::Capping, typed, path);
        case CustomWindow::None: break;
    }
    return true;
}

bool UpgradeStoredCode(DiagnosticsMode opened, const std::string& typed, const std::string& path) {
    switch (opened) {
        case DiagnosticsMode::Full: return UpgradeStoredCode(AccessCode::DiagnosticsFull, UpperCase(typed), path);
        case DiagnosticsMode::Restricted:
            return UpgradeStoredCode(AccessCode::DiagnosticsRestricted, UpperCase(typed), path);
        case DiagnosticsMode::None: break;
    }
    return true;
}

DiagnosticsMode CheckDiagnosticsPassword(const AccessCodeTable& table, const std::string& typed) {
    const std::string upper = UpperCase(typed);
    if (table.Matches(AccessCode::DiagnosticsFull, upper)) return DiagnosticsMode::Full;
    if (table.Matches(AccessCode::DiagnosticsRestricted, upper)) return DiagnosticsMode::Restricted;
    return DiagnosticsMode::None;
}

std::string PasswordFilePath() { return "/etc/TQR_PWD.PWD"; }

bool PasswordFileGrantsFullDiagnostics(const AccessCodeTable& table, const std::string& path) {
    std::string text, why;
    if (ReadFileBounded(path, {kPasswordFileMaxBytes, kPasswordFileMaxBytes}, text, why) != ReadFileStatus::Ok)
        return false;
    // A line counts when it ends in LF and, with its line end, fits the 99-character
    // buffer the drive tools read it with (98 characters and the zero byte).
    std::vector<std::string> checked;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end - start + 1 > kPasswordLineChars) continue;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Each check costs an Argon2id hash: a line seen before is not checked again.
        if (std::find(checked.begin(), checked.end(), line) != checked.end()) continue;
        if (table.Matches(AccessCode::DiagnosticsFileWord, line)) return true;
        checked.push_back(std::move(line));
    }
    return false;
}
