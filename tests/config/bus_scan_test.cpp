// The network scan against a bus of virtual drives.
#include <gtest/gtest.h>

#include "config/BusScan.h"
#include "tests/config/bus_fixture.h"

namespace {

std::vector<int> Nodes(const BusScan& scan) {
    std::vector<int> nodes;
    for (const auto& r : scan.Results()) nodes.push_back(r.NodeId);
    return nodes;
}

TEST(BusScan, FindsEveryDriveOfTheRangeAtTheCurrentRate) {
    BusFixture f({{.node = 3}, {.node = 17, .systemCode = "LN4C-22"}, {.node = 33, .systemCode = "TQR-S60"}});
    f.link.responseTimeoutMs = 1500;
    BusScan scan(f.engine, f.settings);
    std::vector<std::string> texts;
    int probes = 0, lastTotal = 0;
    scan.probing = [&](int node, int step) { texts.push_back(ScanProgressText(node, step)); };
    scan.probed = [&](int done, int total) {
        probes = done;
        lastTotal = total;
        // Every probe is one short single try.
        EXPECT_EQ(f.link.responseTimeoutMs, kScanResponseTimeoutMs);
        EXPECT_EQ(f.link.singleTry, 1);
    };
    ScanOptions options{.firstNode = 1, .lastNode = 40, .stopAtFirst = false, .currentRateOnly = true};
    const int txBefore = f.link.txCount;

    ASSERT_TRUE(scan.Run(options));

    EXPECT_EQ(Nodes(scan), (std::vector<int>{3, 17, 33}));
    EXPECT_EQ(f.link.txCount - txBefore, 40);  // one request per node, no retries
    EXPECT_EQ(probes, 40);
    EXPECT_EQ(lastTotal, 40);
    EXPECT_EQ(texts.front(), "Searching for node: 1");
    EXPECT_EQ(ScanListLine(scan.Results()[1]), "Id: 017 : LN4C-22");
    EXPECT_EQ(scan.Results()[0].BaudStep, kScanCurrentRateStep);
    EXPECT_EQ(scan.Results()[0].Configurable, 1);
    EXPECT_EQ(scan.Results()[2].Configurable, 0);  // a TQR drive is listed, not configurable
    EXPECT_EQ(f.link.responseTimeoutMs, 1500);
    EXPECT_EQ(f.link.singleTry, 0);
    EXPECT_FALSE(scan.Scanning());
}

TEST(BusScan, StopsAtTheFirstAnswerAndProbesOnceWhenTheRangeIsReversed) {
    BusFixture f({{.node = 4}, {.node = 6}});
    BusScan scan(f.engine, f.settings);
    ASSERT_TRUE(scan.Run({.firstNode = 2, .lastNode = 10, .stopAtFirst = true, .currentRateOnly = true}));
    EXPECT_EQ(Nodes(scan), std::vector<int>{4});

    int probes = 0;
    scan.probing = [&](int, int) { ++probes; };
    EXPECT_FALSE(scan.Run({.firstNode = 9, .lastNode = 3, .stopAtFirst = false, .currentRateOnly = true}));
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(scan.Results().empty());
}

TEST(BusScan, AllRatesFindsA57600DriveOnTheSecondPassAndPutsTheRateBack) {
    // The 38.4K drive is never reached: the scan ends after the first pass that found one.
    BusFixture f({{.node = 5, .baud = 57600}, {.node = 2, .baud = 38400}}, /*toolBaud=*/19200);
    BusScan scan(f.engine, f.settings);
    std::vector<std::string> texts;
    std::vector<uint32_t> lineRates;
    scan.probing = [&](int node, int step) {
        texts.push_back(ScanProgressText(node, step));
        lineRates.push_back(f.port.BaudRate());
    };
    ScanOptions options{.firstNode = 1, .lastNode = 8, .stopAtFirst = false, .currentRateOnly = false};
    EXPECT_EQ(BusScan::ProgressMaximum(options), 32);

    ASSERT_TRUE(scan.Run(options));

    ASSERT_EQ(Nodes(scan), std::vector<int>{5});
    EXPECT_EQ(scan.Results()[0].BaudStep, 1);
    ASSERT_EQ(texts.size(), 16u);  // two passes of eight
    EXPECT_EQ(texts[0], "Searching for node: 1 at 115.2k");
    EXPECT_EQ(texts[8], "Searching for node: 1 at 57.6K");
    EXPECT_EQ(lineRates[0], 115200u);
    EXPECT_EQ(lineRates[15], 57600u);
    // The tool is back at the rate chosen before the scan, on the line and in the settings.
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(19200));
    EXPECT_EQ(f.port.BaudRate(), 19200u);
    EXPECT_EQ(f.link.portOpen, 1);
}

TEST(BusScan, AbortEndsTheScanAfterTheProbeInProgressAndRestoresTheLink) {
    BusFixture f({{.node = 1, .baud = 19200}}, /*toolBaud=*/57600);
    BusScan scan(f.engine, f.settings);
    int probes = 0;
    scan.probing = [&](int, int) { ++probes; };
    scan.probed = [&](int done, int) {
        if (done == 12) scan.Abort();  // as if the button was pressed while events ran
    };
    EXPECT_FALSE(scan.Run({.firstNode = 1, .lastNode = 10, .stopAtFirst = true, .currentRateOnly = false}));
    EXPECT_TRUE(scan.Aborted());
    EXPECT_EQ(probes, 12);
    EXPECT_FALSE(scan.Scanning());
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(57600));
    EXPECT_EQ(f.port.BaudRate(), 57600u);
    EXPECT_EQ(f.link.responseTimeoutMs, 1500);
    EXPECT_EQ(f.link.singleTry, 0);
}

}  // namespace
