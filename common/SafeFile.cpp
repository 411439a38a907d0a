// What both forms of the safe file functions share (the system calls are in
// SafeFilePosix.cpp and SafeFileWin32.cpp).
#include "common/SafeFile.h"

#include <cstdlib>
#include <filesystem>

#include "common/SafeFileParts.h"

namespace safefile {

namespace fs = std::filesystem;

// Longest file name part the temporary name keeps, so that it stays within NAME_MAX
// with its ".tmp-PID-XXXXXXXX" tail.
constexpr std::size_t kTempBaseChars = 200;

// A bare name has no parent, so its folder is "."; "a/b.ini" gives "a".
std::string DirOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string BaseOf(const std::string& path) { return fs::path(path).filename().string(); }

// The name is cut to kTempBaseChars characters; for "settings.ini" the result is
// ".settings.ini.tmp-".
std::string TempBase(const std::string& path) { return "." + BaseOf(path).substr(0, kTempBaseChars) + ".tmp-"; }

// Takes the current form only with exactly eight characters after the dash that follows the
// digits, and also the older "<base>.tmp<digits>" form; ".x.ini.tmp-1234-abcdefgh" gives 1234.
pid_t PidOfTempName(const std::string& name, const std::string& base) {
    std::string digits;
    const std::string current = TempBase(base);
    const std::string earlier = base + ".tmp";
    if (name.rfind(current, 0) == 0) {
        const std::string rest = name.substr(current.size());
        const auto dash = rest.find('-');
        if (dash == std::string::npos || rest.size() - dash - 1 != 8) return -1;
        digits = rest.substr(0, dash);
    } else if (name.rfind(earlier, 0) == 0) {
        digits = name.substr(earlier.size());
    } else {
        return -1;
    }
    // At most nine digits keep the number below 10^9, within a 32-bit pid_t; an empty run or one
    // with other characters is not a name of ours.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return pid_t(std::atol(digits.c_str()));
}

std::string TooLargeText(const std::string& path, const ReadFileLimits& limits) {
    return path + " is larger than " + std::to_string(limits.maxBytes) + " bytes";
}

bool BoundedText::Add(const char* bytes, std::size_t count, std::string& error) {
    // The size is checked before any byte is taken, so a block that fails adds nothing to the
    // text.
    if (text_.size() + count > limits_.maxBytes) {
        error = TooLargeText(path_, limits_);
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The line count and length carry across calls, so a line split between two reads is
        // measured whole. CR is not counted, so CR LF lines get the same limit as LF lines.
        if (bytes[i] == '\n') {
            ++line_;
            lineChars_ = 0;
        } else if (bytes[i] != '\r' && ++lineChars_ > limits_.maxLineChars) {
            error = path_ + ": line " + std::to_string(line_) + " is longer than " +
                    std::to_string(limits_.maxLineChars) + " characters";
            return false;
        }
    }
    text_.append(bytes, count);
    return true;
}

}  // namespace safefile

bool SaveFileSafely(const std::string& path, std::string_view data, std::string& error, const SaveFileOptions& options) {
    using namespace safefile;
    if (path.empty()) {
        error = "no file name given: nothing was saved";
        return false;
    }
    SaveTarget target;
    if (!FindSaveTarget(path, target, error)) return false;
    // Stale temporaries are removed before this save writes its own, so they cannot pile up.
    RemoveStaleTemporaries(target.path);
    std::string temp;
    if (!WriteTemporary(target, data, options, temp, error)) return false;
    // Checked again after the slow write: if something other than a regular file took the target's
    // place meanwhile, the temporary is removed and not renamed over it.
    bool ok = TargetStillReplaceable(target.path);
    if (!ok) error = path + " is not a regular file: nothing was saved";
    ok = ok && PutInPlace(temp, target, options, error);
    if (!ok) {
        RemoveTemporary(temp);
        return false;
    }
    // Runs only after the rename has succeeded, so the flushed folder holds the new name.
    SyncFolderOf(target.path);
    return true;
}

std::string SaveTempPrefix(const std::string& path, pid_t pid) {
    using namespace safefile;
    // Gives "<folder>/.<name>.tmp-<pid>-", the part before the eight-character tail.
    return (fs::path(DirOf(path)) / TempBase(path)).string() + std::to_string(pid) + "-";
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Only a CR just before the LF or at the end of the text is dropped. A text ending in LF
        // gives no empty last line, and an empty text gives no lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}
