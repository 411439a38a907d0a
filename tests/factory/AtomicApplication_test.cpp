// Atomic application files: the header, the records, the whole-file refusals, the
// object table, and the download's frames, waits and failures against the virtual drive.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "drive/OperateRegisters.h"
#include "factory/AtomicApplication.h"
#include "tests/model/DriveFixture.h"
#include "tests/support/TestFiles.h"

namespace {

// Checks the atomic application tooling from file bytes to the drive. AtomicFile builds a file of
// a header line, fixed-size records, an end record and program bytes, and ParseAtobj or
// LoadAtomicApplication turns it into an application or a refusal with an error icon.
// AtomicObjectTable and FindAtomicObject are checked for unique indices and object sizes.
// DownloadAtomicApplication then runs against the LinkOnDrive virtual drive, whose manual clock
// moves only through the wait callback, so the tests can count frames, waits and progress steps
// and read the stored, restarted, recordsWritten and blocksWritten results. Tests that inspect
// frames call ClearLog after setup, so that Requests() holds only the download.
struct Rec {
    uint32_t kind, index, value;
};

// A file: header line, records, end record, program bytes (byte i = i % 251).
std::vector<uint8_t> AtomicFile(const std::vector<Rec>& records, const std::string& header = "ATOMIC_BIN 1 2 0\r\n",
                                int programBytes = kAtomicProgramBytes, bool endRecord = true) {
    // The header is copied as given, with no terminator added, so a header without a line feed
    // runs straight into the first record's bytes.
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // Little-endian: for v = 0x01020304, p[0] to p[3] become 04 03 02 01.
    auto put32 = [&](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    };
    // Only offsets 0 (kind), 4 (mark), 20 (index) and 28 (value) are set, and the rest of the
    // 0xE0-upward filler is left, so a parser that read another offset would see filler instead of
    // zeros.
    auto record = [&](uint32_t kind, uint32_t mark, uint32_t index, uint32_t value) {
        uint8_t r[kAtomicRecordBytes];
        for (int i = 0; i < kAtomicRecordBytes; ++i) r[i] = uint8_t(0xE0 + i);  // fields the tool does not read
        put32(r, kind);
        put32(r + 4, mark);
        put32(r + 20, index);
        put32(r + 28, value);
        bytes.insert(bytes.end(), r, r + kAtomicRecordBytes);
    };
    // Data records always carry mark 0, and only the closing record carries kAtomicEndMark.
    for (const Rec& r : records) record(r.kind, 0, r.index, r.value);
    // With endRecord false nothing closes the records, which the refusal cases use to reach the
    // "ends before its end record" text.
    if (endRecord) record(0, kAtomicEndMark, 0, 0);
    // 251 does not divide the 64-byte blocks, so a block placed at the wrong offset carries
    // different bytes and the comparisons at 94 and 201 catch it.
    for (int i = 0; i < programBytes; ++i) bytes.push_back(uint8_t(i % 251));
    return bytes;
}

AtomicLoad ParseAtobj(const std::vector<uint8_t>& bytes) { return ParseAtomicApplication(bytes); }

TEST(AtomicObjectTable, FourHundredFiveObjectsOnceEach) {
    std::set<uint16_t> seen;
    // set::insert gives false in .second for an index already seen, so each duplicate fails on its
    // own with its hex index printed.
    for (const AtomicObject& o : AtomicObjectTable) EXPECT_TRUE(seen.insert(o.index).second) << std::hex << o.index;
    EXPECT_EQ(seen.size(), 405u);
    struct Case {
        uint32_t index;
        int size;  // 0: not in the table
    } cases[] = {{0x4101, 1}, {0x1203, 2}, {0x5984, 2}, {0x2300, 4}, {0x0000, 4}, {0x00FE, 4}, {0x0100, 4},
                 {0x01FE, 4}, {0x0001, 0}, {0x0200, 0}, {0x42E0, 12}, {0x4270, 50}, {0x5801, 64}, {0x4214, 150},
                 {0x1234, 0}, {0x10000 + 0x2300, 0}};
    // A null result counts as size 0. The case 0x10000 + 0x2300 shares its low 16 bits with
    // 0x2300, a 4-byte object, yet it must miss, so the lookup compares the full value and does
    // not cut it to 16 bits.
    for (const Case& c : cases) {
        const auto o = FindAtomicObject(c.index);
        EXPECT_EQ(o ? o->size : 0, c.size) << std::hex << c.index;
    }
}

// The cases show a keyword matched without regard to case, a first number that must read as 1, a
// second that must read as 2, a third that must be present, and a line feed with or without a
// carriage return before it.
TEST(AtomicFile, HeaderLine) {
    struct Case {
        const char* header;
        bool accepted;
    } cases[] = {
        {"ATOMIC_BIN 1 2 0\n", true},
        {"atomic_bin 1 2 0\r\n", true},
        {"Atomic_Bin 01 2 1F\n", true},
        {"ATOMIC_BIN 1 3 0\n", false},
        {"ATOMIC_BIN 2 2 0\n", false},
        {"ATOMIC_BINARY 1 2 0\n", false},
        {"ATOMIC_BIN 1 2\n", false},
        {"ATOMIC_BIN 1 2 0", false},  // no line feed: records cannot be found
        {"", false},
    };
    // No records are given, only the end record and the program bytes, so only the header decides
    // whether the file is accepted.
    for (const Case& c : cases) EXPECT_EQ(ParseAtobj(AtomicFile({}, c.header)).application.has_value(), c.accepted) << c.header;
    // The header line lies within its 99 bytes.
    const std::string longHeader = "ATOMIC_BIN 1 2 0" + std::string(90, ' ') + "\n";
    EXPECT_FALSE(ParseAtobj(AtomicFile({}, longHeader)).application);
}

TEST(AtomicFile, RecordsAndProgram) {
    // A file that holds only the end record still parses, to an application with an empty record
    // list.
    const AtomicLoad empty = ParseAtobj(AtomicFile({}));
    ASSERT_TRUE(empty.application);
    EXPECT_TRUE(empty.application->records.empty());

    // 65538 (0x00010002) and 0xDEADBEEF use the upper bytes of the 32-bit value, so a value read
    // from fewer than four bytes would fail here.
    const AtomicLoad load = ParseAtobj(AtomicFile({{6, 0x1010, 5}, {1, 0x2300, 65538}, {0, 0x0102, 0xDEADBEEF}}));
    ASSERT_TRUE(load.application) << load.refusal.text;
    const auto& records = load.application->records;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, 6u);
    EXPECT_EQ(records[1].index, 0x2300u);
    EXPECT_EQ(records[1].value, 65538u);
    EXPECT_EQ(records[2].value, 0xDEADBEEFu);
    // An ASSERT inside the loop stops at the first wrong byte instead of reporting every one of
    // the kAtomicProgramBytes.
    for (int i = 0; i < kAtomicProgramBytes; ++i) ASSERT_EQ(load.application->program[std::size_t(i)], uint8_t(i % 251));

