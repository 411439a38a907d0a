// The bash completion script that tqrctl prints, loaded into a real bash: what it offers
// for partly typed command lines.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/Processes.h"

namespace {

TEST(BashCompletionTest, OffersTheWordsOfTheCommandTable) {
    const RunResult script = RunTqrctl({"completion", "bash"});
    ASSERT_EQ(script.status, 0) << script.err;
    const std::string path = ::testing::TempDir() + "tqrctl-completion.bash";
    std::ofstream(path) << script.out;

    const struct {
        std::string line;  // the words typed, the last one being completed
        std::string offered;
    } cases[] = {
        {"tqrctl con", "config"},
        {"tqrctl config s", "save send"},
        {"tqrctl --port /dev/pts/3 --node 5 config c", "compare"},  // option values skipped
        {"tqrctl errors --re", "--relative"},
        {"tqrctl status --j", "--json"},
        {"tqrctl store --j", ""},  // no --json there
        {"tqrctl io --ti", "--timeout"},  // the global options everywhere
        {"tqrctl --format 8E", "8E1 8E2"},
        {"tqrctl completion ", "bash"},
        {"tqrctl --ver", "--version"},
    };
    for (const auto& c : cases) {
        const std::string words = c.line.back() == ' ' ? c.line + "''" : c.line;
        const std::string run = "source " + path + "; COMP_WORDS=(" + words +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tqrctl; "
                                "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '";
        const RunResult r = RunExecutable("/bin/bash", {"-c", run});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.offered + "\n") << c.line << "\n" << r.err;
    }
}

}  // namespace
