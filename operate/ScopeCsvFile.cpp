// The CSV file of a recording that may be stopped at any moment (Ctrl-C of `tqrctl
// watch`): every line is flushed to a temporary file beside the target, which is renamed
// over the target at the end, so the target never holds a cut recording.
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <process.h>
// The process id goes to SaveTempPrefix when the temporary file's name is made.
#define TQR_GETPID _getpid
#else
#include <unistd.h>
#define TQR_GETPID getpid
#endif

#include "common/SafeFile.h"
#include "operate/Scope.h"

namespace fs = std::filesystem;

// A recording dropped without Finish loses its temporary file, and the target stays as it was.
ScopeCsvFile::~ScopeCsvFile() { Abandon(); }

bool ScopeCsvFile::Open(const std::string& path, const std::vector<ScopeChannel>& channels, std::string& error) {
    // Opening again first discards any earlier temporary file.
    Abandon();
    std::error_code ec;
    // With an error code, a target that does not exist throws nothing and is taken as a new file;
    // only an existing target that is not a regular file is refused.
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) {
        error = path + ": not a regular file";
        return false;
    }
    path_ = path;
    channels_ = channels;
    temp_ = SaveTempPrefix(path, pid_t(TQR_GETPID())) + "watch";
    file_ = std::fopen(temp_.c_str(), "wb");
    if (!file_) {
        error = temp_ + ": cannot create the file";
        temp_.clear();
        return false;
    }
    const std::string header = ScopeCsvHeader(channels);
    // The header is flushed at once, so the temporary file holds it whole from the start.
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) {
        error = temp_ + ": cannot write";
        Abandon();
        return false;
    }
    return true;
}

bool ScopeCsvFile::Append(double t, const std::vector<double>& values, std::string& error) {
    if (!file_) {
        error = "the CSV file is not open";
        return false;
    }
    const std::string line = ScopeCsvLine(channels_, t, values);
    // After a failed write the file stays open and the temporary file is kept; the caller decides
    // whether to Abandon.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
        error = temp_ + ": cannot write";
        return false;
    }
    return true;
}

bool ScopeCsvFile::Finish(std::string& error) {
    if (!file_) {
        error = "the CSV file is not open";
        return false;
    }
    // file_ is cleared before the check, so the Abandon below does not close the stream a second
    // time.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        error = temp_ + ": cannot write";
        Abandon();
        return false;
    }
    std::error_code ec;
    fs::rename(temp_, path_, ec);
    if (ec) {
        error = path_ + ": " + ec.message();
        Abandon();
        return false;
    }
    // Cleared so that a later Abandon, or the destructor, does not try to remove this name again.
    temp_.clear();
    return true;
}

void ScopeCsvFile::Abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
    temp_.clear();
}