    // 511 records and the end record fill the store exactly.
    EXPECT_TRUE(ParseAtobj(AtomicFile(std::vector<Rec>(511, {0, 0x1010, 1}))).application);
}

TEST(AtomicFile, RefusedWholeBeforeAnythingIsSent) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {AtomicFile(std::vector<Rec>(512, {0, 0x1010, 1})), "The atomic application file has more than 512 records."},
        {AtomicFile({{0, 0x1010, 1}}, "ATOMIC_BIN 1 2 0\n", 0, false),
         "The atomic application file ends before its end record."},
        {AtomicFile({{0, 0x1010, 1}}, "ATOMIC_BIN 1 2 0\n", 723),
         "The atomic application file ends before its 724 program bytes."},
        {AtomicFile({{0, 0x1010, 1}, {0, 0x1234, 1}}),
         "Atomic Objects Table not matching!. TQR Monitor Tool must be updated!\n(record 2 (register 0x1234))"},
        {AtomicFile({{0, 0x4270, 1}}),
         "The atomic application's record 1 (register 0x4270) names an object of 50 bytes; a record carries at most 4."},
    };
    // Each refusal leaves no application, carries the exact text and an error icon. The cases are
    // 512 data records plus the end record, one over the limit; no end record; 723 program bytes,
    // one short of 724; register 0x1234, which the table test shows is missing; and 0x4270, a
    // 50-byte object. Record numbers in the texts count from 1.
    for (const Case& c : cases) {
        const AtomicLoad load = ParseAtobj(c.bytes);
        EXPECT_FALSE(load.application) << c.message;
        EXPECT_EQ(load.refusal.text, c.message);
        EXPECT_EQ(load.refusal.icon, MessageIcon::Error);
    }
    // A cut-off record (the file ends inside it).
    auto cut = AtomicFile({{0, 0x1010, 1}}, "ATOMIC_BIN 1 2 0\n", 0, false);
    // The file has no end record and no program bytes, so dropping 5 bytes makes it end inside its
    // only data record.
    cut.resize(cut.size() - 5);
    EXPECT_FALSE(ParseAtobj(cut).application);
}

