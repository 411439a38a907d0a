/*
 * Keeps one stored check per access code and decides what typed text opens. A table starts from
 * the built-in salted SHA-256 entries, and ParseAccessCodes overlays each valid line of the codes
 * file, which holds either a hex salt with a 64-digit hash or an Argon2id text from libsodium.
 * Matches checks a legacy entry by hashing salt plus text, and an Argon2id entry through
 * crypto_pwhash_str_verify. After a window has opened, UpgradeStoredCode reloads the file,
 * rewrites a matching non-built-in legacy entry as Argon2id and saves it with mode 0600.
 */
#include "app/AccessCodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sodium.h>

#include "app/Sha256.h"
#include "comm/CommSettings.h"
#include "comm/SafeFile.h"

namespace {

// One row per AccessCode, in enumerator order: the name used in the codes file, and the hex salt
// and hash of the built-in legacy entry.
struct BuiltIn {
    const char* name;
    const char* salt;
    const char* hash;
};

// Salted hashes of the codes the drive's service documentation gives.
constexpr BuiltIn kBuiltIn[kAccessCodeCount] = {
    {"diagnostics-full", "1d1fc6866dd4e8c705ad1ec20915af79",
     "aabbeb74211e63f26398cd3b82662fd75b62525583d18a34df3df23263503821"},
    {"diagnostics-restricted", "eebef3b4e13f0941f3c55796dd7d866e",
     "bcb8adb1523e9890aadd26e620404d314b897f0e0f00fb72854076edf25c5b7f"},
    {"diagnostics-file-word", "cd8c16a4aa7f67c787c90c2cb53b4c37",
     "940f7d343f6a9045a0e191e3293e2d3961419778ccbf6b10bbeb7c9cab39df6f"},
    {"program-cells", "b8530f1faf758cd2196ef955a946fe97",
     "be7ae92c023aec6e8947023fd620cafa106e3a04f762a997ba87aaf4c839588d"},
    {"program-block", "565b1ada61b6f8967604c3c2788e685c",
     "39ecb8a03cb95e2c189262489bf47e943def351f141f9be7a034ed3320979a21"},
    {"capping", "6c0f46dd5bf68e263c398ecb48b93901",
     "74dabced6e778b00300606dc906f1404f7f11b8287ed7b8d79e594d8c34d4ebd"},
};

// An empty text is refused, so a line with an empty salt or hash never passes as hex.
bool IsHex(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The cast keeps bytes above 127 from reaching tolower as negative values.
std::string Lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares the whole of both texts whatever their contents.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The XOR of every byte pair is ORed in, so the loop always runs the full length, and diff
    // stays zero only when every byte agrees.
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= unsigned(uint8_t(a[i]) ^ uint8_t(b[i]));
    return diff == 0;
}


bool SodiumReady() {
    // sodium_init runs on the first call only, and its result is kept in the static for every
    // later call; it returns 0 or 1 on success and a negative value on failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A check costs what the text asks for: more memory or passes than libsodium's limits
// for sensitive data would stall (or exhaust) the program at every check.
bool WithinSensitiveLimits(const std::string& s) {
    unsigned long long memKiB = 0, passes = 0;
    unsigned lanes = 0;
    int version = 0;
    // All four fields must be read, or the text is refused. The m value is in KiB while the
    // libsodium limit is in bytes, hence the division: "$argon2id$v=19$m=65536,t=2,p=1$..." gives
    // 65536 KiB and 2 passes, both within the limits.
    if (std::sscanf(s.c_str(), "$argon2id$v=%d$m=%llu,t=%llu,p=%u$", &version, &memKiB, &passes, &lanes) != 4)
        return false;
    return memKiB <= crypto_pwhash_MEMLIMIT_SENSITIVE / 1024 && passes <= crypto_pwhash_OPSLIMIT_SENSITIVE;
}

// What crypto_pwhash_str writes for Argon2id, no longer than it can be, and with
// parameters libsodium can read (a damaged one would lock the code out for good).
bool IsPwhashText(const std::string& s) {
    // The cheap checks of prefix, length and whitespace come before libsodium is touched. STRBYTES
    // counts the terminating NUL, so the text must be strictly shorter. needs_rehash returns -1
    // only when it cannot read the parameters.
    return s.rfind("$argon2id$", 0) == 0 && s.size() < crypto_pwhash_STRBYTES &&
           std::none_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }) &&
           SodiumReady() &&
           crypto_pwhash_argon2id_str_needs_rehash(s.c_str(), crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != -1 &&
           WithinSensitiveLimits(s);
}

// Compared as stored text, so UpgradeOnMatch leaves an entry that still holds the documented
// code's salt and hash as it is.
bool IsBuiltIn(AccessCode code, const AccessCodeEntry& e) {
    return e.Legacy() && e.salt == kBuiltIn[int(code)].salt && e.hash == kBuiltIn[int(code)].hash;
}

}  // namespace

