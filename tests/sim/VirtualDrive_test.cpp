// The virtual drive as a slave: frames in, frames out, no line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/ModbusCrc.h"
#include "drive/Registers.h"
#include "model/ObjectDictionary.h"
#include "sim/DriveIdentity.h"
#include "sim/VirtualDrive.h"

#include "tests/support/Frames.h"

namespace {

using namespace frames;

// Writes a command word as the tool does: one two-register value, high word first.
Bytes Word(uint8_t node, uint16_t reg, uint32_t word) {
    // The 32-bit word is split high word first, e.g. 0x00010002 goes out as registers 0x0001 then
    // 0x0002.
    return Write16(node, reg, {uint16_t(word >> 16), uint16_t(word)});
}

// A Modbus exception reply is exactly five bytes: node, function with bit 0x80 set, exception
// code, and two CRC bytes. Anything else, including no reply, gives nullopt, so the result is the
// code only for a real exception.
std::optional<uint8_t> ExceptionOf(const std::optional<Bytes>& reply) {
    if (!reply || reply->size() != 5 || !((*reply)[1] & 0x80)) return std::nullopt;
    return (*reply)[2];
}

// The preset is dereferenced, so it must name a known firmware preset.
sim::DriveSettings Settings(const char* preset = "current", const std::string& statePath = {}) {
    sim::DriveSettings s;
    s.firmware = *sim::FirmwarePreset(preset);
    s.statePath = statePath;
    return s;
}

// Each case gives the reply without its CRC; the loop appends the CRC before comparing, and an
// empty expectation means the drive must stay silent.
struct FrameCase {
    const char* name;
    Bytes request;
    Bytes expectedWithoutCrc;  // empty: no reply
};

TEST(VirtualDrive, AnswersFramesAndExceptions) {
    sim::VirtualDrive drive;
    drive.SetRegister(0x1010, 0x1234);
    // 124 registers: one more than a write may carry.
    Bytes big{1, 0x10, 0, 0, 0, 124, 248};
    big.resize(7 + 248, 0);
    // The cases run in order on one drive, so the writes here are checked after the loop. Count
    // limits shown: a read takes 1 to 125 registers, so 0 and 126 give code 0x03. A range that
    // starts on a held register but runs into an unheld one gives 0x02, and a write to the
    // read-only status gives 0x03, not 0x02.
    const FrameCase cases[] = {
        {"read one", Read3(1, 0x1010, 1), {1, 0x03, 2, 0x12, 0x34}},
        {"read two", Read3(1, 0x1010, 2), {1, 0x03, 4, 0x12, 0x34, 0x07, 0xD0}},
        {"write one (06) echoes", Write6(1, 0x1011, 0x0BB8), {1, 0x06, 0x10, 0x11, 0x0B, 0xB8}},
        {"write n (16) echoes address and count", Write16(1, 0x0000, {0, 7}), {1, 0x10, 0, 0, 0, 2}},
        {"register not held", Read3(1, 0x7000, 1), {1, 0x83, 0x02}},
        {"range runs past held registers", Read3(1, 0x0126, 4), {1, 0x83, 0x02}},
        {"read count 0", Read3(1, 0x1010, 0), {1, 0x83, 0x03}},
        {"read count 126", Read3(1, 0x0000, 126), {1, 0x83, 0x03}},
        {"write 06 to a register not held", Write6(1, 0x7000, 1), {1, 0x86, 0x02}},
        {"write count 124", WithCrc(big), {1, 0x90, 0x03}},
        {"byte count mismatch", WithCrc({1, 0x10, 0x10, 0x10, 0, 2, 2, 0, 1}), {1, 0x90, 0x03}},
        {"other function", WithCrc({1, 0x04, 0x10, 0x10, 0, 1}), {1, 0x84, 0x01}},
        {"other node", Read3(2, 0x1010, 1), {}},
        {"bad CRC", Bytes{1, 0x03, 0x10, 0x10, 0, 1, 0, 0}, {}},
        {"broadcast write executes silently", Write6(0, 0x1012, 77), {}},
        {"status is read-only", Write16(1, drive::kRegStatus, {0, 0}), {1, 0x90, 0x03}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = drive.HandleRequest(c.request);
        if (c.expectedWithoutCrc.empty()) {
            EXPECT_FALSE(reply.has_value());
            continue;
        }
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, WithCrc(c.expectedWithoutCrc));
    }
    EXPECT_EQ(drive.Register(0x1011), 0x0BB8);
    // Register32 joins two registers high word first, so the {0, 7} written at 0x0000 reads as 7.
    EXPECT_EQ(drive.Register32(0x0000), 7u);
    EXPECT_EQ(drive.Register(0x1012), 77) << "broadcast write must be executed";
}

// Every object of both dictionaries is read with its own size on the default drive; only the
// function byte is checked, so any exception reply fails the test.
TEST(VirtualDrive, HoldsEveryObjectOfBothDictionaries) {
    sim::VirtualDrive drive;
    for (const ObjectDescriptor* table : {kCurrentDictionary, kLegacyDictionary})
        for (const ObjectDescriptor* row = table; row->index != kEndOfTable; ++row) {
            SCOPED_TRACE(row->name);
            const auto reply = drive.HandleRequest(Read3(1, uint16_t(row->index), uint16_t(row->size)));
            ASSERT_TRUE(reply);
            EXPECT_EQ((*reply)[1], 0x03);
        }
    EXPECT_EQ(drive.RegisterFloat(0x2246), 1.0f) << "Impact_Factor";
    EXPECT_GT(drive.Register(0x1011), drive.Register(0x1010)) << "Max_Current above Min_Current";
}

// Both older presets hold the whole legacy dictionary but not an object added later; reading such
// a register gives exception 0x02, as for any register not held.
TEST(VirtualDrive, OlderFirmwareHasOnlyTheLegacyObjects) {
    for (const char* preset : {"legacy", "legacy-group"}) {
        SCOPED_TRACE(preset);
        sim::DriveSettings settings;
        settings.firmware = *sim::FirmwarePreset(preset);
        sim::VirtualDrive drive(settings);
        for (const ObjectDescriptor* row = kLegacyDictionary; row->index != kEndOfTable; ++row)
            EXPECT_TRUE(drive.Holds(uint16_t(row->index))) << row->name;
        EXPECT_FALSE(drive.Holds(0x1120)) << "Analog_Inputs_K_Filter came with newer firmware";
        const auto reply = drive.HandleRequest(Read3(1, 0x1120, 1));
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[1], 0x83);
        EXPECT_EQ((*reply)[2], 0x02);
    }
}

