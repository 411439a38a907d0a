#pragma once
// Access codes of the restricted windows: the diagnostics passwords, the word of the
// diagnostics password file and the custom codes of the program-cell, program-block and
// capping windows. Codes are never kept in clear. A code set here is stored as an
// Argon2id hash (libsodium's crypto_pwhash_str: salt and limits inside the text), in the
// settings file TQR_CODES.CFG beside the communication settings ("name $argon2id$..."
// per line). Lines of the earlier form, "name salt hash" with hash =
// hex(sha256(salt + code)), keep working; such an entry becomes Argon2id when its code
// is next typed correctly (UpgradeStoredCode). An entry missing from the file keeps the
// built-in entry: the code the drive documentation gives, compiled in as an Argon2id
// text with the same limits as a code set here (made once, not at every start).
#include <array>
#include <cstddef>
#include <string>

enum class AccessCode {
    DiagnosticsFull,        // typed password (compared upper-cased): full diagnostics
    DiagnosticsRestricted,  // typed password (upper-cased): restricted diagnostics
    DiagnosticsFileWord,    // a line of the password file that grants full diagnostics
    ProgramCells,           // custom code of the program cells window
    ProgramBlock,           // custom code of the program block window
    Capping,                // custom code of the capping window
};
constexpr int kAccessCodeCount = 6;

struct AccessCodeEntry {
    std::string salt;    // earlier form: hex
    std::string hash;    // earlier form: 64 hex digits
    std::string pwhash;  // Argon2id text; when set, salt and hash are unused
    bool Legacy() const { return pwhash.empty(); }
};

// How slow a new hash is. The default is libsodium's for interactive logins (a code is
// checked while the user waits); tests pass the minimum to stay quick.
struct PwhashLimits {
    unsigned long long ops;
    std::size_t mem;
};
PwhashLimits InteractivePwhashLimits();
PwhashLimits MinimumPwhashLimits();

class AccessCodeTable {
public:
    AccessCodeTable();  // the built-in entries (Argon2id)
    bool Matches(AccessCode code, const std::string& typed) const;
    const AccessCodeEntry& Entry(AccessCode code) const { return entries_[int(code)]; }
    void SetEntry(AccessCode code, AccessCodeEntry entry) { entries_[int(code)] = std::move(entry); }
    // Replaces the code by a new one under a fresh random salt (Argon2id). False, with
    // the entry unchanged, when the hash cannot be made (out of memory).
    bool SetCode(AccessCode code, const std::string& newCode, PwhashLimits limits = InteractivePwhashLimits());
    // An entry of the earlier form that `typed` matches becomes Argon2id. True when the
    // entry changed.
    bool UpgradeOnMatch(AccessCode code, const std::string& typed, PwhashLimits limits = InteractivePwhashLimits());

private:
    std::array<AccessCodeEntry, kAccessCodeCount> entries_;
};

const char* AccessCodeName(AccessCode code);  // the name used in the file
std::string HashAccessCode(const std::string& salt, const std::string& code);

std::string AccessCodesPath();  // <settings folder>/TQR_CODES.CFG
// The built-in entries overlaid by the valid lines of the file (a missing file, one the
// bounded reader refuses, an unknown name or a malformed line leaves the built-in entry).
AccessCodeTable LoadAccessCodes(const std::string& path = AccessCodesPath());
// The same from the file's text, and the text a save writes.
AccessCodeTable ParseAccessCodes(const std::string& text);
std::string FormatAccessCodes(const AccessCodeTable& table);
bool SaveAccessCodes(const AccessCodeTable& table, const std::string& path = AccessCodesPath());
// After a code was typed correctly: rewrites its file entry as Argon2id when it is of the
// earlier form. Nothing is written otherwise. False only when a needed save failed.
bool UpgradeStoredCode(AccessCode code, const std::string& typed, const std::string& path = AccessCodesPath(),
                       PwhashLimits limits = InteractivePwhashLimits());

// What a typed custom code opens (exact text).
enum class CustomWindow { None, ProgramCells, ProgramBlock, Capping };
CustomWindow CheckCustomCode(const AccessCodeTable& table, const std::string& typed);

// What a typed diagnostics password opens (compared upper-cased, nothing trimmed).
enum class DiagnosticsMode { None, Full, Restricted };
DiagnosticsMode CheckDiagnosticsPassword(const AccessCodeTable& table, const std::string& typed);

// UpgradeStoredCode for the code that opened the window (nothing for None).
bool UpgradeStoredCode(CustomWindow opened, const std::string& typed, const std::string& path = AccessCodesPath());
bool UpgradeStoredCode(DiagnosticsMode opened, const std::string& typed, const std::string& path = AccessCodesPath());

// The read-only password file of the machine: /etc/TQR_PWD.PWD.
std::string PasswordFilePath();
// True when one complete line of the file (ended by LF, optionally CR LF, at most 98
// characters) is the password-file word. A missing file is false.
bool PasswordFileGrantsFullDiagnostics(const AccessCodeTable& table, const std::string& path = PasswordFilePath());
