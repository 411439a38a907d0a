// tqrctl customize against a virtual drive and a factory in a temporary folder: a lot of
// one customized and printed to PDF, and the inputs refused before anything is sent.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/factory/FactoryFolders.h"
#include "tests/support/CliFixture.h"

namespace {

namespace fs = std::filesystem;

class CustomizeCli : public CliOnDrive {
protected:
    CustomizeCli() : CliOnDrive(SimFixtureOptions().BootText(kBootLoader1)) {}
    // tqrctl customize with this factory's folders.
    RunResult Customize(std::vector<std::string> args, const std::string& operatorName = "Ada") {
        return Ctl(CustomizeArgs(std::move(args), operatorName));
    }
    // The same in-process: a whole run waits about 20 s for the drive.
    InProcessRun CustomizeHere(std::vector<std::string> args) { return CtlHere(CustomizeArgs(std::move(args), "Ada")); }
    // The factory options go in front of the test's own arguments, so every run points at the
    // temporary folders and a test only adds the lot flags. The station folder is
    // factory.Path("station"), where the tests look for LotTQRMOD.cfg.
    std::vector<std::string> CustomizeArgs(std::vector<std::string> args, const std::string& operatorName) {
        const FactoryLocations& l = factory.locations;
        args.insert(args.begin(), {"customize", "--station-dir", factory.Path("station"), "--firmware-root",
                                   l.firmwareRoot, "--setup-root", l.setupRoot, "--certification-file",
                                   l.certificationFile, "--lots-dir", l.lotsFolder, "--end-test-marker",
                                   l.endTestMarker, "--operator", operatorName});
        return args;
    }
    // The temporary factory that the runs write into. Tests read its certification file and its
    // lots folder to see what a run left behind.
    FactoryFolders factory{"fc-cli"};
};

// A lot of one, run end to end. It must wait at least 8000 ms for the drive's resets and produce a
// PDF starting with "%PDF". The record must say Successful with the operator, the drive must end
// on the firmware text and node 5, and the delivery file must hold the serial followed by CRLF.
TEST_F(CustomizeCli, ALotOfOneIsCertifiedAndItsCertificatePrinted) {
    const std::string pdf = factory.Path("lot.pdf");
    const InProcessRun r = CustomizeHere({"--yes", "--code", kTestCode, "--serial", kTestSerialA, "--lot-size", "1", "--pdf", pdf});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_GE(r.waitedMs, 8000) << "the waits for the drive's resets";
    EXPECT_NE(r.out.find("Downloading Firmware\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Customization Procedure completed successfully!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Lot certificate written to " + pdf), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileText(pdf).rfind("%PDF", 0), 0u);
    EXPECT_NE(factory.Certification().find("\nCertification Status: Successful"), std::string::npos);
    EXPECT_NE(factory.Certification().find("\nOperator            : Ada"), std::string::npos);
    EXPECT_EQ(sim.Drive().FirmwareText(), "DLKFW 4A1 V01.02.03");
    EXPECT_EQ(sim.Drive().Node(), 5) << "Baud_Id.txt";
    std::string delivery;
    // Keeps the text of the last entry in the lots folder. A lot of one is expected to leave
    // exactly one delivery file there.
    for (const auto& e : fs::directory_iterator(factory.locations.lotsFolder)) delivery = ReadFileText(e.path());
    EXPECT_EQ(delivery, std::string(kTestSerialA) + "\r\n");
    EXPECT_FALSE(fs::exists(factory.Path("station/LotTQRMOD.cfg"))) << "the printed lot is over";
    EXPECT_NE(r.out.find("Setup files applied: Info.txt, Dips.txt, Baud_Id.txt\n"), std::string::npos) << r.out;

    // The certificate stays on the station: the lot can be printed again, by name.
    std::string lotName;
    // The lot name is the delivery file's name without its extension. That name is what lot print
    // takes.
    for (const auto& e : fs::directory_iterator(factory.locations.lotsFolder)) lotName = e.path().stem().string();
    // lot print is given the state path even though the state file itself is gone. The certificate
    // it prints again must match the first PDF byte for byte.
    const std::string state = factory.Path("station/LotTQRMOD.cfg");
    const std::string again = factory.Path("again.pdf");
    RunResult p = RunTqrctl({"lot", "print", "--state", state, "--lot", lotName, "--pdf", again});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(ReadFileText(again), ReadFileText(pdf)) << "the same certificate";
    // A name the station never kept exits with 2 and the error lists the kept names. A name with a
    // path part, such as "../x", is also refused with 2.
    p = RunTqrctl({"lot", "print", "--state", state, "--lot", "26010100", "--pdf", again});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("kept: " + lotName), std::string::npos) << p.err;
    EXPECT_EQ(RunTqrctl({"lot", "print", "--state", state, "--lot", "../x", "--pdf", again}).status, 2);
}