// Sixteen registers are read from the firmware text; the text starts after the node, function and
// byte-count bytes and is parsed back into group, number, major and minor.
TEST(VirtualDrive, FirmwareTextIsLaidOutAsTheToolParsesIt) {
    sim::VirtualDrive drive(Settings("custom-defaults"));
    const auto reply = drive.HandleRequest(Read3(1, drive::kRegFirmwareText, 16));
    ASSERT_TRUE(reply);
    const std::string text(reinterpret_cast<const char*>(reply->data() + 3));
    const auto parsed = sim::ParseFirmwareText(text);
    EXPECT_EQ(parsed.group, 0);
    EXPECT_EQ(parsed.number, 13);
    EXPECT_EQ(parsed.major, 3);
    EXPECT_EQ(parsed.minor, 10);
    const auto legacy = sim::ParseFirmwareText(*sim::FirmwarePreset("legacy"));
    EXPECT_TRUE(legacy.major == 0 && legacy.minor < 50);
    EXPECT_EQ(sim::ParseFirmwareText(*sim::FirmwarePreset("legacy-group")).group, 2);
    EXPECT_EQ(sim::WorkingCycleBase(*sim::FirmwarePreset("indexing")), 0x20);

    sim::VirtualDrive indexing(Settings("indexing"));
    // The low two bits of the working-cycle register select the cycle, and the indexing preset
    // sets them to 1.
    EXPECT_EQ(indexing.Register(drive::kRegWorkingCycle) & 3, 1) << "indexing cycle selected";
}

// The queue holds a text message then an object message; each read of the messages block hands out
// the next one, and the status flag stays set until the queue is empty.
TEST(VirtualDrive, MessageQueueGivesOneMessagePerRead) {
    sim::VirtualDrive drive;
    drive.QueueTextMessage("OVERLOAD");
    drive.QueueObjectMessage(0x1009, 100);

    auto status = drive.HandleRequest(Read3(1, drive::kRegStatus, 2));
    ASSERT_TRUE(status);
    // The two status registers occupy reply bytes 3 to 6; byte 6 is the low byte of the second
    // register, where the waiting flag sits.
    EXPECT_EQ((*status)[6] & drive::kStatusMessagesWaiting, drive::kStatusMessagesWaiting);

    auto first = drive.HandleRequest(Read3(1, drive::kRegMessages, 16));
    ASSERT_TRUE(first);
    const uint8_t* data = first->data() + 3;
    // A text message starts with 0xFF 0xFF, followed by the text ending in a zero byte.
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFF);
    EXPECT_STREQ(reinterpret_cast<const char*>(data + 2), "OVERLOAD");

    auto second = drive.HandleRequest(Read3(1, drive::kRegMessages, 16));
    ASSERT_TRUE(second);
    data = second->data() + 3;
    // An object message gives the index low byte first (0x1009 as 0x09, 0x10), two zero bytes,
    // then the value 100 (0x64) as four bytes, low first.
    EXPECT_EQ(Bytes(data, data + 8), (Bytes{0x09, 0x10, 0, 0, 0x64, 0, 0, 0}));

    status = drive.HandleRequest(Read3(1, drive::kRegStatus, 2));
    EXPECT_EQ((*status)[6] & drive::kStatusMessagesWaiting, 0) << "queue empty";
}