PwhashLimits InteractivePwhashLimits() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PwhashLimits MinimumPwhashLimits() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

// Indexes kBuiltIn by the enumerator's value, so the AccessCode order must match the rows of
// kBuiltIn.
const char* AccessCodeName(AccessCode code) { return kBuiltIn[int(code)].name; }

// The salt is joined as its hex characters, not as decoded bytes, ahead of the code.
std::string HashAccessCode(const std::string& salt, const std::string& code) { return Sha256Hex(salt + code); }

AccessCodeTable::AccessCodeTable() {
    // Each entry starts with the built-in salt and hash and an empty Argon2id text.
    for (int i = 0; i < kAccessCodeCount; ++i) entries_[i] = {kBuiltIn[i].salt, kBuiltIn[i].hash, ""};
}

bool AccessCodeTable::Matches(AccessCode code, const std::string& typed) const {
    const auto& e = entries_[int(code)];
    // A legacy entry matches when hashing its salt with the typed text gives the stored hash,
    // lower-cased and compared over its whole length.
    if (e.Legacy()) return SameText(HashAccessCode(e.salt, typed), Lower(e.hash));
    // A hash that cannot be checked (out of memory, a damaged text) opens nothing.
    return SodiumReady() && crypto_pwhash_str_verify(e.pwhash.c_str(), typed.data(), typed.size()) == 0;
}

