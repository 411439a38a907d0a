// Safe saves and bounded reads on Windows: a temporary file created new, flushed, then
// put in the target's place with ReplaceFile (which keeps the old file's attributes and
// access rights) or, for a new file, MoveFileEx with write-through.
#include "common/SafeFile.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "common/Platform.h"
#include "common/SafeFileParts.h"

namespace {

namespace fs = std::filesystem;
using namespace safefile;

// The default argument calls GetLastError at each call, before the string is built.
// ReadFileBounded passes a code it saved earlier.
std::string SystemError(const std::string& path, DWORD code = GetLastError()) {
    return path + ": " + platform::SystemErrorText(code);
}

// SYNCHRONIZE is the only right needed for the wait below.
bool ProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but another user's
    // With a zero timeout, WAIT_TIMEOUT means the process is still running. A signalled handle
    // means it has exited, even though it could still be opened.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Share mode 0 keeps other handles off the temporary while it is written. CREATE_NEW fails with
// ERROR_FILE_EXISTS on a clash, the only error that leads to another of the 100 names.
HANDLE CreateTemporary(const std::string& target, std::string& tempPath) {
    thread_local std::mt19937 random(std::random_device{}() ^ unsigned(GetCurrentProcessId()));
    const std::string prefix = SaveTempPrefix(target, pid_t(GetCurrentProcessId()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%08x", unsigned(random()));
        tempPath = prefix + tail;
        const HANDLE h = CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    // After 100 clashes, the last error is set so the caller's SystemError reports the clash.
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE h, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        // WriteFile takes a DWORD count, so each call writes at most 1 << 30 bytes. For example, 3
        // GiB takes three calls.
        const DWORD chunk = DWORD(std::min<std::size_t>(data.size() - done, 1u << 30));
        // Zero bytes written counts as failure, so every pass of the loop makes progress.
        if (!WriteFile(h, data.data() + done, chunk, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

namespace safefile {

void RemoveStaleTemporaries(const std::string& target) {
    std::error_code ec;
    const std::string base = BaseOf(target);
    for (const auto& entry : fs::directory_iterator(DirOf(target), ec)) {
        const std::string name = entry.path().filename().string();
        const pid_t pid = PidOfTempName(name, base);
        // The pid is compared as a DWORD with this process's id, so its own temporaries are kept.
        if (pid <= 0 || DWORD(pid) == GetCurrentProcessId() || ProcessAlive(pid)) continue;
        std::error_code kindError;
        // Links and anything other than a regular file are left alone. There is no owner check
        // here, unlike on POSIX.
        if (!entry.is_symlink(kindError) && entry.is_regular_file(kindError)) DeleteFileA(entry.path().string().c_str());
    }
}

// mode, uid and gid are not filled here and stay as `target = {}` left them, because ReplaceFile
// keeps the old file's rights itself.
bool FindSaveTarget(const std::string& path, SaveTarget& target, std::string& error) {
    target = {};
    target.path = path;
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(path, ec);
    // A missing path succeeds with exists false and is checked before `ec`, so a new file can
    // still be saved.
    if (link.type() == fs::file_type::not_found) return true;
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    if (link.type() == fs::file_type::symlink) {
        // Any failure of canonical is reported as a link to a missing file.
        const fs::path resolved = fs::canonical(path, ec);
        if (ec) {
            error = path + " is a symbolic link to a missing file: nothing was saved";
            return false;
        }
        target.path = resolved.string();
    }
    // is_regular_file follows links. An error here counts as not a regular file.
    if (!fs::is_regular_file(target.path, ec)) {
        error = path + " is not a regular file: nothing was saved";
        return false;
    }
    if (platform::WriteProtected(target.path)) {
        error = path + " is write-protected: nothing was saved";
        return false;
    }
    target.exists = true;
    return true;
}

bool WriteTemporary(const SaveTarget& target, std::string_view data, const SaveFileOptions&, std::string& temp,
                    std::string& error) {
    const HANDLE h = CreateTemporary(target.path, temp);
    if (h == INVALID_HANDLE_VALUE) {
        error = SystemError(DirOf(target.path));
        return false;
    }
    // FlushFileBuffers puts the data on disk before the temporary is moved into place.
    bool ok = WriteAll(h, data) && FlushFileBuffers(h);
    if (!ok) error = SystemError(target.path);
    // A close failure sets the error only when writing and flushing succeeded, keeping the first
    // message.
    if (!CloseHandle(h) && ok) {
        error = SystemError(target.path);
        ok = false;
    }
    if (!ok) DeleteFileA(temp.c_str());
    return ok;
}

bool TargetStillReplaceable(const std::string& target) {
    std::error_code ec;
    const fs::file_status now = fs::symlink_status(target, ec);
    // A target that is gone, or still a regular file, can be replaced. Anything else put there
    // since FindSaveTarget cannot.
    return !fs::exists(now) || fs::is_regular_file(now);
}

// ReplaceFile keeps the old file's attributes and access rights; a new file is moved in
// with write-through.
bool PutInPlace(const std::string& temp, const SaveTarget& target, const SaveFileOptions& options,
                std::string& error) {
    std::error_code ec;
    // Checked again at the moment of the move. ReplaceFile needs an existing target, so a target
    // removed since FindSaveTarget is created with MoveFileEx instead. MoveFileEx is also used
    // when the existing mode is not to be kept.
    const bool stillThere = fs::exists(fs::symlink_status(target.path, ec));
    const bool ok = stillThere && target.exists && options.keepExistingMode
                        ? ReplaceFileA(target.path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                       nullptr, nullptr) != 0
                        : MoveFileExA(temp.c_str(), target.path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    // The error comes from whichever call failed. The temporary stays for RemoveTemporary.
    if (!ok) error = SystemError(target.path);
    return ok;
}

void RemoveTemporary(const std::string& temp) { DeleteFileA(temp.c_str()); }

// Nothing to flush here: a new file is already moved in with write-through.
void SyncFolderOf(const std::string&) {}

}  // namespace safefile

ReadFileStatus ReadFileBounded(const std::string& path, const ReadFileLimits& limits, std::string& text,
                               std::string& error) {
    text.clear();
    // The share flags let other programs keep reading, writing or deleting the file while it is
    // read.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved before fs::is_directory can overwrite the last error.
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file: refused, like any other non-file.
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            error = path + " is not a regular file";
            return ReadFileStatus::Refused;
        }
        error = SystemError(path, code);
        return ReadFileStatus::CannotOpen;
    }
    ReadFileStatus status = ReadFileStatus::Ok;
    LARGE_INTEGER size{};
    // Devices (\\.\COM1, NUL, CON) and pipes are not disk files.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        error = path + " is not a regular file";
        status = ReadFileStatus::Refused;
    } else if (uint64_t(size.QuadPart) > limits.maxBytes) {
        error = TooLargeText(path, limits);
        status = ReadFileStatus::Refused;
    }
    char buf[8192];
    BoundedText collected(path, limits, text);
    // Reads until ReadFile returns 0 bytes, passing each chunk to Add. The loop is skipped when a
    // check above failed.
    while (status == ReadFileStatus::Ok) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            error = SystemError(path);
            status = ReadFileStatus::CannotOpen;
            break;
        }
        if (n == 0) break;
        if (!collected.Add(buf, n, error)) status = ReadFileStatus::Refused;
    }
    CloseHandle(h);
    // A failed read never returns partial contents.
    if (status != ReadFileStatus::Ok) text.clear();
    return status;
}
