#pragma once
// Progress of a long drive operation on the command line: a bar redrawn in place on a
// terminal; elsewhere (a pipe, a log) a line for each new status and every tenth of the
// way.
#include <ostream>
#include <string>

#include "common/Platform.h"

class ProgressPrinter {
public:
    explicit ProgressPrinter(std::ostream& out) : out_(out), terminal_(platform::StdoutIsTerminal()) {}
    ~ProgressPrinter() { Finish(); }
    ProgressPrinter(const ProgressPrinter&) = delete;
    ProgressPrinter& operator=(const ProgressPrinter&) = delete;

    // `done` of `total`; always true (the command line does not cancel).
    bool Step(int done, int total, const std::string& what) {
        const int percent = total > 0 ? done * 100 / total : 0;
        if (terminal_) {
            constexpr int kWidth = 40;
            const int filled = percent * kWidth / 100;
            out_ << "\r[" << std::string(std::size_t(filled), '#') << std::string(std::size_t(kWidth - filled), '.')
                 << "] " << percent << "% " << what << "   " << std::flush;
            drawn_ = true;
        } else if (what != lastWhat_ || percent / 10 != lastTenth_) {
            out_ << percent << "% " << what << "\n" << std::flush;
        }
        lastWhat_ = what;
        lastTenth_ = percent / 10;
        return true;
    }
    // Ends the bar's line (before other output, or at the end).
    void Finish() {
        if (terminal_ && drawn_) out_ << "\n" << std::flush;
        drawn_ = false;
        lastWhat_.clear();
        lastTenth_ = -1;
    }

private:
    std::ostream& out_;
    bool terminal_;
    bool drawn_ = false;
    std::string lastWhat_;
    int lastTenth_ = -1;
};
