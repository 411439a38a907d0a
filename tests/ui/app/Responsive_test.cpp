// The main window stays alive while it talks to the drive: the poll reads one object per
// event-loop turn, long operations can be cancelled through their progress dialog, a
// close request waits for the operation to end, F10 reaches Stop Motor from any window,
// and tqrmon takes the link options on its command line.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>

#include "AppFixture.h"
#include "app/LaunchOptions.h"
#include "comm/LinkBusy.h"
#include "common/ui/ProgressRun.h"
#include "tests/support/Processes.h"

namespace {

class ResponsiveTest : public AppFixture {};

TEST_F(ResponsiveTest, ThePollReadsOneObjectPerStep) {
    form->Connect();
    ASSERT_EQ(Connected, 1);
    for (uint16_t index : {0x1010, 0x1011, 0x1012, 0x1013, 0x1015}) ASSERT_TRUE(form->AddWatchObject(index));
    form->Timer1->start();
    form->SetNextPollTime(0);
    const int before = Link().txCount;
    form->Timer1Timer();  // status
    EXPECT_EQ(Link().txCount, before + 1);
    int steps = 1;
    while (form->PollRunning()) {
        const int tx = Link().txCount;
        form->PollStep();
        EXPECT_LE(Link().txCount - tx, 1) << "step " << steps;
        ++steps;
    }
    form->Timer1->stop();
    // Status, temperature, voltage, five watch lines, and the check of the message queue.
    EXPECT_EQ(Link().txCount - before, 8);
    EXPECT_EQ(Line(4).left(29), "1015 Max_Profile_Velocity = 2");
    // A tick while the cycle runs does not start another one.
    form->Timer1->start();
    form->SetNextPollTime(0);
    form->Timer1Timer();
    const int tx = Link().txCount;
    form->Timer1Timer();
    EXPECT_EQ(Link().txCount, tx);
    while (form->PollRunning()) form->PollStep();
    form->Timer1->stop();
}

TEST_F(ResponsiveTest, CancellingAConnectionStopsBeforeTheNextRead) {
    script.cancelProgressAtStep = 2;
    form->Connect();
    EXPECT_EQ(Connected, 0);
    ASSERT_FALSE(script.Messages().empty());
    EXPECT_EQ(script.Last().text, "Connection cancelled!");
    EXPECT_EQ(script.progressSeen, (std::vector<QString>{"Connect"}));
    EXPECT_EQ(sim.Drive().RequestLog().size(), 2u);
}

TEST_F(ResponsiveTest, ACloseRequestWaitsForTheRunningOperation) {
    form->show();
    {
        LinkBusyGuard busy;  // an operation talks to the drive (its waits paint the window)
        QCloseEvent event;
        QApplication::sendEvent(form.get(), &event);
        EXPECT_FALSE(event.isAccepted());
        EXPECT_TRUE(form->isVisible());
    }
    form->hide();
}

TEST_F(ResponsiveTest, F10StopsTheMotorFromEveryWindow) {
    EXPECT_EQ(form->StopMotor1->shortcut(), QKeySequence(Qt::Key_F10));
    EXPECT_EQ(form->StopMotor1->shortcutContext(), Qt::ApplicationShortcut);
}

TEST(LaunchOptions, LinkOptionsAreCheckedAndNumbersAreNeverOctal) {
    CommSettings s;
    std::string error;
    EXPECT_EQ(ApplyLinkOption("--node", "010", s, error), LinkOptionResult::Applied);
    EXPECT_EQ(s.lastNode, 10);
    EXPECT_EQ(ApplyLinkOption("--node", "0x7F", s, error), LinkOptionResult::Applied);
    EXPECT_EQ(s.lastNode, 127);
    EXPECT_EQ(ApplyLinkOption("--node", "1AH", s, error), LinkOptionResult::Applied);
    EXPECT_EQ(s.lastNode, 26);
    EXPECT_EQ(ApplyLinkOption("--baud", "19200", s, error), LinkOptionResult::Applied);
    EXPECT_EQ(s.BaudRate(), 19200u);
    EXPECT_EQ(ApplyLinkOption("--format", "8E1", s, error), LinkOptionResult::Applied);
    EXPECT_EQ(s.formatCode, 1);
    EXPECT_EQ(ApplyLinkOption("--port", "/dev/ttyUSB3", s, error), LinkOptionResult::Applied);
    EXPECT_EQ(s.DevicePath(), "/dev/ttyUSB3");
    const std::pair<const char*, const char*> bad[] = {
        {"--node", "0"},     {"--node", "128"}, {"--node", "5x"}, {"--baud", "12345"},
        {"--format", "7N1"}, {"--port", ""},    {"--port", "--timeout"}, {"--node", nullptr},
    };
    for (const auto& [option, value] : bad) {
        error.clear();
        EXPECT_EQ(ApplyLinkOption(option, value, s, error), LinkOptionResult::Bad) << option << " " << (value ? value : "");
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(s.lastNode, 26);  // a refused value changes nothing
    EXPECT_EQ(ApplyLinkOption("--demo", nullptr, s, error), LinkOptionResult::NotALinkOption);
}

TEST(LaunchOptions, TqrmonStartsOnTheGivenPortAndRefusesBadOnes) {
    PrivateSettingsFolder folder;  // tqrmon saves the settings it started with
    SimProcess drive;
    const RunResult ok = RunProgram("app/tqrmon", {"--port", drive.Path(), "--baud", "19200", "--node", "1",
                                                   "--start", "--quit-when-shown"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("shown"), std::string::npos);
    // Start saved what it opened: the given port and bit rate, not the saved or default
    // ones (a pseudo-terminal keeps no parity, so the format stays 8N1 here).
    CommSettings saved;
    ASSERT_TRUE(LoadCommSettings(saved));
    EXPECT_EQ(saved.DevicePath(), drive.Path());
    EXPECT_EQ(saved.BaudRate(), 19200u);
    const RunResult bad = RunProgram("app/tqrmon", {"--baud", "12345"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--baud"), std::string::npos);
}

}  // namespace

namespace {

// Switching to offline while a poll cycle runs must not turn the offline zeros into a
// message ("0000 User_Long_Var[0] = 0 (0H)").
TEST_F(ResponsiveTest, SwitchingOfflineMidPollAddsNoBogusMessage) {
    form->Connect();
    ASSERT_EQ(Connected, 1);
    sim.Drive().QueueTextMessage("HELLO");
    form->Timer1->start();
    form->SetNextPollTime(0);
    form->Timer1Timer();  // the status read sees a message waiting
    form->SwicthOnlineOffline1Click();
    while (form->PollRunning()) form->PollStep();
    Poll();
    form->SwicthOnlineOffline1Click();
    EXPECT_EQ(form->MSG_List->toPlainText(), "");
    Link().offline = 0;
}

}  // namespace
