// The final customization against the virtual drive and a factory in a temporary
// folder: what a certified run leaves (drive, record, lot, marker), the inputs that end
// a run before the drive is touched, and the failures that make a run unsuccessful.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "firmware/FlashProgram.h"

#include "drive/Registers.h"
#include "factory/FinalCustomization.h"
#include "model/ConfigurationFile.h"
#include "model/ObjectDictionary.h"
#include "tests/factory/FactoryFolders.h"
#include "tests/model/DriveFixture.h"

namespace {

namespace fs = std::filesystem;

// The same number is the object's dictionary index in WriteConfiguration and, cast to uint16_t,
// the drive register the tests read back or make fail.
constexpr int32_t kConfigObject = 0x1010;  // Min_Current: one register, writable

// The host of a test: scripted answers, recorded messages and phases, no waits.
struct TestHost {
    // Consumed front first, one entry per prompt; an empty queue and a nullopt entry both give
    // nullopt, so running out of answers acts like a cancelled prompt.
    std::deque<std::optional<std::string>> answers;
    // Every message in the order it was shown, with its icon; LastMessage and Saw search this
    // list.
    std::vector<std::pair<std::string, MessageIcon>> messages;
    std::vector<std::string> phases;
    // One entry per print that worked; nothing is added while printerWorks is false.
    std::vector<std::vector<std::string>> printed;
    bool printerWorks = true;
    // Set by pollTimer and starts true, so a check for true after a run shows the run left the
    // poll running.
    bool polling = true;  // the main window's poll
    // Empty means never; once the step is reported, cancelClicked stays set and every later report
    // returns false.
    std::string cancelAt;  // the operator clicks Cancel when the run reports this step
    bool cancelClicked = false;
    // One entry per cancelAllowed call, in call order, so a test can check the exact sequence of
    // enabling and disabling.
    std::vector<bool> cancelAllowed;
    // Holds the last list passed to setupFilesApplied; stays empty if the run never calls it.
    std::vector<std::string> setupFiles;
    // Only when this is set does the message callback read the lot at the moment the success text
    // is shown.
    const CustomizationSession* session = nullptr;
    // Stays -1 if the success box is never shown or no session was given.
    int remainingAtSuccess = -1;  // the lot as the success box shows over it

    // Every callback captures this, so the TestHost must outlive each run made with the returned
    // host; node, wait and today are fixed so runs are repeatable and never sleep.
    CustomizationHost Host() {
        CustomizationHost h;
        h.node = [] { return uint8_t(1); };
        // The three prompt texts are ignored; only the scripted order of answers matters.
        h.ask = [this](const std::string&, const std::string&, const std::string&) -> std::optional<std::string> {
            if (answers.empty()) return std::nullopt;
            auto a = answers.front();
            answers.pop_front();
            return a;
        };
        h.message = [this](const std::string& text, MessageIcon icon) {
            messages.emplace_back(text, icon);
            if (session && text == kCustomizationSuccess) remainingAtSuccess = session->lot.remaining;
        };
        h.phase = [this](const std::string& text) { phases.push_back(text); };
        h.pollTimer = [this](bool running) { polling = running; };
        h.printLot = [this](const std::vector<std::string>& lines) {
            if (printerWorks) printed.push_back(lines);
            return printerWorks;
        };
        h.wait = [](int) {};
        h.today = [] { return LocalDate{2026, 12, 13}; };
        // Returning false asks the run to stop, and since cancelClicked is set before the return,
        // the report that names cancelAt is already refused.
        h.progress.report = [this](int, int, const std::string& what) {
            if (!cancelAt.empty() && what == cancelAt) cancelClicked = true;
            return !cancelClicked;
        };
        h.cancelAllowed = [this](bool allowed) { cancelAllowed.push_back(allowed); };
        h.setupFilesApplied = [this](const std::vector<std::string>& files) { setupFiles = files; };
        return h;
    }
    // Gives "" when nothing was shown, which is what the quiet-end cases compare against.
    std::string LastMessage() const { return messages.empty() ? "" : messages.back().first; }
    // A substring match over all messages, so a test can name part of a longer text.
    bool Saw(const std::string& text) const {
        for (const auto& m : messages)
            if (m.first.find(text) != std::string::npos) return true;
        return false;
    }
};

// A factory in a temporary folder plus a session filled with the operator and host details the
// record needs.
struct Station {
    // replyPause_ is read in the initializer list before the body overwrites the engine's value,
    // and the destructor restores it, so the change lasts only while the Station exists.
    explicit Station(const std::string& name) : factory(name), replyPause_(Engine().timing.replyPauseMs) {
        Engine().timing.replyPauseMs = 0;  // no pause between requests: a flash takes a second
        session.locations = factory.locations;
        // The station's lot files live under their own folder, apart from the lots folder where
        // delivery files go.
        session.lotFiles.folder = factory.Path("station");
        session.operatorName = "Anna (anna)";
        session.toolVersion = "1.0";
        session.hostName = "station-1";
        session.hostAddress = "10.0.0.1";
    }
    ~Station() { Engine().timing.replyPauseMs = replyPause_; }
    // A fresh CustomizationHost is built on every call, so fields changed on the TestHost between
    // runs take effect at the next run.
    CustomizationRun Run(TestHost& host) { return RunFinalCustomization(session, host.Host()); }

