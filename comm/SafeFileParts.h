#pragma once
// What the two forms of the safe file functions (SafeFilePosix.cpp, SafeFileWin32.cpp)
// share: the names of temporary files and the limits of a bounded read.
#include <string>

#include "comm/SafeFile.h"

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

}  // namespace safefile
