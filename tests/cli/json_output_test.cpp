// --json: every reporting command prints exactly one JSON document on stdout whose
// values are the drive's, unread values are null, and failures still give a document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drive/DiagRegisters.h"
#include "drive/OperateRegisters.h"
#include "drive/Registers.h"
#include "factory/Lots.h"
#include "tests/support/CliFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/SimFixture.h"
#include "tests/support/TestFiles.h"

namespace {

using nlohmann::json;

class JsonOutputTest : public CliOnDrive {
protected:
    // The whole of stdout as one document (parse refuses anything after it).
    static json Document(const RunResult& r) {
        try {
            return json::parse(r.out);
        } catch (const json::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << r.out;
            return nullptr;
        }
    }
};

TEST_F(JsonOutputTest, ReportsCarryTheDriveValues) {
    sim.Drive().UseManualClock();
    sim.Drive().SetRegister(0x1011, 1234);           // Max_Current, one register
    sim.Drive().SetRegister32(0x0002, 0xFFFFFFFEu);   // User_Long_Var[1] = -2
    sim.Drive().SetRegisterFloat(0x0100, 1.5f);       // User_Float_Var[0]
    json doc = Document(Ctl({"get", "Max_Current", "User_Long_Var[1]", "User_Float_Var[0]", "--json"}));
    ASSERT_EQ(doc["objects"].size(), 3u);
    EXPECT_EQ(doc["objects"][0], json({{"index", 0x1011}, {"name", "Max_Current"}, {"value", 1234}}));
    EXPECT_EQ(doc["objects"][1]["value"], -2);
    EXPECT_EQ(doc["objects"][2]["value"], 1.5);

    sim.Drive().SetWorkingTime(3600);
    ASSERT_TRUE(sim.Drive().RaiseAlarm("current"));
    sim.Drive().SetWorkingTime(3700);
    doc = Document(Ctl({"status", "--json"}));
    EXPECT_EQ(doc["status_word"], 0x10);
    EXPECT_EQ(doc["status_bits"], json({"PC  Current Protection"}));
    EXPECT_EQ(doc["drive_register"], 0x0100);
    doc = Document(Ctl({"errors", "--json"}));
    EXPECT_EQ(doc, json::parse(R"({"working_time": 3700, "errors": [
                                   {"code": 23, "name": "CURRENT PROTECTION", "time": 3600, "ago": 100}]})"))
        << doc.dump();

    sim.Drive().SetRegister(drive::kRegDigitalOutputs, 0x05);
    doc = Document(Ctl({"io", "--json"}));
    EXPECT_EQ(doc["outputs"], 5);
    EXPECT_EQ(doc["inputs"], sim.Drive().Register(drive::kRegDigitalInputs));
    EXPECT_EQ(doc["analog_in_mv"][0], int16_t(sim.Drive().Register(0x1110)));

    doc = Document(Ctl({"info", "--json"}));
    EXPECT_EQ(doc["dictionary"], "current");
    EXPECT_NE(Ctl({"info"}).out.find("Firmware Version: " + doc["firmware_version"].get<std::string>() + "\n"),
              std::string::npos);
    EXPECT_EQ(doc["emergency"], true);  // the raised alarm

    doc = Document(Ctl({"scan", "--to", "2", "--json"}));
    ASSERT_EQ(doc["devices"].size(), 1u);
    EXPECT_EQ(doc["devices"][0]["node"], 1);
    EXPECT_EQ(doc["devices"][0]["baud"], 57600);
    EXPECT_EQ(doc["probes"], 2);
}