TEST(VirtualDrive, StatusBits) {
    sim::DriveSettings settings;
    settings.noAppFirmware = true;
    settings.calibrationMissing = true;
    sim::VirtualDrive drive(settings);
    // With both settings on, the reply is 0x24 in the high byte of the second status register and
    // every other status bit clear.
    EXPECT_EQ(drive.HandleRequest(Read3(1, drive::kRegStatus, 2)),
              WithCrc({1, 3, 4, 0, 0, 0x24, 0x00}));
}

// Each test gets its own state file named after the process id and the test name, so parallel runs
// and different tests never share one; it is removed before and after so each test starts with no
// file.
class StateFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("tqr-sim-state-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string path_;
};

// Traced: 444 is written and saved, 555 is written but not saved, and the reset reloads 444. A new
// drive on the same file starts at 444. Loading restores the factory value 300 but leaves the
// stored copy at 444.
TEST_F(StateFile, SaveSurvivesResetAndRestartLoadRestoresFactory) {
    {
        sim::VirtualDrive drive(Settings("current", path_));
        ASSERT_TRUE(drive.HandleRequest(Write6(1, 0x1010, 444)));
        // The reply echoes the written address 0x2300 and the count 2, as for any function 16
        // write.
        ASSERT_EQ(drive.HandleRequest(Word(1, drive::kRegStoreCommand, drive::kWordSave)),
                  WithCrc({1, 0x10, 0x23, 0x00, 0, 2}));
        ASSERT_TRUE(drive.HandleRequest(Write6(1, 0x1010, 555)));  // not stored
        ASSERT_TRUE(drive.HandleRequest(Write6(1, drive::kRegCommand, drive::kCmdResetDrive)));
        EXPECT_EQ(drive.Register(0x1010), 444) << "reset reloads the stored configuration";
    }
    sim::VirtualDrive restarted(Settings("current", path_));
    EXPECT_EQ(restarted.Register(0x1010), 444) << "state file round trip";
    ASSERT_TRUE(restarted.HandleRequest(Word(1, drive::kRegRestoreCommand, drive::kWordLoad)));
    EXPECT_EQ(restarted.Register(0x1010), 300) << "factory default restored";
    EXPECT_EQ(restarted.NonVolatile().stored->at(0x1010), 444) << "restore does not store";
}

// On plain firmware the custom-defaults word is refused at the store register, the save word is
// refused at the restore register, and a single-register write of half a word is refused, each
// with 0x03. On custom-defaults firmware 1800 is stored as custom default, survives an overwrite,
// and comes back both from restore and after a restart; loading factory defaults gives 2000.
TEST_F(StateFile, CustomDefaultsOnlyOnCustomDefaultsFirmware) {
    sim::VirtualDrive plain(Settings("current", path_));
    EXPECT_EQ(ExceptionOf(plain.HandleRequest(Word(1, drive::kRegStoreCommand, drive::kWordAtor))), 0x03);
    EXPECT_EQ(ExceptionOf(plain.HandleRequest(Word(1, drive::kRegRestoreCommand, drive::kWordSave))), 0x03);
    EXPECT_EQ(ExceptionOf(plain.HandleRequest(Write6(1, drive::kRegStoreCommand, 0x6576))), 0x03)
        << "half a command word";

    sim::VirtualDrive drive(Settings("custom-defaults", path_));
    drive.SetRegister(0x1011, 1800);
    ASSERT_TRUE(drive.HandleRequest(Word(1, drive::kRegStoreCommand, drive::kWordAtor)));
    drive.SetRegister(0x1011, 1000);
    ASSERT_EQ(drive.HandleRequest(Word(1, drive::kRegRestoreCommand, drive::kWordAtor)),
              WithCrc({1, 0x10, 0x23, 0x02, 0, 2}));
    EXPECT_EQ(drive.Register(0x1011), 1800) << "custom defaults restored";
    ASSERT_TRUE(drive.HandleRequest(Word(1, drive::kRegRestoreCommand, drive::kWordLoad)));
    EXPECT_EQ(drive.Register(0x1011), 2000) << "factory defaults restored";

    sim::VirtualDrive restarted(Settings("custom-defaults", path_));
    ASSERT_TRUE(restarted.HandleRequest(Word(1, drive::kRegRestoreCommand, drive::kWordAtor)));
    EXPECT_EQ(restarted.Register(0x1011), 1800) << "custom defaults kept in the state file";
}