    FactoryFolders factory;
    CustomizationSession session;

private:
    int replyPause_;
};

// A configuration file that sets one object.
void WriteConfiguration(const std::string& path, int32_t value) {
    ClearObjectModel();
    const int row = FindObjectRow(kConfigObject);
    ASSERT_GE(row, 0);
    ObjectValueCache[std::size_t(row)] = {1, value, 0};
    ASSERT_EQ(SaveConfiguration(path, {}), ConfigFileStatus::Ok);
    ClearObjectModel();
}

TEST(FinalCustomization, ACertifiedRunFlashesConfiguresAndCountsTheSystem) {
    LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
    Station station("fc-certified");
    WriteConfiguration(station.factory.setupFolder + "/machine.cfg", 432);
    TestHost host;
    // Lot size, system serial, then customization code: the order the run asks for them.
    host.answers = {"2", kTestSerialA, kTestCode};
    host.session = &station.session;

    const CustomizationRun run = station.Run(host);
    ASSERT_TRUE(run.certified) << host.LastMessage();
    EXPECT_TRUE(run.counted);
    // A lot of two with one system counted leaves one, and this value was captured when the
    // success box appeared.
    EXPECT_EQ(host.remainingAtSuccess, 1) << "the lot counts the system before the success box";
    EXPECT_FALSE(run.lotCompleted);
    EXPECT_EQ(host.LastMessage(), kCustomizationSuccess);
    EXPECT_TRUE(host.polling);

    // The drive runs the image, with the setup's configuration stored, at the node and
    // bit rate of Baud_Id.txt after its restart.
    sim::VirtualDrive& drive = link.Drive();
    // The drive is left running the image, not sitting in its boot loader.
    EXPECT_FALSE(drive.Flash().bootLoader);
    // No flash word was written more than once during programming.
    EXPECT_EQ(drive.Flash().wordsProgrammedTwice, 0);
    EXPECT_EQ(drive.FirmwareText(), "DLKFW 4A1 V01.02.03");
    EXPECT_EQ(drive.Node(), 5);
    EXPECT_EQ(drive.BaudRate(), 57600u);
    EXPECT_EQ(drive.Register(uint16_t(kConfigObject)), 432);

    // Each expected line starts with a newline so it must begin a line of the record, not just
    // appear inside one.
    const std::string record = station.factory.Certification();
    for (const char* line :
         {"\nOperator            : Anna (anna)", "\nSystem Serial Number: SYS0000000000001",
          "\nBoard Serial Number : 00012345 0350000A 00030002", "\nCustomization Code  : C4A1010203007",
          "\nFirmware Name       : ZRB04_4a1_V1.02r03.ebi", "\nConfig Name         : machine.cfg",
          "\nCAM Name            : NA", "\nHost                : station-1 (10.0.0.1)",
          "\nCertification Status: Successful"})
        EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
    // The end-test marker appears only after a certified run; the failure and cancel tests check
    // that it is absent or unchanged.
    EXPECT_TRUE(fs::exists(station.factory.locations.endTestMarker));

    // One system counted in a lot of two: kept on the station.
    EXPECT_EQ(station.session.lot.remaining, 1);
    EXPECT_EQ(station.session.lot.lotCode, kTestCode);
    // Reading the state back from the station files checks what was kept on disk, not the session
    // in memory.
    const LotLoad kept = LoadLotState(station.session.lotFiles);
    ASSERT_EQ(kept.status, LotLoadStatus::Loaded);
    EXPECT_EQ(kept.state.serials[0], kTestSerialA);
    EXPECT_EQ(kept.preview.back(), "1 : SYS0000000000001 : Customized : C4A1010203007 : ZRB04_4a1_V1.02r03.ebi");
    // rfind at position 0 is a prefix test, so whatever follows the date label is not checked.
    EXPECT_EQ(kept.preview[2].rfind("Lot Name: 26121300  Lot Systems #: 2  Date: ", 0), 0u) << kept.preview[2];
}

TEST(FinalCustomization, InputsThatEndARunBeforeTheDrive) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> answers;
        const char* message;  // nullptr: ends quietly (a prompt was cancelled)
    } cases[] = {
        {"lot count cancelled", {std::nullopt}, nullptr},
        {"lot count 257, then cancelled", {"257", std::nullopt}, "Lot System Number too high, maximum 256!"},
        {"15-character serial", {"1", "SYS000000000001"}, "System Serial Number not valid! Procedure Aborted!"},
        {"17-character serial", {"1", "SYS00000000000001"}, "System Serial Number not valid! Procedure Aborted!"},
        {"lower-case c", {"1", kTestSerialA, "c4A1010203007"}, "Customization Code not valid! Procedure Aborted!"},
        {"12 characters", {"1", kTestSerialA, "C4A101020300"}, "Customization Code not valid! Procedure Aborted!"},
        {"code 0x29A", {"1", kTestSerialA, "C29A010203007"},
         "Wrong Customization Code! Must be C4xx or C2xx!!! Procedure Aborted!"},
        {"code 0x3FF", {"1", kTestSerialA, "C3FF010203007"},
         "Wrong Customization Code! Must be C4xx or C2xx!!! Procedure Aborted!"},
        {"Morsk serial M709", {"1", kTestSerialA, "C444010203007", "M709"},
         "Morsk Serial Number not valid! Procedure Aborted!"},
    };
    // One link serves every case; ClearLog before each run makes Requests() show only that run's
    // traffic.
    LinkOnDrive link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Station station("fc-inputs");
        link.ClearLog();
        TestHost host;
        host.answers.assign(c.answers.begin(), c.answers.end());
        const CustomizationRun run = station.Run(host);
        EXPECT_FALSE(run.reachedDrive);
        // An answer left over would mean the run stopped before asking every scripted question.
        EXPECT_TRUE(host.answers.empty()) << "every answer was asked for";
        EXPECT_EQ(host.LastMessage(), c.message ? c.message : "");
        EXPECT_TRUE(link.Requests().empty()) << "nothing was sent";
        // These inputs end the run before any record is written, so the certification file never
        // appears.
        EXPECT_FALSE(fs::exists(station.factory.locations.certificationFile));
    }
}

