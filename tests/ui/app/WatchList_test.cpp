// The watch list, the drive's messages and value editing, against the virtual drive.
#include <QPlainTextEdit>
#include <cstring>

#include "comm/LinkBusy.h"
#include "drive/Registers.h"
#include "tests/ui/app/AppFixture.h"

namespace {

constexpr uint16_t kMaxProfileVelocity = 0x1015;  // integer, two registers
constexpr uint16_t kUserLongVar0 = 0x0000;        // integer user variable (alias slot 0)
constexpr uint16_t kUserFloatVar0 = 0x0100;       // float user variable
constexpr uint16_t kAnalogIn1 = 0x1111;           // integer, one register

// Each test starts connected; an ASSERT that fails in SetUp keeps the test body from running, so
// no test here runs against a missing link.
class WatchListTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        form->Connect();
        ASSERT_EQ(Connected, 1);
    }
};

TEST_F(WatchListTest, LinesShowIntegerFloatAndAliasedObjects) {
    sim.Drive().SetRegister32(kMaxProfileVelocity, 1234);
    sim.Drive().SetRegisterFloat(kUserFloatVar0, 1.5f);
    // uint32_t(-2) stores 0xFFFFFFFE, which the two-register line shows signed as -2 with
    // FFFFFFFEH; the one-register 0xFFFE below is shown unsigned as 65534.
    sim.Drive().SetRegister32(kUserLongVar0, uint32_t(-2));
    sim.Drive().SetRegister(kAnalogIn1, 0xFFFE);
    // The alias is set before the object is added, and its line then shows Batch_Count in place of
    // the object's own name.
    SetAliasText(AliasSlotOfRow(FindObjectRow(kUserLongVar0)), "Batch_Count");
    for (uint16_t index : {kMaxProfileVelocity, kUserFloatVar0, kUserLongVar0, kAnalogIn1})
        ASSERT_TRUE(form->AddWatchObject(index));
    EXPECT_EQ(Line(0), "1015 Max_Profile_Velocity = ????");

    Poll();
    ASSERT_TRUE(script.Messages().empty()) << script.Last().text.toStdString();
    // Integer lines give the decimal value and then its hex with an H suffix (1234 is 4D2H); the
    // float line has no hex part.
    EXPECT_EQ(Line(0), "1015 Max_Profile_Velocity = 1234 (4D2H)");
    EXPECT_EQ(Line(1), "0100 User_Float_Var[0] = 1.5");
    EXPECT_EQ(Line(2), "0000 Batch_Count = -2 (FFFFFFFEH)");
    EXPECT_EQ(Line(3), "1111 Analog_In[1] = 65534 (FFFEH)");  // one register: unsigned
}

TEST_F(WatchListTest, AnUnreadableObjectShowsQuestionMarksAndEndsThatPoll) {
    form->AddWatchObject(kMaxProfileVelocity);
    form->AddWatchObject(kAnalogIn1);
    Poll();
    // The first poll has already read both objects; after this fault only the new poll's requests
    // are in the log, so the next checks see that poll alone.
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, kMaxProfileVelocity, 3));
    sim.Drive().ClearRequestLog();
    Poll();
    EXPECT_EQ(Line(0), "1015 Max_Profile_Velocity = ????");
    // A failed read ends the poll there, so Analog_In, listed after it, gets no read request
    // (function 3), and the link stays connected.
    EXPECT_TRUE(Requests(3, kAnalogIn1).empty());
    EXPECT_EQ(Connected, 1);
    Tick();  // the next tick polls again, without waiting
    // Only the first 30 characters are compared, so only the start of the value read this time is
    // checked.
    EXPECT_EQ(Line(0).left(30), "1015 Max_Profile_Velocity = 20");
}

TEST_F(WatchListTest, ColumnCountFollowsTheListWidth) {
    form->Lista_Mon->resize(850, 200);
    // The column count is worked out again only here, so each resize needs its own rebuild before
    // the count is read.
    form->RebuildWatchIndex();
    EXPECT_EQ(form->WatchColumnCount(), 3);
    form->Lista_Mon->resize(399, 200);
    form->RebuildWatchIndex();
    EXPECT_EQ(form->WatchColumnCount(), 0);
}