// A file that is not in the state format makes the constructor throw runtime_error instead of
// starting a drive from it.
TEST_F(StateFile, MalformedFileIsRefused) {
    std::ofstream(path_) << "something else\n";
    EXPECT_THROW(sim::VirtualDrive(Settings("current", path_)), std::runtime_error);
}

// A guarded write carries the guard in the high byte and the new value in the low byte; without
// the guard, with the other register's guard, or with node 0 the write gives 0x03. Accepted values
// show at once in the registers but take effect only at reset, whose reply still comes from node
// 1; after it the drive answers only node 5, and bit-rate code 3 gives 19200.
TEST(VirtualDrive, NodeAndBitRateNeedGuardAndTakeEffectAtReset) {
    sim::VirtualDrive drive;
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Write6(1, drive::kRegNodeNumber, 5))), 0x03) << "no guard";
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Write6(1, drive::kRegBitRateCode, drive::kNodeNumberWriteGuard << 8 | 2))),
              0x03)
        << "the node guard does not open the bit rate";
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Write6(1, drive::kRegNodeNumber, drive::kNodeNumberWriteGuard << 8 | 0))),
              0x03)
        << "node 0";
    ASSERT_TRUE(drive.HandleRequest(Write6(1, drive::kRegNodeNumber, drive::kNodeNumberWriteGuard << 8 | 5)));
    ASSERT_TRUE(drive.HandleRequest(Write6(1, drive::kRegBitRateCode, drive::kBitRateWriteGuard << 8 | 3)));
    // The node number and bit-rate code are adjacent registers, so one two-register read returns
    // both pending values, 5 and 3.
    EXPECT_EQ(drive.HandleRequest(Read3(1, drive::kRegNodeNumber, 2)), WithCrc({1, 3, 4, 0, 5, 0, 3}));
    EXPECT_EQ(drive.Node(), 1) << "not before the reset";

    // The guarded writes are kept without "save": the reset brings them in, and the
    // parameters that were not stored go back to what the drive had stored.
    ASSERT_TRUE(drive.HandleRequest(Write6(1, 0x2206, 7)));
    const auto resetReply = drive.HandleRequest(Write6(1, drive::kRegCommand, drive::kCmdResetDrive));
    EXPECT_EQ(resetReply, Write6(1, drive::kRegCommand, drive::kCmdResetDrive)) << "answered from the old node";
    EXPECT_EQ(drive.Node(), 5);
    EXPECT_EQ(drive.BaudRate(), 19200u);
    EXPECT_NE(drive.Register(0x2206), 7) << "an unsaved parameter is not kept";
    EXPECT_FALSE(drive.HandleRequest(Read3(1, 0x1010, 1)));
    EXPECT_TRUE(drive.HandleRequest(Read3(5, 0x1010, 1)));
}

// Entries of the commands block on indexing firmware start at 0x5010 and are 16 registers apart,
// so entry 15 is at 0x5010 + 240 = 0x5100; each entry holds 8 registers, which leaves 0x5018 in a
// gap and gives 0x02. The entry count takes 16 through function 16 but refuses 17.
TEST(VirtualDrive, CommandsStructureBlock) {
    sim::VirtualDrive drive(Settings("indexing"));
    const Bytes entry = Write16(1, 0x5010 + 16 * 15, {0x0401, 0, 0xF401, 0, 0, 0, 0, 0});
    ASSERT_EQ(drive.HandleRequest(entry), WithCrc({1, 0x10, 0x51, 0x00, 0, 8}));
    EXPECT_EQ(drive.Register(0x5100 + 2), 0xF401);
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Read3(1, 0x5018, 1))), 0x02) << "gap between entries";
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Write6(1, drive::kRegCommandsNum, 17))), 0x03);
    EXPECT_TRUE(drive.HandleRequest(Write16(1, drive::kRegCommandsNum, {16})));
}