TEST(FinalCustomization, MissingFactoryLocationIsNamedBeforeAnyQuestion) {
    Station station("fc-locations");
    // Removing the lots folder makes the factory locations incomplete before the run begins.
    fs::remove_all(station.factory.locations.lotsFolder);
    TestHost host;
    host.answers = {"1"};
    station.Run(host);
    // The scripted lot size was never taken, so the location check comes before the first prompt.
    EXPECT_EQ(host.answers.size(), 1u);
    // Exactly one message, and it names the missing folder's path.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_NE(host.messages[0].first.find(station.factory.locations.lotsFolder), std::string::npos)
        << host.messages[0].first;
}

// Failures after the drive was reached: each run is unsuccessful, says so in its record
// with its number, counts no system and leaves no end-test marker.
TEST(FinalCustomization, FailuresMakeTheRunUnsuccessful) {
    // Each case has its expected error number, a setup step that breaks one thing, and a text one
    // of the messages must contain.
    struct Case {
        const char* what;
        int error;
        std::function<void(Station&, LinkOnDrive&)> arrange;
        const char* message;
    } cases[] = {
        {"boot loader 2 for a code above 0x3FF", 18,
         [](Station&, LinkOnDrive& l) { l.Drive().SetRegister(drive::kRegBootVersion + 5, 0x3220); },
         "Not Valid Boot Version should be ZRBOOT01! Procedure Aborted"},
        {"no firmware image", 3, [](Station& s, LinkOnDrive&) { fs::remove(s.factory.imagePath); },
         "Unable to load Firmware or not valid firmware! Procedure Aborted"},
        {"firmware that names another code", 20,
         [](Station& s, LinkOnDrive&) { s.factory.WriteImage("ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi", "DLKFW 4A1 V01.02.04"); },
         "Customization Procedure Unsuccessful! Check for errors and try again! Error: 20"},
        {"no setup folder", 17, [](Station& s, LinkOnDrive&) { fs::remove_all(s.factory.setupFolder); },
         "Customization Procedure Unsuccessful! Check for errors and try again! Error: 17"},
        {"DIP switches differ", 21, [](Station&, LinkOnDrive& l) { l.Drive().SetDipSwitches(0x0A5); },
         "Current Dips Switches value doesn't match the required one!"},
        {"node number refused", 19, [](Station&, LinkOnDrive& l) { l.FailRegister(drive::kRegNodeNumber); },
         "Customization Procedure Unsuccessful! Check for errors and try again! Error: 19"},
        {"node number out of range", 19, [](Station& s, LinkOnDrive&) { s.factory.Setup("81", "1\r\n128\r\n"); },
         "Customization Procedure Unsuccessful! Check for errors and try again! Error: 19"},
        {"configuration not sent", 11,
         [](Station& s, LinkOnDrive& l) {
             // Writing a configuration for the object and then making its register fail means the
             // download itself is refused.
             WriteConfiguration(s.factory.setupFolder + "/machine.cfg", 99);
             l.FailRegister(uint16_t(kConfigObject));
         },
         "Customization Procedure Unsuccessful! Check for errors and try again! Error: 11"},
        {"two configuration files", 11,
         [](Station& s, LinkOnDrive&) {
             // Two configuration files in one setup folder fail with the same error 11 as a
             // refused download.
             WriteConfiguration(s.factory.setupFolder + "/a.cfg", 1);
             WriteConfiguration(s.factory.setupFolder + "/b.cfg", 2);
         },
         "Customization Procedure Unsuccessful! Check for errors and try again! Error: 11"},
    };
    // A fresh link and station per case keep one case's breakage from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
        Station station("fc-failures");
        c.arrange(station, link);
        TestHost host;
        // A lot of one, so a remaining count still at 1 afterwards shows nothing was counted.
        host.answers = {"1", kTestSerialA, kTestCode};
        const CustomizationRun run = station.Run(host);
        EXPECT_FALSE(run.certified);
        EXPECT_FALSE(run.counted);
        EXPECT_EQ(run.error, c.error);
        EXPECT_TRUE(host.Saw(c.message)) << host.LastMessage();
        EXPECT_FALSE(host.Saw(kCustomizationSuccess));
        // The record's status line carries the run's error number.
        EXPECT_NE(station.factory.Certification().find("\nCertification Status: Unsuccessful! Error: " +
                                                       std::to_string(c.error)),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(station.factory.locations.endTestMarker));
        EXPECT_EQ(station.session.lot.remaining, 1);
        // With nothing counted, no lot state is kept on the station.
        EXPECT_EQ(LoadLotState(station.session.lotFiles).status, LotLoadStatus::None);
        // Even after a failure the main window's poll is running again.
        EXPECT_TRUE(host.polling) << "the main window polls again";
    }
}

