#pragma once
// How a drive operation of many exchanges reports its progress and learns that the
// user wants it to stop. The operation calls Step() at every exchange boundary; when
// Step() returns false it stops there, cleanly, and reports what it had done.
// A window feeds the callback from a progress dialog with Cancel (common/ui/ProgressRun.h);
// the command line leaves it empty.
#include <functional>
#include <string>

struct OperationProgress {
    // done of total steps, and what comes next ("Min_Current"). Returns false to cancel.
    std::function<bool(int done, int total, const std::string& what)> report;

    bool Step(int done, int total, const std::string& what = std::string()) const {
        return !report || report(done, total, what);
    }
};

// How an operation of many exchanges ended.
enum class OperationEnd {
    Completed,      // every step was attempted (some may have failed: see the result)
    Cancelled,      // the user stopped it at an exchange boundary
    ConnectionLost, // the drive stopped answering altogether (LinkSeemsDead)
};

constexpr const char* kConnectionLostMessage = "Connection with drive lost!";
