// tqrctl's device commands against the virtual drive as a separate program.
#include <gtest/gtest.h>

#include "config/DeviceConfig.h"
#include "tests/support/CliFixture.h"

namespace {

RunResult Ctl(const SimProcess& sim, std::vector<std::string> args) {
    return RunCtl(sim.Path(), std::move(args), {.yes = true});
}

// A TQR drive sets its node and bit rate by switches: nothing is written to it, as the
// scan window refuses to configure it; a VJ drive takes the new node.
TEST(DeviceCommands, TqrDriveIsRefusedAndVjDriveIsConfigured) {
    SimProcess tqr({"--system-code", "TQR3060"});
    const RunResult refused = Ctl(tqr, {"device", "set-node", "5"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, std::string(devmsg::kNotConfigurable) + "\n");
    EXPECT_EQ(Ctl(tqr, {"read", "0x40B8"}).out.substr(0, 2), "1 ");

    SimProcess vj;
    const RunResult stored = Ctl(vj, {"device", "set-node", "5"});
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_NE(stored.out.find(devmsg::kStored), std::string::npos);
}

}  // namespace
