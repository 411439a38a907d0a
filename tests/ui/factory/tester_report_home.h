#pragma once
// A station home (XDG_DATA_HOME) inside a test folder whose tqrmon.ini names the
// tester's report, written with the given records; the previous home comes back after.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestFiles.h"

class TesterReportHome {
public:
    TesterReportHome(const TestFolder& folder, const std::string& reportText) {
        const char* old = std::getenv("XDG_DATA_HOME");
        hadHome_ = old != nullptr;
        previous_ = old ? old : "";
        setenv("XDG_DATA_HOME", folder.Path("home").c_str(), 1);
        std::filesystem::create_directories(folder.Path("home") + "/DALK");
        std::ofstream(folder.Path("home") + "/DALK/tqrmon.ini")
            << "[support]\nwebSite=x\n[calibration]\ntesterReport = " << folder.Path("report.txt") << "\n";
        std::ofstream(folder.Path("report.txt"), std::ios::binary) << reportText;
    }
    ~TesterReportHome() {
        if (hadHome_) setenv("XDG_DATA_HOME", previous_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    TesterReportHome(const TesterReportHome&) = delete;
    TesterReportHome& operator=(const TesterReportHome&) = delete;

private:
    bool hadHome_ = false;
    std::string previous_;
};
