#pragma once
// Saving and reading the tool's own files safely: the settings record, configuration
// and commands-structure files, the access codes and the virtual drive's memory.
//
// A save writes a temporary file with a name of its own beside the target, flushes it
// to the disk, renames it over the target and flushes the folder: whatever happens
// (two programs saving at once, a kill, a power cut), the target holds the old or the
// new complete contents. Only regular files are replaced.
//
// A read takes regular files only, up to a size and a line-length limit, so a device,
// a FIFO or a huge file is refused with a reason instead of hanging or filling memory.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct SaveFileOptions {
    mode_t newFileMode = 0666;     // a new file's permissions (the umask applies)
    bool keepExistingMode = true;  // an existing file keeps its permissions
};

// True when the whole of `data` is in `path`. False with the reason in `error` (the
// path and why; nothing was changed) when it could not be written, or when `path` is
// not a regular file (a device such as /dev/null, a FIFO, a socket or a folder), is
// write-protected, or is a symbolic link to nothing. A symbolic link to a regular file
// is followed: the file it points to is replaced. Temporary files that earlier saves of
// the same file left behind when their process was killed are removed first.
bool SaveFileSafely(const std::string& path, std::string_view data, std::string& error,
                    const SaveFileOptions& options = {});

// The temporary file name a save of `path` by process `pid` starts with (tests).
std::string SaveTempPrefix(const std::string& path, pid_t pid);

struct ReadFileLimits {
    std::size_t maxBytes = 1 << 20;
    std::size_t maxLineChars = 1024;  // characters between line ends
};

enum class ReadFileStatus {
    Ok,
    CannotOpen,  // missing or not readable: worth trying again later
    Refused,     // not a regular file, too large, or a line too long
};

// Reads the whole file into `text`. On CannotOpen and Refused, `error` says why.
ReadFileStatus ReadFileBounded(const std::string& path, const ReadFileLimits& limits, std::string& text,
                               std::string& error);

// A folder that exists (false also when it cannot be looked at).
bool IsFolder(const std::string& path);

// The lines of a text file's contents: a line ends at LF, with an optional CR before it.
std::vector<std::string> SplitTextLines(const std::string& text);
