// Program memory: the block's word order, the grid texts, the block access frames with
// the context's loading time (on the virtual drive's clock), partial transfers, the
// miscellaneous registers with the password kept out of the traffic log, and the
// backup file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "operate/ProgramMemory.h"
#include "tests/model/DriveFixture.h"

namespace {

// A drive on a manual clock, and a wait that moves that clock (so the drive's loading
// time really passes) while recording what was asked.
struct ProgramDrive {
    // The link and virtual drive under test.
    LinkOnDrive d;
    std::vector<int> waits;
    // Records each requested pause and moves the drive's clock by it, so the drive finishes
    // loading exactly when the code has waited.
    ProgramWait wait = [this](int ms) {
        waits.push_back(ms);
        d.Drive().AdvanceClock(ms);
    };
    // Until the clock is manual, the loading time would follow real time instead of the waits.
    ProgramDrive() { d.Drive().UseManualClock(); }
};

// Gives each word a distinct value: seed × 0x0101 + 7k, truncated to 16 bits. For seed 3, word 0
// is 0x0303 and word 1 is 0x030A.
ProgramBlock Pattern(uint16_t seed) {
    ProgramBlock b{};
    for (int k = 0; k < 32; ++k) b[std::size_t(k)] = uint16_t(seed * 0x0101 + k * 7);
    return b;
}

// Each byte pair is read low byte first: {0x12, 0x34} gives 0x3412, and the bytes not listed are
// zero.
TEST(ProgramBlocks, WordsAreLittleEndianInTransferOrder) {
    uint8_t bytes[64] = {0x12, 0x34, 0xFF, 0x00};
    const ProgramBlock b = BlockFromBytes(bytes);
    EXPECT_EQ(b[0], 0x3412);
    EXPECT_EQ(b[1], 0x00FF);
    uint8_t back[64];
    // The full 64-byte round trip must give back every one of the 32 words.
    BlockToBytes(Pattern(9), back);
    EXPECT_EQ(BlockFromBytes(back), Pattern(9));
}

TEST(ProgramBlocks, GridLabelsAndWordTexts) {
    // The label is the word index followed by the block it falls in, word / 32: 351 / 32 gives
    // block 10.
    const std::pair<int, const char*> labels[] = {{0, "0 B0"}, {31, "31 B0"}, {32, "32 B1"}, {351, "351 B10"}};
    for (const auto& [word, label] : labels) EXPECT_EQ(ProgramRowLabel(word), label);
    // Words are four uppercase hex digits with leading zeros.
    EXPECT_EQ(ProgramWordText(0x3412), "3412");
    EXPECT_EQ(ProgramWordText(0x00AB), "00AB");
    const struct {
        const char* text;
        std::optional<uint16_t> word;
    } cases[] = {{"1ABCD", 0xABCD}, {"3412", 0x3412}, {" ff ", 0x00FF}, {"0", 0},
                 {"", std::nullopt}, {"xyz", std::nullopt}, {"12 34", std::nullopt}, {"123456789", std::nullopt},
                 {"-1", std::nullopt}, {"12H", std::nullopt}};
    // Surrounding spaces and lower case are accepted, and a five-digit text keeps its last four
    // digits. Empty text, inner spaces, a sign, an H suffix or nine digits give no word.
    for (const auto& c : cases) EXPECT_EQ(ParseProgramWord(c.text), c.word) << c.text;
}

TEST(ProgramBlocksOnDrive, BlockAccessFramesAndTheContextLoadingTime) {
    ProgramDrive p;
    ProgramBuffer buffer{};
    buffer[15] = Pattern(3);
    ASSERT_TRUE(WriteProgramBlock(1, 3, 15, buffer, p.wait).ok());
    EXPECT_EQ(p.waits, std::vector<int>{2000});
    // The single write to 0x5981 selects the context and is followed by the 2000 ms loading wait.
    // Then come the block pointer at 0x5800 and 32 data words at 0x5801.
    EXPECT_EQ(p.d.Requests(), (std::vector<Request>{{16, 0x5981, 1}, {16, 0x5800, 1}, {16, 0x5801, 32}}));
    // The first data word travels with its bytes swapped.
    const auto frame = p.d.Log().back().frame;
    // In a function-16 frame, data starts at byte 7, after address, function, start, count and
    // byte count. Here the low byte travels first.
    EXPECT_EQ(frame[7], uint8_t(Pattern(3)[0] & 0xFF));
    EXPECT_EQ(frame[8], uint8_t(Pattern(3)[0] >> 8));

    ProgramBuffer read{};
    p.d.ClearLog();
    ASSERT_TRUE(ReadProgramBlock(1, 3, 15, read, p.wait).ok());
    // A read still uses function-16 writes for the context and the pointer; only the data uses
    // function 3.
    EXPECT_EQ(p.d.Requests(), (std::vector<Request>{{16, 0x5981, 1}, {16, 0x5800, 1}, {3, 0x5801, 32}}));
    EXPECT_EQ(read[15], Pattern(3));
    // Another context has its own memory.
    ASSERT_TRUE(ReadProgramBlock(1, 4, 15, read, p.wait).ok());
    // Context 4 was never written, so it reads back as zeros.
    EXPECT_EQ(read[15], ProgramBlock{});

    // Without the loading time the drive is still busy and refuses the pointer.
    const auto noWait = [](int) {};
    // With no wait the drive is still loading, the pointer write is refused, and no block counts
    // as transferred.
    const ProgramTransfer t = ReadProgramBlock(1, 3, 15, read, noWait);
    EXPECT_EQ(t.message, progmsg::kCannotWritePointer);
    EXPECT_TRUE(t.blocks.empty());
}

TEST(ProgramBlocksOnDrive, AllBlocksRoundTripWithOneContextWrite) {
    ProgramDrive p;
    ProgramBuffer out{};
    for (int b = 0; b < 22; ++b) out[std::size_t(b)] = Pattern(uint16_t(b + 1));
    // An empty progress object means no reports and no cancelling.
    const ProgramTransfer w = WriteProgramBlocks(1, 7, BlockRange(0, 21), out, {}, p.wait);
    ASSERT_TRUE(w.ok()) << w.message;
    EXPECT_EQ(w.blocks, BlockRange(0, 21));
    ProgramBuffer in{};
    p.d.ClearLog();
    ASSERT_TRUE(ReadProgramBlocks(1, 7, BlockRange(0, 21), in, {}, p.wait).ok());
    EXPECT_EQ(in, out);
    // Each transfer waits once for the context, however many blocks it moves.
    EXPECT_EQ(p.waits, (std::vector<int>{2000, 2000}));
    const auto requests = p.d.Requests();
    // After ClearLog only the read is counted: one context write, plus a pointer and a data
    // request for each of the 22 blocks, 45 requests.
    ASSERT_EQ(requests.size(), 1u + 2 * 22);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), Request{16, 0x5981, 1}), 1);
}