// Removing the firmware image makes the first run of a lot of two fail with status 1. The name
// reserved for the lot must be released, so the lots folder stays empty.
TEST_F(CustomizeCli, AFailedFirstRunReleasesTheLotNameAndFieldsKeepTheRecordWhole) {
    fs::remove(factory.imagePath);
    RunResult r = Customize({"--yes", "--code", kTestCode, "--serial", kTestSerialA, "--lot-size", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the lot's reserved name was released"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(factory.locations.lotsFolder));
    // Snapshot of the records after the failure. It is compared at the end to show that the
    // refused runs add no line.
    const std::string records = factory.Certification();

    // A line break in a field is refused before anything is sent.
    sim.Drive().ClearRequestLog();
    // Two cases: a newline inside the serial, and an operator name whose second line would read as
    // a status line in the record. Each must exit 2 naming a control character, with no request
    // logged by the drive.
    for (const auto& [serial, operatorName] :
         {std::pair<std::string, std::string>{"SYS000000000\n001", "Ada"},
          {kTestSerialA, "Ada\nCertification Status: Successful"}}) {
        r = Customize({"--yes", "--code", kTestCode, "--serial", serial, "--lot-size", "1"}, operatorName);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("control character"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
    EXPECT_EQ(factory.Certification(), records);
}

// Each case spoils one input: a code starting with a lowercase c, a wrong code, a short serial, a
// bad Morsk serial, a missing lot size, and a lot size of 257. The last case has no --yes and
// exits 1 rather than 2.
TEST_F(CustomizeCli, RefusalsSendNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"--code", "c4A1010203007", "--serial", kTestSerialA, "--lot-size", "1"}, 2, "Customization Code not valid!"},
        {{"--code", "C3FF010203007", "--serial", kTestSerialA, "--lot-size", "1"}, 2, "Wrong Customization Code!"},
        {{"--code", kTestCode, "--serial", "SHORT", "--lot-size", "1"}, 2, "System Serial Number not valid!"},
        {{"--code", "C444010203007", "--serial", kTestSerialA, "--morsk", "M709", "--lot-size", "1"}, 2,
         "Morsk Serial Number not valid!"},
        {{"--code", kTestCode, "--serial", kTestSerialA}, 2, "--lot-size N starts one"},
        {{"--code", kTestCode, "--serial", kTestSerialA, "--lot-size", "257"}, 2, "--lot-size"},
        {{"--code", kTestCode, "--serial", kTestSerialA, "--lot-size", "1"}, 1, "nothing was sent"},  // no --yes
    };
    for (const Case& c : cases) {
        const RunResult r = Customize(c.args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A lot state file that is not a lot.
    fs::create_directories(factory.Path("station"));
    // A state file of 8248 bytes, all 0xFF, next to a text file. The run must stop with "cannot be
    // used" before any request reaches the drive and before the certification file exists.
    std::ofstream(factory.Path("station/LotTQRMOD.cfg"), std::ios::binary) << std::string(8248, '\xff');
    std::ofstream(factory.Path("station/LotTQRMOD.txt")) << "x\n";
    const RunResult r = Customize({"--yes", "--code", kTestCode, "--serial", kTestSerialA});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot be used"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
    EXPECT_FALSE(fs::exists(factory.locations.certificationFile));
}

}  // namespace