// Five messages are queued: a poll shows four, and the fifth, an object message formatted like a
// watch line, comes at the next poll, which leaves the drive's queue empty.
TEST_F(WatchListTest, APollShowsAtMostFourMessages) {
    for (const char* text : {"OVERLOAD", "M2", "M3", "M4"}) sim.Drive().QueueTextMessage(text);
    sim.Drive().QueueObjectMessage(0x1009, 100);
    Poll();
    EXPECT_EQ(form->MSG_List->toPlainText(), "OVERLOAD\nM2\nM3\nM4");
    Poll();
    EXPECT_EQ(form->MSG_List->toPlainText(), "OVERLOAD\nM2\nM3\nM4\n1009 Velocity_Actual_Value = 100 (64H)");
    EXPECT_EQ(sim.Drive().PendingMessages(), 0u);
    form->Clear1Click();
    EXPECT_TRUE(form->MSG_List->toPlainText().isEmpty());
}

TEST_F(WatchListTest, APollTickWhileTheLinkIsHeldDoesNothing) {
    const int before = Link().txCount;
    {
        // While the guard holds the link the poll sends nothing; once the guard's scope ends, the
        // same call talks to the drive again.
        LinkBusyGuard busy;
        Poll();
    }
    EXPECT_EQ(Link().txCount, before);
    Poll();
    EXPECT_GT(Link().txCount, before);
}

// One edit: the object, the text typed into the prompt, and the 32-bit register contents expected
// after the write.
struct EditCase {
    uint16_t index;
    const char* typed;
    uint32_t expectedBits;
};

// Lets gtest name a case in its output by the typed text and the object's index in hex.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.typed << " into " << std::hex << c.index; }

class ValueEditTest : public WatchListTest, public ::testing::WithParamInterface<EditCase> {};

// Copies the float's bytes to give the bit pattern a float object holds in its registers.
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_P(ValueEditTest, TheTypedValueIsWrittenAsTheObjectTakesIt) {
    const EditCase c = GetParam();
    form->AddWatchObject(c.index);
    SelectLine(0);
    // The queued input is the answer to the one prompt this edit shows.
    script.inputs.push_back(QString(c.typed));
    form->ChangeValue1Click();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.Last().title, "Update Value");
    EXPECT_EQ(script.Last().text,  // names the object being edited
              QString::fromStdString(ObjectDisplayName(FindObjectRow(c.index))) + "\nInsert Item New Value");
    EXPECT_EQ(sim.Drive().Register32(c.index), c.expectedBits);
}

// "12.7" goes into an integer as 12, "4d2h" is read as hex whatever its case, "41200000H" goes
// into a float as raw bits, "12" becomes 12.0, and "2,5" takes a comma as the decimal point.
INSTANTIATE_TEST_SUITE_P(Typed, ValueEditTest,
                         ::testing::Values(EditCase{kMaxProfileVelocity, "12.7", 12},
                                           EditCase{kMaxProfileVelocity, "4d2h", 0x4D2},
                                           EditCase{kUserFloatVar0, "41200000H", FloatBits(10.0f)},
                                           EditCase{kUserFloatVar0, "12", FloatBits(12.0f)},
                                           EditCase{kUserFloatVar0, "2,5", FloatBits(2.5f)}));

TEST_F(WatchListTest, ABadValueOrAFailedWriteIsReportedAndNothingElseHappens) {
    form->AddWatchObject(kMaxProfileVelocity);
    const uint32_t before = sim.Drive().Register32(kMaxProfileVelocity);
    SelectLine(0);
    script.inputs.push_back(QString("12x"));
    form->ChangeValue1Click();
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    // Text that does not parse gives a warning and writes nothing.
    EXPECT_EQ(sim.Drive().Register32(kMaxProfileVelocity), before);

    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, kMaxProfileVelocity));
    script.inputs.push_back(QString("5"));
    form->ChangeValue1Click();
    EXPECT_EQ(script.Last().text, "Unable to change Object Value!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
}

// With an empty list no question is asked; a no answer keeps both lines, Delete1 removes only the
// selected line, and a yes clears the list widget and the index both.
TEST_F(WatchListTest, DeleteAllAsksOnlyWhenThereIsSomethingToDelete) {
    form->DeleteAll1Click();
    EXPECT_TRUE(script.shown.empty());
    form->AddWatchObject(kMaxProfileVelocity);
    form->AddWatchObject(kAnalogIn1);
    script.answers.push_back(false);
    form->DeleteAll1Click();
    EXPECT_EQ(script.Last().text, "Delete all elements?");
    EXPECT_EQ(script.Last().title, "System Request");
    EXPECT_EQ(form->Lista_Mon->count(), 2);
    SelectLine(0);
    form->Delete1Click();
    EXPECT_EQ(form->WatchIndices(), std::vector<int32_t>{kAnalogIn1});
    script.answers.push_back(true);
    form->DeleteAll1Click();
    EXPECT_EQ(form->Lista_Mon->count(), 0);
    EXPECT_TRUE(form->WatchIndex().empty());
}

}  // namespace
