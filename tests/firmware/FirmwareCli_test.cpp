// tqrctl flash against an in-process virtual drive: the checks of the update window
// before anything reaches the flash (the program), and the exit status only a verified
// update gets 0 (in-process: a run waits seconds for the drive to restart).
#include <gtest/gtest.h>

#include "drive/Registers.h"
#include "tests/firmware/FirmwareFixture.h"
#include "tests/support/CliFixture.h"
#include "tests/support/TestFiles.h"

namespace {

bool TouchedFlash(const std::vector<sim::LoggedRequest>& log) {
    for (const auto& r : log)
        if (r.first >= drive::kRegFlashBuffer && r.first <= drive::kRegFlashEraseResult) return true;
    return false;
}

class FlashCli : public CliOnDrive {
protected:
    FlashCli() : CliOnDrive(SimFixtureOptions().Firmware("ZRB04_4 V03.10.02")) {}
    std::string Image(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.Path(name);
        WriteBytes(path, bytes);
        return path;
    }
    TestFolder dir{"fw-cli"};
};

TEST_F(FlashCli, RefusalsSendNothingToTheFlash) {
    const std::string shortFile = Image("ZRB04_402.ebi", std::vector<uint8_t>(57345));
    RunResult r = Ctl({"--yes", "flash", shortFile});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Not a valid binary file!"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.Drive().RequestLog().empty());

    // Another board's image: --yes does not pass it, only --force would.
    const std::string other = Image("ZRB05_402.ebi", PatternFile(1));
    r = Ctl({"--yes", "flash", other});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not been designed for the target drive"), std::string::npos) << r.err;

    // Not confirmed (no terminal, no --yes).
    r = Ctl({"flash", Image("ZRB04_402.ebi", PatternFile(1))});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
    EXPECT_FALSE(TouchedFlash(sim.Drive().RequestLog()));
    EXPECT_EQ(Ctl({"--node", "0", "--yes", "flash", other}).status, 2);
}

TEST_F(FlashCli, VerifiedUpdateExitsZeroAndAWrongChecksumDoesNot) {
    const std::vector<uint8_t> bytes = PatternFile(2);
    InProcessRun r = CtlHere({"--yes", "flash", Image("ZRB04_402.ebi", bytes)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(r.waitedMs, 1000) << "the wait for the drive's restart";
    EXPECT_NE(r.out.find("50% Programming FLASH\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Firmware downloaded succesfully!"), std::string::npos) << r.out;
    const uint16_t checksum = uint16_t(bytes[57344] | bytes[57345] << 8);
    EXPECT_EQ(sim.Drive().Flash().checksum, checksum);
    EXPECT_FALSE(sim.Drive().Flash().bootLoader);

    // A drive in its boot loader takes any image without the name check; one whose
    // checksum word does not fit its contents is programmed but fails verification.
    sim.Drive().SetNoAppFirmware(true);
    r = CtlHere({"--yes", "flash", Image("other.ebi", PatternFile(3, uint16_t(0x1234)))});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error downloading firmware!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1234"), std::string::npos) << r.err;
}

}  // namespace