TEST(FinalCustomization, ARecordThatCannotBeWrittenCountsNothing) {
    LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
    Station station("fc-record");
    // A folder where the file should be: it can never be opened for appending.
    fs::create_directories(station.factory.locations.certificationFile);
    TestHost host;
    host.answers = {"1", kTestSerialA, kTestCode};
    const CustomizationRun run = station.Run(host);
    // A record that cannot be written is enough to refuse certification and counting.
    EXPECT_FALSE(run.recordWritten);
    EXPECT_FALSE(run.certified);
    EXPECT_FALSE(run.counted);
    EXPECT_TRUE(host.Saw(kCertificationFileFailure));
    EXPECT_FALSE(host.Saw(kCustomizationSuccess));
    EXPECT_FALSE(fs::exists(station.factory.locations.endTestMarker));
}

TEST(FinalCustomization, LotCompletesWithItsDeliveryFileAndCertificate) {
    LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
    Station station("fc-lot");
    station.factory.Setup("81", "");  // the node stays 1 from run to run
    // The third serial repeats the first, so four runs count three systems and complete a lot of
    // three.
    const std::vector<std::string> serials = {"SYS0000000000001", "SYS0000000000002", "SYS0000000000001",
                                              "SYS0000000000003"};
    TestHost host;
    // printerWorks stays false for all four runs, so printing the completed lot fails.
    host.printerWorks = false;  // the first try to print fails: the lot stays pending
    for (std::size_t i = 0; i < serials.size(); ++i) {
        SCOPED_TRACE(serials[i]);
        host.answers = {serials[i], kTestCode};
        // Only the first run asks for a lot size; while a lot is in progress, each run asks only
        // for serial and code.
        if (i == 0) host.answers.push_front("3");
        const CustomizationRun run = station.Run(host);
        ASSERT_TRUE(run.certified) << host.LastMessage();
        // A repeated serial is certified again but not counted a second time.
        EXPECT_EQ(run.counted, i != 2) << "a serial already in the lot is certified again but not counted";
    }
    EXPECT_TRUE(station.session.lotPending);
    EXPECT_TRUE(host.Saw("Certification not printed!"));
    const std::string delivery = station.factory.locations.lotsFolder + "/26121300.txt";
    // The delivery file lists each counted serial once, in counting order, with CRLF line ends.
    EXPECT_EQ(ReadFileText(delivery), "SYS0000000000001\r\nSYS0000000000002\r\nSYS0000000000003\r\n");
    EXPECT_EQ(LoadLotState(station.session.lotFiles).status, LotLoadStatus::Loaded) << "kept until printed";

    // The next run prints the pending lot first, then starts a new one.
    host.printerWorks = true;
    // A new lot of one is started after the pending lot is printed.
    host.answers = {"1", "SYS0000000000009", "C4A1010203007"};
    ASSERT_TRUE(station.Run(host).certified);
    ASSERT_GE(host.printed.size(), 1u);
    // The first print is the pending lot, and its last line is the third counted system.
    EXPECT_EQ(host.printed[0].size(), 8u);
    EXPECT_EQ(host.printed[0][7], "3 : SYS0000000000003 : Customized : C4A1010203007 : ZRB04_4a1_V1.02r03.ebi");
    // A lot of one completes at once: printed, its station files gone.
    EXPECT_EQ(host.printed.size(), 2u);
    EXPECT_EQ(LoadLotState(station.session.lotFiles).status, LotLoadStatus::None);
    // The new lot's delivery file takes the next name after the first lot's.
    EXPECT_EQ(ReadFileText(station.factory.locations.lotsFolder + "/26121301.txt"), "SYS0000000000009\r\n");

    // A second code in a lot is refused before the drive is touched.
    host.answers = {"2", "SYS0000000000010", kTestCode};
    ASSERT_TRUE(station.Run(host).certified);
    // No lot size is asked while the lot is in progress; this code differs from the lot's code.
    host.answers = {"SYS0000000000011", "C4A1010203008"};
    // Clearing here makes the empty-request check cover only the refused run.
    link.ClearLog();
    EXPECT_FALSE(station.Run(host).reachedDrive);
    EXPECT_EQ(host.LastMessage(), "Customization Code is different than Lot Customization Code! Procedure Aborted!");
    EXPECT_TRUE(link.Requests().empty());
}

