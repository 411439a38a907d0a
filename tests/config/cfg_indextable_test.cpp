// The commands-structure form: record to form, validation with all-or-nothing commit,
// and the commands-structure file of tqrctl.
#include <gtest/gtest.h>

#include "config/IndexTable.h"

namespace {

CommandsStructureRecord Sample() {
    CommandsStructureRecord r;
    r.NumCmds = 16;
    r.PtrCmd = 3;
    r.WorkMode = 2;  // Basic: at most 4 commands
    r.AnMinSpeed = 10;
    r.AnMaxScale = 5000;
    r.Commands[0].SetCmd(0x0104);
    r.Commands[0].SetPar0(500);
    r.Commands[0].SetParVar(0x10C);
    r.Commands[1].SetCmd(0x0777);  // not a known command
    r.Commands[2].SetCmd(0x0100);
    r.Commands[2].SetVel(-3);
    r.Commands[2].SetAccel(65535);
    return r;
}

TEST(IndexTable, RecordToForm) {
    const CommandsForm f = FormFromRecord(Sample());
    EXPECT_EQ(f.numCmds, 4);  // kept within the modality's maximum
    EXPECT_EQ(f.rows[0].command, 4);  // MOV Target
    EXPECT_TRUE(f.rows[0].variable);
    EXPECT_EQ(f.rows[0].variablePos, 2);  // User_Long_Var[12]
    EXPECT_EQ(f.rows[1].command, 0);      // unknown code shows unassigned
    EXPECT_TRUE(f.rows[2].gear);
    EXPECT_EQ(f.rows[2].gearPos, 2);  // ENC0 Mono
    EXPECT_EQ(f.rows[2].accel, "65535");
    EXPECT_TRUE(CommandTakesParameter(f.rows[0].command));
    EXPECT_FALSE(CommandTakesParameter(f.rows[2].command));
}

TEST(IndexTable, FormToRecordRoundTripAndChanges) {
    CommandsStructureRecord r = Sample();
    CommandsForm f = FormFromRecord(r);
    ASSERT_FALSE(RecordFromForm(f, r));
    EXPECT_EQ(r.NumCmds, 4);
    EXPECT_EQ(r.PtrCmd, 3);  // untouched
    EXPECT_EQ(r.Commands[1].Cmd(), 0);  // unknown code written back as 0
    EXPECT_EQ(r.Commands[0].ParVar(), 0x10C);
    EXPECT_EQ(r.Commands[2].Vel(), -3);

    f.rows[0].variable = false;
    f.rows[2].gearPos = 0;  // AN0 Mono
    f.rows[5].command = 3;
    f.rows[5].param = " -42 ";
    f.rows[5].vel = "1200";
    ASSERT_FALSE(RecordFromForm(f, r));
    EXPECT_EQ(r.Commands[0].ParVar(), 0);
    EXPECT_EQ(r.Commands[2].Vel(), -1);
    EXPECT_EQ(r.Commands[5].Cmd(), 0x0105);
    EXPECT_EQ(r.Commands[5].Par0(), -42);
    EXPECT_EQ(r.Commands[5].Vel(), 1200);
}

TEST(IndexTable, InvalidFieldChangesNothing) {
    struct Case {
        void (*edit)(CommandsForm&);
        const char* field;
    };
    const Case cases[] = {
        {[](CommandsForm& f) { f.rows[2].param = "12x"; }, "Param3"},
        {[](CommandsForm& f) { f.rows[11].accel = "65536"; }, "Accel12"},
        {[](CommandsForm& f) { f.rows[0].decel = "-1"; }, "Decel1"},
        {[](CommandsForm& f) { f.rows[15].vel = ""; }, "Vel16"},
        {[](CommandsForm& f) { f.anZeroTol = "1.5"; }, "AN_0T"},
        {[](CommandsForm& f) { f.egMaxSpeed = "99999999999"; }, "EGMS"},
    };
    for (const Case& c : cases) {
        CommandsStructureRecord r = Sample();
        const CommandsStructureRecord before = r;
        CommandsForm f = FormFromRecord(r);
        f.rows[0].param = "777";  // a valid change before the bad field must not land either
        c.edit(f);
        const auto err = RecordFromForm(f, r);
        ASSERT_TRUE(err) << c.field;
        EXPECT_EQ(err->field, c.field);
        EXPECT_EQ(r, before);
    }
    // A hidden velocity field is not read while the row is in electric-gear mode.
    CommandsStructureRecord r = Sample();
    CommandsForm f = FormFromRecord(r);
    f.rows[2].vel = "junk";
    EXPECT_FALSE(RecordFromForm(f, r));
}

TEST(IndexTable, FirmwareMatch) {
    EXPECT_TRUE(IndexingFirmwareText("DLKFW 002 V03.10.02"));
    EXPECT_FALSE(IndexingFirmwareText("DLKFW 013 V03.10.02"));
    EXPECT_FALSE(IndexingFirmwareText(""));
}

TEST(IndexTable, StructFileRoundTrip) {
    CommandsStructureRecord r = Sample();
    r.Commands[3].SetParVar(0x8001);  // bit 15: written as a signed 16-bit number
    r.AnZeroTol = -7;
    const std::string text = FormatCommandsStructureFile(r);
    EXPECT_EQ(text.substr(0, 12), "STRUCT_CMD\r\n");
    std::string error;
    const auto back = ParseCommandsStructureFile(text, CommandsStructureRecord{}, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->record, r);
    EXPECT_TRUE(back->hasScales);
    EXPECT_EQ(back->commandLines, 16);

    // A configuration file's section: no scale line, entries it lacks keep the base.
    CommandsStructureRecord base;
    base.AnMinScale = 11;
    base.Commands[1].SetCmd(0x0101);
    const auto cfg = ParseCommandsStructureFile("TQR MODBUS MON\nDRV_OBJ\nSTRUCT_CMD\n4 0 1 2 3 4\n104 500 0 0 0 0\n",
                                                base, error);
    ASSERT_TRUE(cfg) << error;
    EXPECT_FALSE(cfg->hasScales);
    EXPECT_EQ(cfg->record.AnMinScale, 11);
    EXPECT_EQ(cfg->record.NumCmds, 4);
    EXPECT_EQ(cfg->record.Commands[0].Par0(), 500);
    EXPECT_EQ(cfg->record.Commands[1].Cmd(), 0x0101);

    EXPECT_FALSE(ParseCommandsStructureFile("STRUCT_CMD\n4 0 1 2 3\n", base, error));
    EXPECT_FALSE(ParseCommandsStructureFile("STRUCT_CMD\n4 0 1 2 3 4\n104 5x0 0 0 0 0\n", base, error));
    EXPECT_FALSE(ParseCommandsStructureFile("nothing here\n", base, error));
    // A value that does not fit its field is refused, not cut to it.
    EXPECT_FALSE(ParseCommandsStructureFile("STRUCT_CMD\n4 0 1 2 3 4\n104 5 70000 0 0 0\n", base, error));
    EXPECT_EQ(error, "line 3: Accel must be a decimal number from 0 to 65535: 104 5 70000 0 0 0");
}

}  // namespace