TEST(AtomicFile, LoadFromDisk) {
    TestFolder folder("atomic-load");
    const auto bytes = AtomicFile({{0, 0x1010, 7}});
    // Binary mode writes the header's CR LF and the raw record bytes to disk unchanged.
    std::ofstream(folder.Path("app.atobj"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                     std::streamsize(bytes.size()));
    const AtomicLoad load = LoadAtomicApplication(folder.Path("app.atobj"));
    ASSERT_TRUE(load.application) << load.refusal.text;
    EXPECT_EQ(load.application->records.size(), 1u);
    // A path with no file behind it gives no application, and the test expects no exception.
    EXPECT_FALSE(LoadAtomicApplication(folder.Path("missing.atobj")).application);
}

// The order is stable within each group: records of kinds other than 6 come first in file order
// (values 2, 4), then the kind-6 records in file order (1, 3).
TEST(AtomicDownload, KindSixRecordsGoSecond) {
    const std::vector<AtomicRecord> records = {{6, 0, 0x1010, 1}, {1, 0, 0x1011, 2}, {6, 0, 0x1012, 3}, {2, 0, 0x1013, 4}};
    std::vector<uint32_t> values;
    for (const AtomicRecord& r : AtomicDownloadOrder(records)) values.push_back(r.value);
    EXPECT_EQ(values, (std::vector<uint32_t>{2, 4, 1, 3}));
}

TEST(AtomicDownload, FramesWaitsAndProgramMemory) {
    LinkOnDrive link;
    const AtomicLoad load = ParseAtobj(AtomicFile({{6, 0x1010, 0x1234}, {1, 0x2204, 65538}, {2, 0x0102, 0xFFFFFFFE}}));
    ASSERT_TRUE(load.application);
    link.ClearLog();
    std::vector<int> waits;
    int lastDone = -1, lastTotal = 0;
    // Progress must never go backward and must end with done equal to total, that is the 3 records
    // plus kAtomicDownloadFixedSteps. Returning true lets the download go on.
    OperationProgress progress{[&](int done, int total, const std::string&) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
        return true;
    }};
    link.Drive().UseManualClock();  // the drive's time passes with the download's waits
    // Each wait is logged and moves the drive's clock by the same amount, so the drive sees only
    // the time the download asked to wait.
    const AtomicDownloadResult r = DownloadAtomicApplication(1, *load.application, progress, [&](int ms) {
        waits.push_back(ms);
        link.Drive().AdvanceClock(ms);
    });
    ASSERT_TRUE(r.ok) << r.message.text;
    EXPECT_EQ(r.recordsWritten, 3);
    EXPECT_EQ(r.blocksWritten, 11);
    EXPECT_TRUE(r.restarted);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(lastTotal, 3 + kAtomicDownloadFixedSteps);

    // 1 + 60 waits of 100 ms, the 2 s context load, 11 + 20 + 50 of 100 ms: 16.2 s.
    EXPECT_EQ(waits.size(), 143u);
    // Index 61 comes right after the first 1 + 60 waits of 100 ms. The other 142 waits are all 100
    // ms: 14200 ms, plus the 2000 ms, gives the 16200 checked below.
    EXPECT_EQ(waits[61], 2000);
    int sum = 0;
    for (int w : waits) sum += w;
    EXPECT_EQ(sum, 16200);

    // Modbus function 16 writes with the register count each object needs: 0x1010 takes one
    // register, 0x2204 and 0x0102 take two.
    std::vector<Request> expected = {{16, 0x5984, 1}, {16, 0x1203, 1},
                                     {16, 0x2204, 2}, {16, 0x0102, 2}, {16, 0x1010, 1},  // kind 6 last
                                     {16, 0x2300, 2}, {16, 0x5980, 1}, {16, 0x5981, 1}};
    // Eleven blocks of 32 registers (64 bytes) carry 704 program bytes. Each block's data write
    // comes right after a write of its number to the pointer register.
    for (int b = 0; b < 11; ++b) {
        expected.push_back({16, 0x5800, 1});
        expected.push_back({16, 0x5801, 32});
    }
    expected.push_back({16, 0x4201, 1});
    EXPECT_EQ(link.Requests(), expected);
    // Log() keeps the raw frames in the same order as Requests(), so the indexes below match the
    // positions in expected.
    const auto log = link.Log();
    ASSERT_EQ(log.size(), expected.size());
    EXPECT_EQ(DataOf(log[0]), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(DataOf(log[2]), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x02}));  // 65538: 1 then 2
    // Each 16-bit register goes high byte first, so 0xFFFFFFFE becomes FF FF FF FE.
    EXPECT_EQ(DataOf(log[3]), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(DataOf(log[4]), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(DataOf(log[5]), (std::vector<uint8_t>{'e', 'v', 'a', 's'}));  // "save" as the drive takes it
    // Index 8 + 2 * 10 is the pointer write of block 10, the eleventh, and it carries 10 as one
    // big-endian register.
    EXPECT_EQ(DataOf(log[8 + 2 * 10]), (std::vector<uint8_t>{0, 10}));
    EXPECT_EQ(DataOf(log.back()), (std::vector<uint8_t>{uint8_t(9520 >> 8), uint8_t(9520 & 0xFF)}));
    // Blocks carry program bytes 0 to 703 in file order; 704 to 723 are never sent.
    std::vector<uint8_t> sent;
    // The data frame of block b sits at 9 + 2b, right after its pointer write at 8 + 2b.
    for (int b = 0; b < 11; ++b) {
        const auto data = DataOf(log[std::size_t(9 + 2 * b)]);
        sent.insert(sent.end(), data.begin(), data.end());
    }
    EXPECT_EQ(sent, std::vector<uint8_t>(load.application->program.begin(), load.application->program.begin() + 704));

    // The drive kept them: read block 3 back through the block window (context 0).
    link.Drive().AdvanceClock(2000);
    const uint16_t block = 3;
    // Block 3 covers the sent bytes 192 to 255 (3 × 64), which the read of 32 registers leaves in
    // Link().dataArea.
    ASSERT_EQ(WriteObject(1, drive::kRegProgramBlockPointer, 1, &block), 0);
    ASSERT_EQ(ReadObject(1, drive::kRegProgramBlockData, 32), 0);
    EXPECT_TRUE(std::equal(sent.begin() + 192, sent.begin() + 256, Link().dataArea.begin()));
    // The drive's register holds the full record value, not only one of its two halves.
    EXPECT_EQ(link.Drive().Register32(0x2204), 65538u);
}

TEST(AtomicDownload, EmptyApplicationStillSendsTheProgram) {
    LinkOnDrive link;
    const AtomicLoad load = ParseAtobj(AtomicFile({}));
    ASSERT_TRUE(load.application);
    link.ClearLog();
    link.Drive().UseManualClock();
    const AtomicDownloadResult r =
        DownloadAtomicApplication(1, *load.application, {}, [&](int ms) { link.Drive().AdvanceClock(ms); });
    ASSERT_TRUE(r.ok) << r.message.text;
    // With no records the count is 28: the two leading writes, 0x2300, 0x5980 and 0x5981, the
    // eleven pointer and data pairs, and the closing write.
    EXPECT_EQ(link.Requests().size(), 2u + 1 + 2 + 22 + 1);
}

TEST(AtomicDownload, FailureOrCancelNeitherStoresNorRestarts) {
    const AtomicLoad load = ParseAtobj(AtomicFile({{0, 0x1010, 1}, {0, 0x1011, 2}, {0, 0x1012, 3}}));
    ASSERT_TRUE(load.application);
    // Tells whether any request went to reg, which shows that a later step never ran.
    auto heard = [](LinkOnDrive& link, uint16_t reg) {
        for (const Request& q : link.Requests())
            if (std::get<1>(q) == reg) return true;
        return false;
    };
    {
        // A record the drive refuses fails the download there.
        LinkOnDrive link;
        link.ClearLog();
        // 0x1011 is the second record, so recordsWritten stops at 1, and the third record, the
        // store and the command are never sent.
        link.FailRegister(0x1011);
        const AtomicDownloadResult r = DownloadAtomicApplication(1, *load.application, {}, [](int) {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.recordsWritten, 1);
        EXPECT_EQ(r.message.text, "Unable to write object 0x1011! The atomic application was not sent.");
        EXPECT_FALSE(heard(link, 0x1012));
        EXPECT_FALSE(heard(link, drive::kRegStoreCommand));
        EXPECT_FALSE(heard(link, drive::kRegCommand));
    }
    {
        // A failing program block: stored already, never restarted.
        LinkOnDrive link;
        link.ClearLog();
        // The records are stored before the first block is written, so stored is true even though
        // no block counts as written.
        link.FailRegister(drive::kRegProgramBlockData);
        link.Drive().UseManualClock();
        const AtomicDownloadResult r =
            DownloadAtomicApplication(1, *load.application, {}, [&](int ms) { link.Drive().AdvanceClock(ms); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.stored);
        EXPECT_EQ(r.blocksWritten, 0);
        EXPECT_FALSE(heard(link, drive::kRegCommand));
    }
    // Any failure after the store says that the objects were stored and the program
    // was not, and that the download must be repeated; never that nothing was sent.
    for (uint16_t reg : {drive::kRegProgramCounter, drive::kRegProgramContext,
                         drive::kRegProgramBlockData}) {
        SCOPED_TRACE(reg);
        LinkOnDrive link;
        link.ClearLog();
        link.FailRegister(reg);
        link.Drive().UseManualClock();
        const AtomicDownloadResult r =
            DownloadAtomicApplication(1, *load.application, {}, [&](int ms) { link.Drive().AdvanceClock(ms); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.stored);
        // The objects are already stored here, so the text must not claim that nothing was sent.
        EXPECT_EQ(r.message.text.find("was not sent"), std::string::npos) << r.message.text;
        EXPECT_NE(r.message.text.find("written and stored in the drive, but its program was not: repeat the download"),
                  std::string::npos)
            << r.message.text;
        EXPECT_FALSE(heard(link, drive::kRegCommand));
    }
    {
        // A drive that refuses the reset has not restarted: said so, never a success.
        LinkOnDrive link;
        link.ClearLog();
        // Every block is written, and only the closing command is refused, so ok and restarted are
        // both false.
        link.FailRegister(drive::kRegCommand);
        link.Drive().UseManualClock();
        const AtomicDownloadResult r =
            DownloadAtomicApplication(1, *load.application, {}, [&](int ms) { link.Drive().AdvanceClock(ms); });
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.restarted);
        EXPECT_EQ(r.blocksWritten, drive::kAtomicProgramBlocks);
        EXPECT_NE(r.message.text.find("The drive refused the reset"), std::string::npos) << r.message.text;
    }
    {
        // Cancelled at the second record.
        LinkOnDrive link;
        link.ClearLog();
        int steps = 0;
        // The third progress call returns false. By then the two leading writes and the first
        // record have gone out, which makes the three requests checked below.
        OperationProgress cancel{[&](int, int, const std::string&) { return ++steps < 3; }};
        const AtomicDownloadResult r = DownloadAtomicApplication(1, *load.application, cancel, [](int) {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.end, OperationEnd::Cancelled);
        EXPECT_EQ(r.recordsWritten, 1);
        EXPECT_EQ(link.Requests().size(), 3u);
        EXPECT_FALSE(heard(link, drive::kRegStoreCommand));
    }
    {
        // A drive that went silent: the lost-link text, at once.
        LinkOnDrive link;
        link.ClearLog();
        // The drive gives no reply at kRegProgramMaster, so the download stops with no record
        // written and never reaches kRegMasterRegister.
        link.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegProgramMaster));
        const AtomicDownloadResult r = DownloadAtomicApplication(1, *load.application, {}, [](int) {});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.recordsWritten, 0);
        EXPECT_FALSE(heard(link, drive::kRegMasterRegister));
    }
}

}  // namespace