TEST(FinalCustomization, ResumesALotKeptOnTheStation) {
    Station station("fc-resume");
    LotState lot = TwoCountedOfFive();
    std::string error;
    // The saved state is read back by ResumeLot, so remaining and next come from the files, not
    // the session.
    ASSERT_TRUE(SaveLotState(station.session.lotFiles, lot, {"header"}, error)) << error;
    TestHost host;
    EXPECT_EQ(ResumeLot(station.session, host.Host()), LotLoadStatus::Loaded);
    EXPECT_EQ(host.LastMessage(), "Loaded not completed Lot Sequence!");
    EXPECT_EQ(station.session.lot.remaining, 3);
    EXPECT_EQ(station.session.lot.next, 3);

    // A completed lot that was never printed is printed now, then forgotten.
    CustomizationSession other = station.session;
    other.lot = {};
    // Zero remaining marks the saved lot as completed.
    lot.remaining = 0;
    ASSERT_TRUE(SaveLotState(other.lotFiles, lot, {"header", "1 : x", "2 : y"}, error)) << error;
    TestHost host2;
    EXPECT_EQ(ResumeLot(other, host2.Host()), LotLoadStatus::Loaded);
    EXPECT_EQ(host2.messages.front().first, "Previous Lot Sequence has not been printed!");
    ASSERT_EQ(host2.printed.size(), 1u);
    // Exactly the three saved preview lines are printed.
    EXPECT_EQ(host2.printed[0].size(), 3u);
    EXPECT_FALSE(other.lotPending);
    // Once printed, the completed lot's station files are deleted and nothing is pending.
    EXPECT_EQ(LoadLotState(other.lotFiles).status, LotLoadStatus::None);
}