bool AccessCodeTable::SetCode(AccessCode code, const std::string& newCode, PwhashLimits limits) {
    // Sized for what crypto_pwhash_str_alg writes, including its NUL.
    char text[crypto_pwhash_STRBYTES];
    // If libsodium is not ready or hashing fails, for example on limits it rejects, the entry
    // keeps its old value and false is returned.
    if (!SodiumReady() ||
        crypto_pwhash_str_alg(text, newCode.data(), newCode.size(), limits.ops, limits.mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return false;
    // Salt and hash are cleared, so the entry holds only the Argon2id text, which carries its own
    // random salt.
    entries_[int(code)] = {"", "", text};
    return true;
}

bool AccessCodeTable::UpgradeOnMatch(AccessCode code, const std::string& typed, PwhashLimits limits) {
    const auto& e = entries_[int(code)];
    // Only a legacy, non-built-in entry that the typed text matches is rewritten; false here means
    // nothing needs saving.
    if (!e.Legacy() || IsBuiltIn(code, e) || !Matches(code, typed)) return false;
    return SetCode(code, typed, limits);
}

std::string AccessCodesPath() { return CommSettingsFolder() + "/TQR_CODES.CFG"; }

AccessCodeTable ParseAccessCodes(const std::string& text) {
    AccessCodeTable table;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, first, hash, extra;
        // A blank line fails the reads, so name[0] is reached only for a non-empty name; a line
        // whose first word starts with '#' is skipped.
        if (!(words >> name >> first) || name[0] == '#') continue;
        AccessCodeEntry entry;
        if (IsPwhashText(first)) {
            // An Argon2id line must have exactly two words.
            if (words >> extra) continue;
            entry.pwhash = first;
        } else {
            // A legacy line must have exactly three words, a hex salt and a 64-digit hex hash; the
            // hash is kept lower-cased.
            if (!(words >> hash) || (words >> extra)) continue;
            if (!IsHex(first) || hash.size() != 64 || !IsHex(hash)) continue;
            entry = {first, Lower(hash), ""};
        }
        // A name that matches no row is dropped; when a name appears twice, the later line wins.
        for (int i = 0; i < kAccessCodeCount; ++i)
            if (name == kBuiltIn[i].name) table.SetEntry(AccessCode(i), entry);
    }
    return table;
}

AccessCodeTable LoadAccessCodes(const std::string& path) {
    // A missing or unreadable file yields empty text, which leaves every entry built-in.
    std::ifstream in(path, std::ios::binary);
    return ParseAccessCodes(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Every entry is written, built-in ones too, one per line in enumerator order, under a '#' line
// that ParseAccessCodes skips.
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
    // A failure to create the folder is left in ec; the save then fails and returns false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The hashes are for this user's eyes only.
    std::string error;
    // With keepExistingMode false, an existing file with wider permissions also ends at 0600; the
    // error text is not passed on.
    return SaveFileSafely(path, FormatAccessCodes(table), error, {.newFileMode = 0600, .keepExistingMode = false});
}

bool UpgradeStoredCode(AccessCode code, const std::string& typed, const std::string& path, PwhashLimits limits) {
    // The file is read again, so the upgrade is applied to what is on disk now rather than to a
    // table held by the caller.
    AccessCodeTable table = LoadAccessCodes(path);
    // True also when nothing needed saving; false only when the save itself failed.
    if (!table.UpgradeOnMatch(code, typed, limits)) return true;
    return SaveAccessCodes(table, path);
}

CustomWindow CheckCustomCode(const AccessCodeTable& table, const std::string& typed) {
    // The first match wins, in the order ProgramCells, ProgramBlock, Capping, so a text matching
    // two codes opens the earlier window.
    if (table.Matches(AccessCode::ProgramCells, typed)) return CustomWindow::ProgramCells;
    if (table.Matches(AccessCode::ProgramBlock, typed)) return CustomWindow::ProgramBlock;
    if (table.Matches(AccessCode::Capping, typed)) return CustomWindow::Capping;
    return CustomWindow::None;
}

namespace {
std::string Upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

bool UpgradeStoredCode(CustomWindow opened, const std::string& typed, const std::string& path) {
    switch (opened) {
        case CustomWindow::ProgramCells: return UpgradeStoredCode(AccessCode::ProgramCells, typed, path);
        case CustomWindow::ProgramBlock: return UpgradeStoredCode(AccessCode::ProgramBlock, typed, path);
        case CustomWindow::Capping: return UpgradeStoredCode(AccessCode::Capping, typed, path);
        // Nothing was opened, so there is nothing to upgrade, and the result counts as success.
        case CustomWindow::None: break;
    }
    return true;
}

bool UpgradeStoredCode(DiagnosticsMode opened, const std::string& typed, const std::string& path) {
    switch (opened) {
        // Upper-cased, as CheckDiagnosticsPassword does, so the new Argon2id text is later checked
        // against the same form of the password.
        case DiagnosticsMode::Full: return UpgradeStoredCode(AccessCode::DiagnosticsFull, Upper(typed), path);
        case DiagnosticsMode::Restricted:
            return UpgradeStoredCode(AccessCode::DiagnosticsRestricted, Upper(typed), path);
        case DiagnosticsMode::None: break;
    }
    return true;
}

DiagnosticsMode CheckDiagnosticsPassword(const AccessCodeTable& table, const std::string& typed) {
    const std::string upper = Upper(typed);
    // Full is tried before Restricted.
    if (table.Matches(AccessCode::DiagnosticsFull, upper)) return DiagnosticsMode::Full;
    if (table.Matches(AccessCode::DiagnosticsRestricted, upper)) return DiagnosticsMode::Restricted;
    return DiagnosticsMode::None;
}

std::string PasswordFilePath() { return "/etc/TQR_PWD.PWD"; }

bool PasswordFileGrantsFullDiagnostics(const AccessCodeTable& table, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    // A file that cannot be opened grants nothing.
    if (!f) return false;
    // fgets stores at most 98 characters plus the NUL, so a 97-character word with its LF is read
    // whole, while a 98-character word comes as a piece without its LF and is skipped.
    char buf[99];
    bool granted = false;
    bool lineStart = true;
    while (!granted && std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        // A read counts only if it began a line and ends with LF. For a 150-character line, the
        // first read of 98 characters has no LF, so lineStart becomes false; the 52-character rest
        // ends with LF but is not whole, and the next read starts afresh.
        const bool whole = lineStart && !line.empty() && line.back() == '\n';
        lineStart = !line.empty() && line.back() == '\n';
        if (!whole) continue;  // a piece of a longer line, or the unended last line
        line.pop_back();
        // Takes off the CR of a CR LF ending before the comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        granted = table.Matches(AccessCode::DiagnosticsFileWord, line);
    }
    std::fclose(f);
    return granted;
}