TEST(ProgramBlocksOnDrive, FailureOrCancelStopsAtThatBlock) {
    ProgramDrive p;
    ProgramBuffer out{};
    out[5] = Pattern(5);
    // The pointer write of block 5 fails: blocks 0 to 4 stay written.
    OperationProgress failAtFive{[&](int done, int, const std::string&) {
        if (done == 6) p.d.FailRegister(0x5800, kMaxAttempts);
        return true;
    }};
    ProgramTransfer t = WriteProgramBlocks(1, 0, BlockRange(0, 21), out, failAtFive, p.wait);
    // A failure still ends as Completed, with the message telling it apart from success; only a
    // progress that returns false gives Cancelled.
    EXPECT_EQ(t.end, OperationEnd::Completed);
    EXPECT_EQ(t.message, progmsg::kCannotWritePointer);
    EXPECT_EQ(t.blocks, BlockRange(0, 4));

    // Progress returns false once done reaches 3, and only blocks 0 and 1 count as read.
    OperationProgress cancelAtThree{[](int done, int, const std::string&) { return done < 3; }};
    ProgramBuffer in{};
    t = ReadProgramBlocks(1, 0, BlockRange(0, 21), in, cancelAtThree, p.wait);
    EXPECT_EQ(t.end, OperationEnd::Cancelled);
    EXPECT_EQ(t.blocks, BlockRange(0, 1));

    // Bad numbers send nothing.
    p.d.ClearLog();
    // Context 10 and block 22 lie outside 0 to 9 and 0 to 21.
    EXPECT_FALSE(ReadProgramBlock(1, 10, 0, in, p.wait).ok());
    EXPECT_FALSE(ReadProgramBlock(1, 0, 22, in, p.wait).ok());
    EXPECT_TRUE(p.d.Requests().empty());
}

