#pragma once
// Access codes of the restricted windows: the diagnostics passwords, the word of the
// diagnostics password file and the custom codes of the program-cell, program-block and
// capping windows. Codes are never kept in clear: each is a salted SHA-256 hash,
// hex(sha256(salt + code)), in the settings file TQR_CODES.CFG beside the communication
// settings ("name salt hash" per line). An entry missing from the file keeps the
// built-in hash, which matches the codes the drive documentation gives.
#include <array>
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
    std::string salt;  // hex
    std::string hash;  // 64 hex digits
};

class AccessCodeTable {
public:
    AccessCodeTable();  // the built-in entries
    bool Matches(AccessCode code, const std::string& typed) const;
    const AccessCodeEntry& Entry(AccessCode code) const { return entries_[int(code)]; }
    void SetEntry(AccessCode code, AccessCodeEntry entry) { entries_[int(code)] = std::move(entry); }
    // Replaces the code by a new one under a fresh random salt.
    void SetCode(AccessCode code, const std::string& newCode);

private:
    std::array<AccessCodeEntry, kAccessCodeCount> entries_;
};

const char* AccessCodeName(AccessCode code);  // the name used in the file
std::string HashAccessCode(const std::string& salt, const std::string& code);

std::string AccessCodesPath();  // <settings folder>/TQR_CODES.CFG
// The built-in entries overlaid by the valid lines of the file (a missing file, an
// unknown name or a malformed line leaves the built-in entry).
AccessCodeTable LoadAccessCodes(const std::string& path = AccessCodesPath());
bool SaveAccessCodes(const AccessCodeTable& table, const std::string& path = AccessCodesPath());

// What a typed custom code opens (exact text).
enum class CustomWindow { None, ProgramCells, ProgramBlock, Capping };
CustomWindow CheckCustomCode(const AccessCodeTable& table, const std::string& typed);

// What a typed diagnostics password opens (compared upper-cased, nothing trimmed).
enum class DiagnosticsMode { None, Full, Restricted };
DiagnosticsMode CheckDiagnosticsPassword(const AccessCodeTable& table, const std::string& typed);

// The read-only password file of the machine: /etc/TQR_PWD.PWD.
std::string PasswordFilePath();
// True when one complete line of the file (ended by LF, optionally CR LF, at most 98
// characters) is the password-file word. A missing file is false.
bool PasswordFileGrantsFullDiagnostics(const AccessCodeTable& table, const std::string& path = PasswordFilePath());