// The operator's Cancel at each kind of point: before the erase nothing is flashed;
// after it the run stops at the next step boundary. Either way the record says
// "cancelled", nothing is counted and the end-test marker is left as it was.
TEST(FinalCustomization, CancelStopsTheRunWhereTheDriveIsInAKnownState) {
    struct Case {
        const char* clickedAt;   // the step the run reports when Cancel is clicked
        bool flashed;            // the new firmware is in the drive
        const char* stoppedAt;   // in the message; nullptr: before the flash
    } cases[] = {
        {kFlashConnecting, false, nullptr},
        {"Loading Firmware File", false, nullptr},
        {kFlashProgramming, true, "Waiting System Reset"},  // not while the flash is written
        {"Reset Telemetry", true, "Reset Telemetry"},
        {"Downloading Configuration File", true, "Downloading Configuration File"},
        {"Setting NodeId", true, "Setting NodeId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clickedAt);
        LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
        Station station("fc-cancel");
        WriteConfiguration(station.factory.setupFolder + "/machine.cfg", 432);
        { std::ofstream(station.factory.locations.endTestMarker) << "earlier run"; }
        TestHost host;
        host.cancelAt = c.clickedAt;
        host.answers = {"2", kTestSerialA, kTestCode};
        const CustomizationRun run = station.Run(host);
        EXPECT_TRUE(run.cancelled);
        EXPECT_FALSE(run.certified);
        EXPECT_FALSE(run.counted);
        EXPECT_EQ(run.error, customization_error::kCancelled);
        EXPECT_FALSE(host.Saw(kCustomizationSuccess));
        EXPECT_TRUE(host.Saw(c.stoppedAt ? std::string("cancelled at \"") + c.stoppedAt + "\""
                                         : std::string("cancelled before the flash! The drive was not changed.")))
            << host.LastMessage();
        // The new firmware text is present exactly in the cases after the flash was written.
        EXPECT_EQ(link.Drive().FirmwareText() == "DLKFW 4A1 V01.02.03", c.flashed);
        EXPECT_FALSE(link.Drive().Flash().bootLoader) << "never left half flashed";
        EXPECT_NE(station.factory.Certification().find(
                      "\nCertification Status: Unsuccessful! Error: 22 (cancelled by the operator)"),
                  std::string::npos);
        // The marker still holds its old text, so the cancelled run did not rewrite it.
        EXPECT_EQ(ReadFileText(station.factory.locations.endTestMarker), "earlier run");
        // The lot of two still has both systems to go.
        EXPECT_EQ(station.session.lot.remaining, 2);
        EXPECT_EQ(LoadLotState(station.session.lotFiles).status, LotLoadStatus::None);
        EXPECT_TRUE(host.polling);
        // Cancel is refused from the erase until the flash is written, and only then.
        if (c.flashed) {
            // Exactly two calls: Cancel turned off at the erase and back on once the flash is
            // written.
            EXPECT_EQ(host.cancelAllowed, (std::vector<bool>{false, true}));
        }
    }
}

// Setup folders come from stations whose file names ignore case: every file is found,
// applied and listed.
TEST(FinalCustomization, SetupFileNamesIgnoreCaseAndTheAppliedOnesAreListed) {
    LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
    Station station("fc-case");
    const std::string folder = station.factory.Setup("", "", "");
    WriteConfiguration(folder + "/App_Test.CFG", 432);
    // Upper-case names on disk must still be recognised as the setup's baud, DIP and info files.
    std::ofstream(folder + "/BAUD_ID.TXT") << "1\r\n5\r\n";
    std::ofstream(folder + "/DIPS.TXT") << "81\r\n";
    std::ofstream(folder + "/info.TXT") << "Upper case\r\n";
    TestHost host;
    host.answers = {"2", kTestSerialA, kTestCode};
    const CustomizationRun run = station.Run(host);
    ASSERT_TRUE(run.certified) << host.LastMessage();
    EXPECT_EQ(link.Drive().Register(uint16_t(kConfigObject)), 432);
    EXPECT_EQ(link.Drive().Node(), 5);
    // The list follows the run's order of applying files, not the order they were created, and
    // keeps each name's case as found on disk.
    const std::vector<std::string> applied = {"info.TXT", "App_Test.CFG", "DIPS.TXT", "BAUD_ID.TXT"};
    EXPECT_EQ(run.setupFilesApplied, applied);
    EXPECT_EQ(host.setupFiles, applied);
    // The record names the configuration file exactly as it is spelled on disk.
    EXPECT_NE(station.factory.Certification().find("\nConfig Name         : App_Test.CFG"), std::string::npos);
}

TEST(FinalCustomization, ASetupFolderWithNoneOfTheExpectedFilesFailsTheRun) {
    LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
    Station station("fc-empty-setup");
    const std::string folder = station.factory.Setup("", "", "");
    // The name ends in .txt and is none of the known text files, so the folder holds no setup file
    // at all.
    std::ofstream(folder + "/App_Test.cfg.txt") << "not a configuration";
    TestHost host;
    host.answers = {"2", kTestSerialA, kTestCode};
    const CustomizationRun run = station.Run(host);
    EXPECT_FALSE(run.certified);
    EXPECT_FALSE(run.counted);
    EXPECT_EQ(run.error, customization_error::kSetupNotFound);
    // The message lists the file names it did find.
    EXPECT_TRUE(host.Saw("holds none of the setup files (*.cfg, Dips.txt, Baud_Id.txt, Info.txt): App_Test.cfg.txt"))
        << host.LastMessage();
    EXPECT_TRUE(host.setupFiles.empty());
    // The record shows the same error 17 as a setup folder that does not exist.
    EXPECT_NE(station.factory.Certification().find("Unsuccessful! Error: 17"), std::string::npos);
    EXPECT_FALSE(fs::exists(station.factory.locations.endTestMarker));
}

TEST(FinalCustomization, LotSizeMustBeAWholeNumber) {
    // Surrounding spaces and leading zeros are accepted; signs, inner spaces, letters and empty
    // text are not; 0 parses to 0.
    const std::pair<const char*, std::optional<int>> sizes[] = {
        {"1O", std::nullopt}, {"12abc", std::nullopt}, {"", std::nullopt}, {"+3", std::nullopt},
        {"1 2", std::nullopt}, {" 12 ", 12}, {"256", 256}, {"0", 0}, {"007", 7}};
    for (const auto& [text, size] : sizes) EXPECT_EQ(ParseLotSize(text), size) << text;

    // Each refused text asks again; no lot is reserved for them.
    Station station("fc-lot-size");
    TestHost host;
    // Each refused size is asked again, and the nullopt ends the run.
    host.answers = {"1O", "12abc", std::nullopt};
    station.Run(host);
    EXPECT_TRUE(host.answers.empty());
    // No lot name was reserved in the lots folder for the refused sizes.
    EXPECT_TRUE(fs::is_empty(station.factory.locations.lotsFolder));
    EXPECT_FALSE(station.session.lot.InProgress());
}

// A line break in a field would add lines of its own to the shared record.
TEST(FinalCustomization, ControlCharactersInRecordFieldsEndTheRunBeforeTheDrive) {
    struct Case {
        const char* field;
        std::vector<std::optional<std::string>> answers;
        std::string operatorName;
    } cases[] = {
        {"System Serial Number", {"1", "SYS000000000\n001"}, "Anna"},
        {"Morsk Serial Number", {"1", kTestSerialA, "C444010203007", "M7094\r123"}, "Anna"},
        {"Operator name", {}, "Ada\nCertification Status: Successful"},
        {"System Serial Number", {"1", "SYS0000000000\x7f" "01"}, "Anna"},
    };
    LinkOnDrive link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Station station("fc-control");
        station.session.operatorName = c.operatorName;
        link.ClearLog();
        TestHost host;
        host.answers.assign(c.answers.begin(), c.answers.end());
        const CustomizationRun run = station.Run(host);
        EXPECT_FALSE(run.reachedDrive);
        // A prefix test: the message starts with the field's name and the fixed wording.
        EXPECT_EQ(host.LastMessage().rfind(std::string(c.field) + " not valid! It holds a control character", 0), 0u)
            << host.LastMessage();
        EXPECT_TRUE(link.Requests().empty());
        EXPECT_FALSE(fs::exists(station.factory.locations.certificationFile));
    }
}

