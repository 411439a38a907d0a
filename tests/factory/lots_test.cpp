/*
 * Covers the lot state record of 8248 bytes: its field offsets, its round trip, and the refusal of
 * damaged or wrongly sized files. It also covers the lot names of a day and their reservation as
 * empty files in the lots folder, including processes racing for them. The station's state file
 * and preview are stored as a pair, and LoadLotState finds a lot only when both are present. Last
 * comes the delivery file listing a lot's counted serials.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "factory/Lots.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace {

// Three serials are counted and next is 4, the slot after them; two systems remain.
LotState ThreeCounted() {
    LotState s;
    s.remaining = 2;
    s.next = 4;
    s.lotCode = "C4A1010203007";
    s.lotName = "24030501";
    s.serials[0] = "SN00000000000001";
    s.serials[1] = "SN00000000000002";
    s.serials[2] = "SN00000000000003";
    return s;
}

TEST(LotStateFile, FieldsSitAtTheirOffsetsAndComeBackWhole) {
    const LotState s = ThreeCounted();
    const auto bytes = EncodeLotState(s);
    // Layout: remaining at 0, next at 4, a 32-byte lot code at 8, then 256 serial slots of 32
    // bytes from 40. That puts the 16-byte lot name at 40 + 8192 = 8232, ending at 8248.
    ASSERT_EQ(bytes.size(), 8248u);
    // The low byte of each number comes first.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[4], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[8])), "C4A1010203007");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[40 + 32 * 2])), "SN00000000000003");
    // A 16-character serial still ends with a zero inside its 32-byte slot.
    EXPECT_EQ(bytes[40 + 32 * 2 + 16], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[8232])), "24030501");

    const auto back = DecodeLotState(bytes);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.state.remaining, 2);
    EXPECT_EQ(back.state.next, 4);
    EXPECT_EQ(back.state.lotCode, s.lotCode);
    EXPECT_EQ(back.state.lotName, s.lotName);
    EXPECT_EQ(back.state.serials, s.serials);
}

TEST(LotStateFile, ACorruptFileIsRefusedBeforeAnythingIsTaken) {
    struct Case {
        const char* what;
        int32_t remaining, next;
        bool unterminated;
        bool ok;
    } cases[] = {
        {"a lot of 256 just started", 256, 1, false, true},
        {"a completed lot never printed", 0, 257, false, true},
        {"negative remaining", -1, 1, false, false},
        {"remaining above 256", 257, 1, false, false},
        {"next 0", 3, 0, false, false},
        {"next beyond the list", 0, 258, false, false},
        {"more systems than the list holds", 200, 60, false, false},
        {"a serial without its ending zero", 1, 2, true, false},
    };
    for (const auto& c : cases) {
        LotState s;
        s.remaining = c.remaining;
        s.next = c.next;
        auto bytes = EncodeLotState(s);
        // Filling slot 0, bytes 40 to 71, with '7' leaves that serial with no ending zero.
        if (c.unterminated) std::fill(bytes.begin() + 40, bytes.begin() + 72, uint8_t('7'));
        EXPECT_EQ(DecodeLotState(bytes).ok, c.ok) << c.what;
    }
}

// A cut state file would load as a lot without its name and serials: every size but the
// record's own is refused, and the station's loader names the file.
TEST(LotStateFile, AFileOfAnyOtherSizeIsRefusedNamingIt) {
    LotState s;
    s.remaining = 2;
    s.next = 2;
    s.lotName = "26121300";
    s.lotCode = "C4A1010203007";
    s.serials[0] = "SYS0000000000001";
    const std::vector<uint8_t> whole = EncodeLotState(s);
    ASSERT_TRUE(DecodeLotState(whole).ok);
    TestFolder dir("lot-state-size");
    const LotFiles files{dir.Path("station")};
    std::string error;
    ASSERT_TRUE(SaveLotState(files, s, {"preview"}, error)) << error;
    // Each size is refused both in memory, with its byte count in the error, and as the file on
    // disk, with the file's path in the error.
    for (std::size_t size : {std::size_t(0), std::size_t(8), std::size_t(72), kLotStateFileSize - 1}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
        const LotStateDecode decoded = DecodeLotState(cut);
        EXPECT_FALSE(decoded.ok);
        EXPECT_NE(decoded.error.find(std::to_string(size) + " bytes long instead of 8248"), std::string::npos)
            << decoded.error;
        std::filesystem::resize_file(files.StatePath(), size);
        const LotLoad load = LoadLotState(files);
        EXPECT_EQ(load.status, LotLoadStatus::Refused);
        EXPECT_NE(load.error.find(files.StatePath()), std::string::npos) << load.error;
    }
    // A file one byte too long is refused as well.
    std::filesystem::resize_file(files.StatePath(), kLotStateFileSize + 1);
    const LotLoad longer = LoadLotState(files);
    EXPECT_EQ(longer.status, LotLoadStatus::Refused);
    EXPECT_NE(longer.error.find(files.StatePath()), std::string::npos) << longer.error;
}

TEST(LotNames, DatePairsAndSequence) {
    // The name is two-digit year, month and day, then a two-digit sequence of the day.
    EXPECT_EQ(LotName({2024, 3, 5}, 0), "24030500");
    EXPECT_EQ(LotName({2024, 12, 31}, 1), "24123101");
}

TEST(CreateLot, TakesTheFirstFreeNameOfTheDayAndReservesIt) {
    TestFolder folder("lots-create");
    std::string name, error;
    // A missing lots folder is reported as such, and no name is taken.
    EXPECT_EQ(CreateLot(folder.Path("missing"), {2024, 12, 31}, name, error), CreateLotResult::NoFolder);

    { std::ofstream(folder.Path("24123100.txt")); }
    // 24123100 is already taken by its file, so the first free name is sequence 01. It is reserved
    // by creating its file empty, which makes the next call get 02.
    ASSERT_EQ(CreateLot(folder.Dir().string(), {2024, 12, 31}, name, error), CreateLotResult::Created) << error;
    EXPECT_EQ(name, "24123101");
    EXPECT_TRUE(std::filesystem::exists(folder.Path("24123101.txt")));
    EXPECT_EQ(std::filesystem::file_size(folder.Path("24123101.txt")), 0u);
    ASSERT_EQ(CreateLot(folder.Dir().string(), {2024, 12, 31}, name, error), CreateLotResult::Created);
    EXPECT_EQ(name, "24123102");
}

TEST(CreateLot, StationsRacingForNamesNeverShareOne) {
    TestFolder folder("lots-race");
    constexpr int kStations = 6, kLotsEach = 8;
    // Each station writes the names it got into a file of its own.
    ASSERT_TRUE(RunInChildProcesses(kStations, [&](int station) {
        std::ofstream out(folder.Path("station" + std::to_string(station)));
        for (int i = 0; i < kLotsEach; ++i) {
            std::string name, error;
            if (CreateLot(folder.Dir().string(), {2025, 1, 2}, name, error) != CreateLotResult::Created) return false;
            out << name << "\n";
        }
        return bool(out.flush());
    }));
    std::set<std::string> names;
    int total = 0;
    for (int station = 0; station < kStations; ++station) {
        std::ifstream in(folder.Path("station" + std::to_string(station)));
        for (std::string name; std::getline(in, name); ++total) names.insert(name);
    }
    EXPECT_EQ(total, kStations * kLotsEach);
    EXPECT_EQ(names.size(), std::size_t(total));
    EXPECT_EQ(*names.begin(), "25010200");
}

TEST(LotFilesOnStation, SavedLotComesBackAndOnlyAPairIsALot) {
    TestFolder folder("lots-station");
    const LotFiles files{folder.Dir().string()};
    // An empty station folder holds no lot.
    EXPECT_EQ(LoadLotState(files).status, LotLoadStatus::None);

    const std::vector<std::string> preview = {" ", " ", "Lot Name: 24030501  Lot Systems #: 5", " ", " ",
                                              "1 : SN00000000000001 : Customized : C4A1010203007 : x.ebi"};
    std::string error;
    ASSERT_TRUE(SaveLotState(files, ThreeCounted(), preview, error)) << error;
    const auto load = LoadLotState(files);
    ASSERT_EQ(load.status, LotLoadStatus::Loaded) << load.error;
    EXPECT_EQ(load.preview, preview);
    EXPECT_EQ(load.state.remaining, 2);
    EXPECT_EQ(load.state.next, 4);
    EXPECT_EQ(load.state.serials[2], "SN00000000000003");

    // A state file someone damaged is refused with a reason, not taken as a lot.
    {
        std::fstream f(files.StatePath(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4);
        // Byte 4 is next's low byte; zeroing it makes next 0, which is out of range.
        f.put(char(0));
    }
    const auto damaged = LoadLotState(files);
    EXPECT_EQ(damaged.status, LotLoadStatus::Refused);
    EXPECT_NE(damaged.error.find("LotTQRMOD.cfg"), std::string::npos) << damaged.error;

    std::filesystem::remove(files.PreviewPath());
    // With the preview gone the lot no longer loads, even though the damaged state file is still
    // there.
    EXPECT_EQ(LoadLotState(files).status, LotLoadStatus::None);
    DeleteLotState(files);
    EXPECT_FALSE(std::filesystem::exists(files.StatePath()));
}

TEST(LotDeliveryFile, ListsTheCountedSerialsInOrder) {
    TestFolder folder("lots-delivery");
    LotState s = ThreeCounted();
    s.remaining = 0;
    std::string error;
    { std::ofstream(folder.Path("24030501.txt")); }
    // Only the counted serials, next - 1 = 3 of them, are written, each ending in CRLF, into the
    // lot's name file.
    ASSERT_TRUE(WriteLotDeliveryFile(folder.Dir().string(), s, error)) << error;
    EXPECT_EQ(ReadFileText(folder.Path("24030501.txt")),
              "SN00000000000001\r\nSN00000000000002\r\nSN00000000000003\r\n");
    EXPECT_FALSE(WriteLotDeliveryFile(folder.Path("gone"), s, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
