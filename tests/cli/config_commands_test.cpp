// tqrctl config save against the virtual drive: a value the drive did not give is
// never written into a configuration file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/CliFixture.h"

namespace {

RunResult ConfigCtl(const SimProcess& sim, std::vector<std::string> args) {
    return RunCtl(sim.Path(), std::move(args), {.timeoutMs = 100, .yes = true});
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool HasLine(const std::string& text, const std::string& start) { return text.find("\r\n" + start) != std::string::npos; }

class ConfigSaveTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return ::testing::TempDir() + "tqrctl_" + name; }
};

// Max_Current (1011) never answers: the save fails and names it; an existing file stays
// as it was and no new file appears; --partial writes the rest and leaves Max_Current
// out, so sending that file keeps the drive's own Max_Current.
TEST_F(ConfigSaveTest, UnreadObjectKeepsTheFileOrIsLeftOut) {
    SimProcess faulty({"--fault", "noreply@0x1011"});
    const std::string existing = Path("existing.cfg");
    const std::string good = "TQR MODBUS MON\r\nDRV_OBJ\r\n1011 07d0 0.000000 1\r\n";
    std::ofstream(existing, std::ios::binary) << good;

    const RunResult refused = ConfigCtl(faulty, {"config", "save", existing});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Objects:\n1011 Max_Current\n"), std::string::npos) << refused.err;
    EXPECT_EQ(FileText(existing), good);
    const std::string fresh = Path("fresh.cfg");
    std::remove(fresh.c_str());
    EXPECT_EQ(ConfigCtl(faulty, {"config", "save", fresh}).status, 1);
    EXPECT_FALSE(std::ifstream(fresh).is_open());

    const RunResult partial = ConfigCtl(faulty, {"config", "save", existing, "--partial"});
    EXPECT_EQ(partial.status, 1);
    EXPECT_NE(partial.err.find("1011 Max_Current"), std::string::npos);
    const std::string text = FileText(existing);
    EXPECT_FALSE(HasLine(text, "1011 ")) << text;
    EXPECT_TRUE(HasLine(text, "1010 "));
    EXPECT_TRUE(HasLine(text, "1012 "));
    EXPECT_TRUE(HasLine(text, "STRUCT_CMD\r\n"));

    SimProcess healthy;
    ASSERT_EQ(ConfigCtl(healthy, {"set", "Max_Current", "1234"}).status, 0);
    // In-process: a send waits 9 s for the drive's store.
    const InProcessRun sent = RunCtlHere(healthy.Path(), {"config", "send", existing}, {.timeoutMs = 100, .yes = true});
    ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(ConfigCtl(healthy, {"get", "Max_Current"}).out, "1011 Max_Current = 1234 (4D2H)\n");
}

// The commands structure of an indexing drive that cannot be read is left out as a
// whole, rather than saved as the zeros of a record never read.
TEST_F(ConfigSaveTest, UnreadCommandsStructureIsLeftOut) {
    SimProcess indexing({"--preset", "indexing", "--fault", "noreply@0x5010"});
    const std::string path = Path("nostruct.cfg");
    std::remove(path.c_str());
    const RunResult refused = ConfigCtl(indexing, {"config", "save", path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Unable to read commands structure!"), std::string::npos);
    EXPECT_FALSE(std::ifstream(path).is_open());

    const RunResult partial = ConfigCtl(indexing, {"config", "save", path, "--partial"});
    EXPECT_EQ(partial.status, 1);
    const std::string text = FileText(path);
    EXPECT_TRUE(HasLine(text, "1011 "));
    EXPECT_EQ(text.find("STRUCT_CMD"), std::string::npos) << text;
}

TEST_F(ConfigSaveTest, CompleteSaveSucceeds) {
    SimProcess sim;
    const std::string path = Path("complete.cfg");
    const RunResult r = ConfigCtl(sim, {"config", "save", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Drive Objects uploaded succesfully! (" + path + ")\n");
    EXPECT_TRUE(HasLine(FileText(path), "1011 "));
}

}  // namespace

namespace {

// The drive falls silent part-way (two objects in a row without a byte of answer): the
// save ends at once with the connection-lost message instead of waiting out every
// remaining object, and writes nothing.
TEST_F(ConfigSaveTest, ADriveThatFallsSilentEndsTheSaveAtOnce) {
    SimProcess silent({"--fault", "noreply@0x1012", "--fault", "noreply@0x1013"});
    const std::string path = Path("silent.cfg");
    std::remove(path.c_str());
    const RunResult r = ConfigCtl(silent, {"config", "save", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Connection with drive lost!"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("1014"), std::string::npos) << "objects after the silent ones were still asked";
    EXPECT_FALSE(std::ifstream(path).is_open());
}

}  // namespace
