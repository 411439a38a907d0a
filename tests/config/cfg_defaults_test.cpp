// Store in NVRAM and Restore Defaults against the virtual drive: which command words go
// to which register, what is asked, for custom-defaults firmware (13) and the others.
#include <gtest/gtest.h>

#include <deque>

#include "comm/Modbus.h"
#include "config/DefaultsRestore.h"
#include "config/ObjectsConfig.h"
#include "drive/Registers.h"
#include "tests/support/SimFixture.h"

namespace {

struct Session {
    explicit Session(const char* preset) : sim(SimFixtureOptions().Preset(preset)) {
        Engine().ClosePort();
        Link().offline = 0;
        Link().interCharTimeoutMs = 50;
        Link().responseTimeoutMs = 200;
        // Closes whatever port the engine holds, takes the link out of offline mode and shortens
        // both timeouts, so a silent drive holds up a test only briefly; opening the simulator's
        // port must then return 0.
        EXPECT_EQ(Engine().OpenPort(sim.SlavePath(), sim.Baud(), 0), 0);
        // Clearing the log after the open means Words() sees only the requests made by the test
        // body.
        sim.Drive().ClearRequestLog();
    }
    ~Session() { Engine().ClosePort(); }

    // Command words the drive received: (register, word).
    std::vector<std::pair<uint16_t, uint32_t>> Words() {
        // Keeps only function-16 writes to the store or restore command register, in the order the
        // drive received them.
        std::vector<std::pair<uint16_t, uint32_t>> words;
        for (const auto& r : sim.Drive().RequestLog())
            if (r.function == 16 && (r.first == drive::kRegStoreCommand || r.first == drive::kRegRestoreCommand)) {
                const auto& f = r.frame;  // node fn addr(2) count(2) bytes data...
                // Byte 6 is the byte count, so the first 32-bit data word sits in bytes 7 to 10,
                // high byte first; data bytes 00 00 01 02 give 0x0102.
                const uint32_t v = uint32_t(f[7]) << 24 | uint32_t(f[8]) << 16 | uint32_t(f[9]) << 8 | f[10];
                words.push_back({r.first, v});
            }
        return words;
    }

    // Each question is recorded in `asked` and answered from the front of the queue; once the
    // queue is empty every further question gets false. The lambda owns its copy of the deque and
    // captures `this`, so the Session must outlive it.
    AskFunction Answers(std::deque<bool> answers) {
        return [this, answers](const std::string& q) mutable {
            asked.push_back(q);
            if (answers.empty()) return false;
            const bool a = answers.front();
            answers.pop_front();
            return a;
        };
    }

    SimFixture sim;
    std::vector<std::string> asked;
};

using Words = std::vector<std::pair<uint16_t, uint32_t>>;

TEST(DefaultsRestore, PlainFirmwareAsksForConfirmationThenLoads) {
    Session s("current");
    // Answering no cancels: exactly one question is asked and no command word is written.
    auto r = RestoreDefaults(1, s.Answers({false}));
    EXPECT_EQ(r.status, DriveCommandOutcome::Cancelled);
    EXPECT_EQ(s.asked, std::vector<std::string>{kRestoreConfirmQuestion});
    EXPECT_TRUE(s.Words().empty());

    // The request log is not cleared between the two calls, so the single Load word also shows
    // that the cancelled call wrote nothing.
    r = RestoreDefaults(1, s.Answers({true}));
    EXPECT_EQ(r.status, DriveCommandOutcome::Succeeded);
    EXPECT_EQ(r.message, "Drive default parameters restored succesfully!");
    EXPECT_EQ(s.Words(), (Words{{drive::kRegRestoreCommand, drive::kWordLoad}}));
}

TEST(DefaultsRestore, CustomDefaultsFirmwareChoosesCustomOrFactory) {
    Session s("custom-defaults");
    auto r = RestoreDefaults(1, s.Answers({true}));
    EXPECT_EQ(r.message, "Drive custom default parameters restored succesfully!");
    EXPECT_EQ(s.asked, std::vector<std::string>{kRestoreCustomQuestion});

    // `asked` is shared by every function Answers returns, so it is emptied here to check this
    // call's questions alone.
    s.asked.clear();
    r = RestoreDefaults(1, s.Answers({false, true}));
    EXPECT_EQ(r.message, "Drive factory default parameters restored succesfully!");
    EXPECT_EQ(s.asked, (std::vector<std::string>{kRestoreCustomQuestion, kRestoreFactoryQuestion}));

    // Words() is not cleared in this test, so the expected list is everything written by all three
    // calls; the cancelled third call adds nothing.
    r = RestoreDefaults(1, s.Answers({false, false}));
    EXPECT_EQ(r.status, DriveCommandOutcome::Cancelled);
    EXPECT_EQ(s.Words(), (Words{{drive::kRegRestoreCommand, drive::kWordAtor},
                                {drive::kRegRestoreCommand, drive::kWordLoad}}));
}

TEST(DefaultsRestore, StoreAsksOnlyOnCustomDefaultsFirmware) {
    {
        Session s("current");
        // With an empty queue any question would be answered false; `asked` staying empty shows
        // plain firmware stores without asking. The wait callback may be null.
        const auto r = StoreInNvram(1, s.Answers({}), nullptr);
        EXPECT_EQ(r.status, DriveCommandOutcome::Succeeded);
        EXPECT_EQ(r.message, kStoreSuccessMessage);
        EXPECT_TRUE(s.asked.empty());
        EXPECT_EQ(s.Words(), (Words{{drive::kRegStoreCommand, drive::kWordSave}}));
    }
    {
        Session s("custom-defaults");
        int waited = 0;
        // The callback adds up every wait the store asks for, which must total
        // kCustomDefaultsSettleMs.
        auto r = StoreInNvram(1, s.Answers({true, true}), [&](int ms) { waited += ms; });
        EXPECT_EQ(r.status, DriveCommandOutcome::Succeeded);
        EXPECT_EQ(waited, kCustomDefaultsSettleMs);
        EXPECT_EQ(s.Words(), (Words{{drive::kRegStoreCommand, drive::kWordAtor},
                                    {drive::kRegStoreCommand, drive::kWordSave}}));
        // The log is cleared so the cancelled store is checked on its own.
        s.sim.Drive().ClearRequestLog();
        r = StoreInNvram(1, s.Answers({false, false}), nullptr);  // neither
        EXPECT_EQ(r.status, DriveCommandOutcome::Cancelled);
        EXPECT_TRUE(s.Words().empty());
    }
}

TEST(DefaultsRestore, FailuresAreReported) {
    Session s("current");
    // A drive that stays silent on the firmware text register ends the restore as NoConnection,
    // not Failed.
    s.sim.Drive().AddFault({.kind = sim::FaultKind::NoReply, .reg = drive::kRegFirmwareText, .count = 3});
    EXPECT_EQ(RestoreDefaults(1, s.Answers({true})).status, DriveCommandOutcome::NoConnection);
    // Here the drive replies, but with an exception on the restore register, which is reported as
    // Failed with its message.
    s.sim.Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 3, .reg = drive::kRegRestoreCommand, .count = 3});
    const auto r = RestoreDefaults(1, s.Answers({true}));
    EXPECT_EQ(r.status, DriveCommandOutcome::Failed);
    EXPECT_EQ(r.message, "Unable to restore default parameters!");
}

}  // namespace