// The diagnostics pages, the motor parameters and the lot in progress: the values the
// text shows, as numbers (the identity fields are hexadecimal in the text).
TEST_F(JsonOutputTest, DiagnosticsMotorAndLotReports) {
    sim.Drive().SetRegister32(drive::kRegSerialNumber, 0x00123456);  // "00123456" is not decimal here
    sim.Drive().SetRegister32(0x2000, 1200);                          // Motor_R
    sim.Drive().SetRegister32(0x2002, 3500);                          // Motor_L
    const json diag = Document(Ctl({"diag", "--json"}));
    const json& pages = diag["pages"];
    EXPECT_EQ(pages["constants"]["KI"], json({{"label", "K I"}, {"value", 1000}, {"unit", ""}}));
    EXPECT_EQ(pages["diagnostic"]["VBUS"]["value"], 48.0);
    EXPECT_EQ(pages["diagnostic"]["VBUS"]["unit"], "V");
    EXPECT_EQ(pages["peripherals"]["EESPI_WRITE_CNT"]["value"], 4711);
    EXPECT_EQ(pages["calibration"]["SNUM"]["value"], 0x00123456);
    EXPECT_EQ(pages["calibration"]["PCODE_LABEL"]["value"], " ZRB04 V0A");
    EXPECT_EQ(pages["calibration"]["SENSTYPE"]["value"].is_string(), true);
    EXPECT_EQ(pages["motor"]["VBUSMAXA"]["value"], 60.0);
    EXPECT_EQ(diag["failures"], json::array());
    // Every field of every page, and nothing else: the text lists the same labels.
    const std::string text = Ctl({"diag"}).out;
    int fields = 0;
    for (const auto& [key, page] : pages.items())
        for (const auto& [control, field] : page.items()) {
            ++fields;
            EXPECT_NE(text.find("  " + field["label"].get<std::string>() + ": "), std::string::npos) << control;
        }
    EXPECT_EQ(fields, std::count(text.begin(), text.end(), '\n') - 8);  // less the 8 page titles

    EXPECT_EQ(Document(Ctl({"motor", "get", "--json"})), json({{"motor_r_mohm", 1200}, {"motor_l_uh", 3500}}));

    TestFolder folder("json-lot");
    LotState s;
    s.remaining = 0;
    s.next = 3;
    s.lotCode = "C4A1010203007";
    s.lotName = "24030500";
    s.serials[0] = "SN01";
    s.serials[1] = "SN\"02";
    std::string error;
    ASSERT_TRUE(SaveLotState({folder.Dir().string()}, s, {"x"}, error)) << error;
    EXPECT_EQ(Document(RunTqrctl({"lot", "show", "--state", folder.Path("LotTQRMOD.cfg"), "--json"})),
              json::parse(R"({"lot_name": "24030500", "lot_code": "C4A1010203007", "remaining": 0,
                              "customized": 2, "complete": true, "serials": ["SN01", "SN\"02"]})"));
}

// Parts the drive does not answer are null and the exit status is 1; the rest is still
// reported.
TEST_F(JsonOutputTest, UnansweredPartsOfAReportAreNull) {
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kMotorPhaseABlock.first, -1, 4));
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x2002, -1, 4));  // Motor_L
    const struct {
        std::vector<std::string> args;
        std::string nullPointer;
        std::string readPointer;
    } cases[] = {
        {{"diag", "--json"}, "/pages/motor", "/pages/calibration/SNUM/value"},
        {{"motor", "get", "--json"}, "/motor_l_uh", "/motor_r_mohm"},
    };
    for (const auto& c : cases) {
        const RunResult r = Ctl(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        const json doc = Document(r);
        EXPECT_TRUE(doc.at(json::json_pointer(c.nullPointer)).is_null()) << doc.dump();
        EXPECT_TRUE(doc.at(json::json_pointer(c.readPointer)).is_number()) << doc.dump();
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(Document(Ctl({"diag", "--json"}))["failures"], json({"Motor: Unable to get motor data from drive!"}));
}

// A value that could not be read is null, never a number; the exit status says so.
TEST_F(JsonOutputTest, UnreadValueIsNull) {
    sim.Drive().SetRegister(0x1010, 77);
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x1011, -1, 4));
    const RunResult r = Ctl({"get", "0x1010", "Max_Current", "--json"});
    EXPECT_EQ(r.status, 1);
    const json doc = Document(r);
    EXPECT_EQ(doc["objects"][0]["value"], 77);
    EXPECT_TRUE(doc["objects"][1]["value"].is_null()) << doc.dump();
}

// Failures before any report: the message on stderr as without --json, and the same
// in one document on stdout with the exit status, and the link failure's cause when the
// drive or the line failed.
TEST_F(JsonOutputTest, FailuresGiveOneDocument) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;
        std::string cause;
    } cases[] = {
        {{"get", "No_Such_Object", "--json"}, 2, "no such object in the current dictionary: No_Such_Object", ""},
        {{"--node", "0", "status", "--json"}, 2, "status needs a node of 1..127", ""},
        {{"--node", "9", "errors", "--json"}, 1, "Unable to read buffer errors!", "no_answer"},
        {{"scan", "--from", "5", "--to", "6", "--json"}, 1, "No device found!", "no_answer"},
    };
    for (const auto& c : cases) {
        const RunResult r = Ctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        json expected = {{"error", c.error}, {"exit", c.status}};
        if (!c.cause.empty()) expected["cause"] = c.cause;
        EXPECT_EQ(Document(r), expected) << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    const RunResult closed = RunTqrctl({"--port", "/dev/nonexistent-tty", "io", "--json"});
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(Document(closed)["error"].get<std::string>().rfind("Error Opening COM Port!", 0), 0u);
    // A command that has no JSON form refuses the flag rather than printing text.
    EXPECT_EQ(Ctl({"store", "--json"}).status, 2);
}

TEST(ToolVersionTest, TqrctlPrintsItsVersion) {
    const RunResult r = RunTqrctl({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tqrctl " TQR_VERSION ".0\n");
}

}  // namespace