TEST(ProgramMiscOnDrive, RoundTripAndThePasswordStaysOutOfTheLog) {
    ProgramDrive p;
    const std::string logPath = ::testing::TempDir() + "program_traffic.log";
    // The traffic log must be open while the password travels, so the masking can be checked
    // afterwards.
    ASSERT_TRUE(Engine().OpenTrafficLog(logPath));
    ProgramMisc m;
    // A false result means the texts parsed: the password as signed decimal, the handler as hex
    // (1abc gives 0x1ABC) and the counter as decimal.
    ASSERT_FALSE(ParseProgramMisc("-123456789", "1abc", "42", m));
    // An empty string means the write succeeded.
    EXPECT_EQ(WriteProgramMisc(1, m), "");
    const ProgramMiscReading r = ReadProgramMisc(1);
    Engine().CloseTrafficLog();
    // done counts the three values read.
    EXPECT_EQ(r.done, 3);
    EXPECT_EQ(r.values.password, -123456789);
    EXPECT_EQ(r.values.emcyHandler, 0x1ABCu);
    EXPECT_EQ(r.values.counter, 42);
    EXPECT_EQ(ProgramPasswordText(r.values.password), "-123456789");
    EXPECT_EQ(ProgramHexText(r.values.emcyHandler), "1ABC");

    std::ifstream in(logPath, std::ios::binary);
    std::stringstream log;
    log << in.rdbuf();
    // -123456789 = F8A432EB: neither the written nor the read value shows.
    EXPECT_EQ(log.str().find("F8 A4 32 EB"), std::string::npos) << log.str();
    // The write frame names node 01, function 10 hex, register 5910 hex and 2 registers of 4
    // bytes. The six masked bytes are the four value bytes and the two CRC bytes.
    EXPECT_NE(log.str().find("01 10 59 10 00 02 04 ** ** ** ** ** **"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("01 03 04 ** ** ** ** ** **"), std::string::npos) << log.str();
    // The handler's four bytes are logged in clear.
    EXPECT_NE(log.str().find("00 00 1A BC"), std::string::npos);  // the handler is not secret
    std::filesystem::remove(logPath);

    // Texts that do not parse or do not fit are refused before anything is sent.
    const struct {
        const char *password, *handler, *counter;
    } refused[] = {{"12a", "0", "0"}, {"0", "G1", "0"}, {"0", "0", "65536"}, {"0", "0", "-1"},
                   {"", "0", "0"},    {"0", "123456789", "0"}};
    // A refusal returns a truthy message: non-digit password, non-hex handler, counter outside 0
    // to 65535, empty password, or a handler too long for 32 bits.
    for (const auto& c : refused)
        EXPECT_TRUE(ParseProgramMisc(c.password, c.handler, c.counter, m)) << c.password << " " << c.handler << " " << c.counter;

    EXPECT_EQ(SetProgramMaster(1, drive::kProgramMasterRun), "");
    // The status is the OR of the status bits.
    EXPECT_EQ(ReadProgramStatus(1), drive::kProgramStatusLoaded | drive::kProgramStatusRunning);  // demo program
    p.d.FailRegister(drive::kRegProgramStatus, kMaxAttempts);
    // A failed status read gives no value rather than a zero status.
    EXPECT_FALSE(ReadProgramStatus(1));
}

TEST(ProgramFile, RoundTripAndRefusals) {
    ProgramBuffer buffer{};
    buffer[2] = Pattern(2);
    buffer[21] = Pattern(21);
    // Only the listed blocks are written, each on its own CRLF-separated line with a two-digit
    // number.
    const std::string text = FormatProgramFile(4, buffer, {2, 21});
    EXPECT_NE(text.find("\r\n02: "), std::string::npos);
    ProgramFile f = ParseProgramFile(text);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.blocks, (std::vector<int>{2, 21}));
    EXPECT_EQ(f.buffer, buffer);
    EXPECT_EQ(f.context, 4);  // the header names where the blocks came from
    // Without the header line the context is unset instead of defaulting to 0.
    EXPECT_EQ(ParseProgramFile(text.substr(text.find('\n') + 1)).context, std::nullopt);

    // Thirty-one words, so one more makes a full block and none makes one too few.
    const std::string words31 = [] {
        std::string s;
        for (int k = 0; k < 31; ++k) s += " 0000";
        return s;
    }();
    const struct {
        std::string text;
        const char* error;
    } bad[] = {
        {"22:" + words31 + " 0000\n", "line 1: block number must be 0 to 21"},
        {"1:" + words31 + "\n", "line 1: 32 words expected, 31 found"},
        {"# c\n1:" + words31 + " 00000\n", "line 2: \"00000\" is not a 4-digit hexadecimal word"},
        {"1:" + words31 + " 0000\n1:" + words31 + " 0000\n", "line 2: block 1 given twice"},
        {"1" + words31 + "\n", "line 1: expected \"NN:\" and 32 words"},
        {"# nothing\n", "no program block in the file"},
        {"# program blocks of context 10\r\n1:" + words31 + " 0000\n", "line 1: the context must be 0 to 9"},
        {"# program blocks of context x\r\n1:" + words31 + " 0000\n", "line 1: the context must be 0 to 9"},
    };
    for (const auto& c : bad) {
        f = ParseProgramFile(c.text);
        EXPECT_EQ(f.error, c.error) << c.text;
        // Any error discards every block, even blocks that parsed before the bad line.
        EXPECT_TRUE(f.blocks.empty());
    }
}

}  // namespace