// Each fault is tied to a register and a number of uses, with an optional argument: one missing
// reply, exception code 4 twice, one bad CRC, one reply cut to 4 bytes, and one reply sent as node
// 9 with a valid CRC.
TEST(VirtualDrive, FaultsApplyToTheirRegisterForTheirCount) {
    sim::VirtualDrive drive;
    drive.AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x4000, 1));
    drive.AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x1010, 2, 4));
    drive.AddFault(sim::FaultOn(sim::FaultKind::BadCrc, 0x1011, 1));
    drive.AddFault(sim::FaultOn(sim::FaultKind::Truncate, 0x1012, 1, 4));
    drive.AddFault(sim::FaultOn(sim::FaultKind::OtherNode, 0x1013, 1, 9));

    EXPECT_FALSE(drive.HandleRequest(Read3(1, 0x4000, 2)));
    EXPECT_TRUE(drive.HandleRequest(Read3(1, 0x4000, 2))) << "count spent";
    // The range 0x100F to 0x1010 covers the faulted register, so it gets the exception although it
    // starts elsewhere.
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Read3(1, 0x100F, 2))), 0x04) << "range touches 0x1010";
    EXPECT_EQ(ExceptionOf(drive.HandleRequest(Write6(1, 0x1010, 1))), 0x04);
    // The second use of the exception fault refuses the write, so 0x1010 keeps its old value.
    EXPECT_NE(drive.Register(0x1010), 1) << "refused write not executed";
    auto crc = drive.HandleRequest(Read3(1, 0x1011, 1));
    ASSERT_TRUE(crc);
    EXPECT_FALSE(ModbusCrcMatches(crc->data(), crc->size() - 2));
    EXPECT_EQ(drive.HandleRequest(Read3(1, 0x1012, 1))->size(), 4u);
    auto other = drive.HandleRequest(Read3(1, 0x1013, 1));
    ASSERT_TRUE(other);
    EXPECT_EQ((*other)[0], 9);
    EXPECT_TRUE(ModbusCrcMatches(other->data(), other->size() - 2));

    const auto log = drive.RequestLog();
    // Seven requests are logged, unanswered and refused ones included: two at 0x4000, then 0x100F,
    // 0x1010, 0x1011, 0x1012 and 0x1013, so entry 2 is the range read.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_FALSE(log[0].answered);
    EXPECT_EQ(log[2].first, 0x100F);
    EXPECT_EQ(log[2].count, 2);
}

// Register faults take kind[:arg]@register[xcount], and with no x suffix the count is -1. Rate
// faults take kind:arg:percent[xcount], and the percent may be a fraction. The failing forms show
// that truncate, noise and split need an argument, noise takes 1 to 255, and the register must fit
// in 16 bits. For the rate they show that the percent must be a plain number above 0 and at most
// 100.
TEST(FaultForms, ParsesCommandLineForms) {
    auto f = sim::ParseRegisterFault("noreply@0x4000");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, sim::FaultKind::NoReply);
    EXPECT_EQ(*f->reg, 0x4000);
    EXPECT_EQ(f->count, -1);
    f = sim::ParseRegisterFault("truncate:3@0x40B8x2");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->arg, 3);
    EXPECT_EQ(*f->reg, 0x40B8);
    EXPECT_EQ(f->count, 2);
    f = sim::ParseRateFault("delay:200:10x5");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, sim::FaultKind::Delay);
    EXPECT_EQ(f->arg, 200);
    EXPECT_EQ(f->percent, 10);
    EXPECT_EQ(f->count, 5);
    f = sim::ParseRateFault("noise:3:0.5");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, sim::FaultKind::Noise);
    EXPECT_EQ(f->arg, 3);
    EXPECT_DOUBLE_EQ(f->percent, 0.5);
    f = sim::ParseRegisterFault("split:20@0x1010x2");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, sim::FaultKind::Split);
    EXPECT_EQ(f->arg, 20);
    EXPECT_EQ(f->count, 2);
    for (const char* bad : {"noreply", "bogus@1", "truncate@1", "echo:3@1", "delay:5@0x10000", "noise@1",
                            "noise:0@1", "noise:256@1", "split@1"})
        EXPECT_FALSE(sim::ParseRegisterFault(bad)) << bad;
    for (const char* bad : {"badcrc:0", "badcrc:101", "badcrc:0.0", "badcrc:-1", "badcrc:nan", "badcrc:5%", "badcrc:"})
        EXPECT_FALSE(sim::ParseRateFault(bad)) << bad;
}

}  // namespace