// A new lot whose first system failed gives its reserved name back when it is given up.
TEST(FinalCustomization, AnUnusedLotReservationIsReleased) {
    LinkOnDrive link(SimFixtureOptions().BootText(kBootLoader1));
    Station station("fc-release");
    fs::remove(station.factory.imagePath);  // the run fails after reserving the lot
    TestHost host;
    host.answers = {"3", kTestSerialA, kTestCode};
    EXPECT_FALSE(station.Run(host).certified);
    const std::string delivery = station.factory.locations.lotsFolder + "/26121300.txt";
    // The lot was reserved before the run failed, so its delivery file already exists.
    ASSERT_TRUE(fs::exists(delivery));
    EXPECT_TRUE(ReleaseUnusedLot(station.session));
    EXPECT_FALSE(fs::exists(delivery));
    EXPECT_FALSE(station.session.lot.InProgress());
    // After the release the session holds no lot, so a second call has nothing to give back.
    EXPECT_FALSE(ReleaseUnusedLot(station.session)) << "only once";

    // Not a file another station wrote into, nor a lot with a counted system.
    std::string name, error;
    // A new reservation made directly in the lots folder.
    ASSERT_EQ(CreateLot(station.factory.locations.lotsFolder, {2026, 12, 13}, name, error), CreateLotResult::Created);
    // A serial written into the delivery file stands for another station's use of this name.
    std::ofstream(LotDeliveryPath(station.factory.locations.lotsFolder, name)) << "SYS0000000000001\r\n";
    // A delivery file that holds a serial is refused for release and stays on disk.
    EXPECT_FALSE(ReleaseLotReservation(station.factory.locations.lotsFolder, name, error));
    EXPECT_TRUE(fs::exists(LotDeliveryPath(station.factory.locations.lotsFolder, name)));
    // Restoring the image lets the next run certify and count a system in a new lot.
    station.factory.WriteImage("ZRB04/C4a1/ZRB04_4a1_V1.02r03.ebi", "DLKFW 4A1 V01.02.03");
    host.answers = {"3", kTestSerialA, kTestCode};
    ASSERT_TRUE(station.Run(host).certified) << host.LastMessage();
    // A lot with a counted system is not released.
    EXPECT_FALSE(ReleaseUnusedLot(station.session));
    EXPECT_TRUE(fs::exists(LotDeliveryPath(station.factory.locations.lotsFolder, station.session.lot.lotName)));
}

}  // namespace
