#pragma once
// What the two forms of the safe file functions (SafeFilePosix.cpp, SafeFileWin32.cpp)
// share: the names of temporary files, the limits of a bounded read, and the steps of a
// safe save, whose sequence SaveFileSafely (SafeFile.cpp) runs once for both systems.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/SafeFile.h"

namespace safefile {

std::string DirOf(const std::string& path);
std::string BaseOf(const std::string& path);
// The start of every temporary name of saves of `path`: ".NAME.tmp-".
std::string TempBase(const std::string& path);
// The process number in a temporary file name of ours: ".NAME.tmp-PID-XXXXXXXX" now,
// "NAME.tmpPID" as earlier versions named it. -1 for any other name.
pid_t PidOfTempName(const std::string& name, const std::string& base);

std::string TooLargeText(const std::string& path, const ReadFileLimits& limits);

// Collects a file's bytes as they are read, within the limits.
class BoundedText {
public:
    BoundedText(const std::string& path, const ReadFileLimits& limits, std::string& text)
        : path_(path), limits_(limits), text_(text) {}
    // False, with the reason in `error`, once the text grows past the size limit (the
    // file may grow while it is read) or a line past its length.
    bool Add(const char* bytes, std::size_t count, std::string& error);

private:
    const std::string& path_;
    const ReadFileLimits& limits_;
    std::string& text_;
    std::size_t line_ = 1;
    std::size_t lineChars_ = 0;
};

// ---- the steps of a safe save, one system's calls each --------------------------------

// The file a save replaces: `path`, or the regular file a symbolic link leads to, and
// what the save keeps of it.
struct SaveTarget {
    std::string path;
    bool exists = false;
    uint32_t mode = 0;  // POSIX: permission bits and owner of the file replaced
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// False with `error` set when there is nothing a save may replace at `path` (not a
// regular file, write-protected, a link to nothing).
bool FindSaveTarget(const std::string& path, SaveTarget& target, std::string& error);
// Temporary files of earlier saves of the target whose process is gone (killed while
// saving). Only regular files of this user are touched.
void RemoveStaleTemporaries(const std::string& target);
// Writes `data` whole into a new temporary file next to the target (with the replaced
// file's permissions when the options keep them) and flushes it to the disk. False with
// `error` set, and no temporary file left, when that fails.
bool WriteTemporary(const SaveTarget& target, std::string_view data, const SaveFileOptions& options,
                    std::string& temp, std::string& error);
// True when the target is still a regular file, or gone: nothing else was put in its
// place since it was checked.
bool TargetStillReplaceable(const std::string& target);
// Puts the temporary file in the target's place in one step.
bool PutInPlace(const std::string& temp, const SaveTarget& target, const SaveFileOptions& options,
                std::string& error);
void RemoveTemporary(const std::string& temp);
// The rename itself reaches the disk with the folder (nothing to do where the system
// writes it through).
void SyncFolderOf(const std::string& target);

}  // namespace safefile
