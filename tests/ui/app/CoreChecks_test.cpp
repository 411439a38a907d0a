// The application's core checks: version comparison, SHA-256 and the access codes.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/AccessCodes.h"

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include "common/Sha256.h"
#include "common/ToolVersion.h"

namespace {

// SplitVersion treats the last dot-separated part as the build and the rest as the release, so
// four parts give a three-part release; a single part stays whole as the release. ToolVersion must
// equal the release part of the full version.
TEST(ToolVersionTest, ReleaseDropsTheLastPart) {
    EXPECT_EQ(SplitVersion("1.5.3.27").release, "1.5.3");
    EXPECT_EQ(SplitVersion("1.5.3.27").build, "27");
    EXPECT_EQ(SplitVersion("7").release, "7");
    EXPECT_EQ(ToolVersion(), SplitVersion(FullToolVersion()).release);
}

// The cases show the comparison is numeric per part: 1.10.0 beats 1.9.0 even though '1' sorts
// before '9' as text. An extra nonzero part counts as newer, a trailing zero part does not, and
// text after the numbers is ignored. Unreadable or empty published text is never newer.
TEST(ToolVersionTest, PublishedVersionIsComparedPartByPartAsNumbers) {
    struct Case {
        const char* published;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.6.0", "1.5.3", true},   {"1.5.3", "1.5.3", false}, {"1.10.0", "1.9.0", true},
        {"1.9.0", "1.10.0", false}, {"2.0", "1.9.9", true},    {"1.5.3.1", "1.5.3", true},
        {"1.5", "1.5.0", false},    {"???", "1.5.3", false},   {"1.6.0 (beta)", "1.5.3", true},
        {"", "0.1", false},
    };
    // Streaming both strings into the failure message names the case that failed, since all cases
    // share one loop.
    for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.published, c.current), c.newer) << c.published << " vs " << c.current;
}

// PublishedVersionLine returns an optional. It keeps only the first line, with its CR and LF
// removed, and cuts it to 39 characters, so 50 nines come back as 39. Empty input gives no value
// at all.
TEST(ToolVersionTest, PublishedLineIsTheFirstLineCutTo39Characters) {
    EXPECT_EQ(PublishedVersionLine("1.6.0\r\nnotes\n"), "1.6.0");
    EXPECT_EQ(PublishedVersionLine(std::string(50, '9'))->size(), 39u);
    EXPECT_FALSE(PublishedVersionLine(""));
}

// The inputs cover the empty message, a 3-byte message and a 56-byte one, where 56 + 1 pad byte +
// 8 length bytes = 65 spills padding into a second 64-byte block. The last input is 1,000,000
// bytes: 15625 full blocks plus a padding block.
TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A default table holds only the built-in codes. Each built-in code opens exactly one window. Near
// misses give None: an empty string, a neighbouring number, a leading space, an extra digit, or a
// diagnostics password. Diagnostics passwords are compared exactly, so case and trailing spaces
// matter, and a window code is not a password.
TEST(AccessCodesTest, BuiltInCodesOpenTheirWindowsAndNothingElse) {
    const AccessCodeTable codes;
    EXPECT_EQ(CheckCustomCode(codes, "2736"), CustomWindow::ProgramCells);
    EXPECT_EQ(CheckCustomCode(codes, "46"), CustomWindow::ProgramBlock);
    EXPECT_EQ(CheckCustomCode(codes, "625"), CustomWindow::Capping);
    for (const char* other : {"", "2737", " 46", "6250", "WARDENPOINT"})
        EXPECT_EQ(CheckCustomCode(codes, other), CustomWindow::None) << other;
    EXPECT_EQ(CheckDiagnosticsPassword(codes, "wardenpoint"), DiagnosticsMode::Full);
    EXPECT_EQ(CheckDiagnosticsPassword(codes, "Krom"), DiagnosticsMode::Restricted);
    EXPECT_EQ(CheckDiagnosticsPassword(codes, "KROM "), DiagnosticsMode::None);
    EXPECT_EQ(CheckDiagnosticsPassword(codes, "2736"), DiagnosticsMode::None);
}

// The built-in codes are Argon2id texts with the limits of a code set by the user (a
// guess costs as much whichever it is), compiled in: building the table hashes nothing.
TEST(AccessCodesTest, BuiltInEntriesAreArgon2idMadeOnce) {
    const AccessCodeTable codes;
    // crypto_pwhash_str_needs_rehash returns 0 only when the stored string already uses these ops
    // and mem limits. That proves each built-in entry costs a guesser the same as a user-set code.
    const PwhashLimits user = InteractivePwhashLimits();
    // libsodium must be initialised before any of its pwhash calls.
    ASSERT_GE(sodium_init(), 0);
    for (int i = 0; i < kAccessCodeCount; ++i) {
        const AccessCodeEntry& e = codes.Entry(AccessCode(i));
        SCOPED_TRACE(AccessCodeName(AccessCode(i)));
        EXPECT_FALSE(e.Legacy());
        // salt and hash belong to the earlier SHA-256 form, so an Argon2id entry leaves both
        // empty.
        EXPECT_TRUE(e.salt.empty() && e.hash.empty());
        // rfind with position 0 can only match at the start, so this is a prefix test.
        EXPECT_EQ(e.pwhash.rfind("$argon2id$", 0), 0u) << e.pwhash;
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(e.pwhash.c_str(), user.ops, user.mem), 0) << e.pwhash;
    }
    // 1000 constructions within 200 ms allows 0.2 ms per table, leaving no room to compute a hash
    // at interactive limits.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(AccessCodeTable().Entry(AccessCode::Capping).Legacy());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // A built-in entry is already Argon2id: typing it rewrites nothing.
    AccessCodeTable typed;
    // UpgradeOnMatch returns false when it has nothing to rewrite, here because the entry is
    // already Argon2id.
    EXPECT_FALSE(typed.UpgradeOnMatch(AccessCode::Capping, "625", MinimumPwhashLimits()));
}

// The fixture creates the folder before each test and deletes it with everything in it afterwards,
// so every test starts with no files.
class AccessCodeFiles : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tqr-access-codes-test";
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Binary mode keeps line ends exactly as given. The temporary stream is flushed and closed at
    // the end of the statement, before the path is returned.
    std::string Write(const char* name, const std::string& text) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

TEST_F(AccessCodeFiles, ChangedCodesAreStoredAsSaltedHashesOnly) {
    AccessCodeTable codes;
    codes.SetCode(AccessCode::Capping, "9911", MinimumPwhashLimits());
    const std::string path = (dir / "TQR_CODES.CFG").string();
    ASSERT_TRUE(SaveAccessCodes(codes, path));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Neither the new code nor any built-in code may appear in the saved text.
    EXPECT_EQ(text.find("9911"), std::string::npos);
    EXPECT_EQ(text.find("2736"), std::string::npos);

    const AccessCodeTable loaded = LoadAccessCodes(path);
    EXPECT_EQ(CheckCustomCode(loaded, "9911"), CustomWindow::Capping);
    EXPECT_EQ(CheckCustomCode(loaded, "625"), CustomWindow::None);
    EXPECT_EQ(CheckCustomCode(loaded, "2736"), CustomWindow::ProgramCells);
    // Stored with the slow hash, and the same code under another salt gives another hash.
    EXPECT_EQ(loaded.Entry(AccessCode::Capping).pwhash.rfind("$argon2id$", 0), 0u);
    // SetCode draws a fresh salt each time, so the same code hashed twice yields different
    // strings.
    AccessCodeTable again;
    again.SetCode(AccessCode::Capping, "9911", MinimumPwhashLimits());
    EXPECT_NE(again.Entry(AccessCode::Capping).pwhash, loaded.Entry(AccessCode::Capping).pwhash);
}

// Entries of the earlier form (salted SHA-256) still open their window; once typed, the
// entry is rewritten as Argon2id and the other entries stay as they were. Built-in
// codes are not written to the file.
TEST_F(AccessCodeFiles, EarlierEntriesWorkAndBecomeArgon2id) {
    // The earlier format is one line per entry: name, salt as 32 hex digits (16 bytes), then the
    // SHA-256 hash of salt and code.
    const std::string salt = "00112233445566778899aabbccddeeff";
    const std::string earlier = "capping " + salt + " " + HashAccessCode(salt, "9911") + "\nprogram-block " + salt +
                                " " + HashAccessCode(salt, "77") + "\n";
    const std::string path = Write("codes", earlier);
    EXPECT_EQ(CheckCustomCode(LoadAccessCodes(path), "9911"), CustomWindow::Capping);
    EXPECT_EQ(CheckCustomCode(LoadAccessCodes(path), "625"), CustomWindow::None);

    // A wrong code, or a built-in one, changes nothing.
    ASSERT_TRUE(UpgradeStoredCode(AccessCode::Capping, "9912", path, MinimumPwhashLimits()));
    ASSERT_TRUE(UpgradeStoredCode(AccessCode::ProgramCells, "2736", path, MinimumPwhashLimits()));
    std::ifstream before(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>()), earlier);

    ASSERT_TRUE(UpgradeStoredCode(AccessCode::Capping, "9911", path, MinimumPwhashLimits()));
    const AccessCodeTable upgraded = LoadAccessCodes(path);
    EXPECT_FALSE(upgraded.Entry(AccessCode::Capping).Legacy());
    EXPECT_EQ(CheckCustomCode(upgraded, "9911"), CustomWindow::Capping);
    EXPECT_EQ(CheckCustomCode(upgraded, "77"), CustomWindow::ProgramBlock);
    EXPECT_TRUE(upgraded.Entry(AccessCode::ProgramBlock).Legacy());
    EXPECT_EQ(CheckCustomCode(upgraded, "2736"), CustomWindow::ProgramCells);
    EXPECT_EQ(CheckCustomCode(upgraded, "625"), CustomWindow::None);
}

// Each bad line is skipped and its window keeps its built-in code: a non-hex salt, a salt too
// short with a non-hash, a comment line, and an Argon2id string whose memory field is not a
// number. A missing file yields the full built-in table.
TEST_F(AccessCodeFiles, MalformedLinesKeepTheBuiltInCode) {
    const std::string path = Write("codes",
                                   "capping zz 1234\nprogram-cells 00 abc\n# comment\n"
                                   "program-block $argon2id$v=19$m=zz,t=2,p=1$c2FsdA$aGFzaA\n");
    const AccessCodeTable loaded = LoadAccessCodes(path);
    EXPECT_EQ(CheckCustomCode(loaded, "625"), CustomWindow::Capping);
    EXPECT_EQ(CheckCustomCode(loaded, "2736"), CustomWindow::ProgramCells);
    EXPECT_EQ(CheckCustomCode(loaded, "46"), CustomWindow::ProgramBlock);
    EXPECT_EQ(CheckCustomCode(LoadAccessCodes((dir / "missing").string()), "46"), CustomWindow::ProgramBlock);
}

// The codes file and the password file go through the bounded reader: a FIFO or a
// device in their place neither hangs the window nor fills the memory.
TEST_F(AccessCodeFiles, FilesThatAreNotSmallRegularFilesAreRefusedAtOnce) {
    // A well-formed file loads first, so later refusals come from the kind of file and not from
    // its content.
    AccessCodeTable changed;
    ASSERT_TRUE(changed.SetCode(AccessCode::Capping, "9911", MinimumPwhashLimits()));
    const std::string codes = Write("codes", FormatAccessCodes(changed));
    EXPECT_EQ(CheckCustomCode(LoadAccessCodes(codes), "9911"), CustomWindow::Capping);
    const std::string fifo = (dir / "fifo").string();
    // Reading a FIFO that has no writer would block, so the loader must refuse it without opening
    // it for a read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (dir / "zero").string();
    // /dev/zero never ends; reached through a symlink it checks that the link target is what gets
    // judged.
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string huge = Write("huge", FormatAccessCodes(changed));
    // 1 << 30 makes the file 1 GiB with valid entries at its start. It is refused by size alone.
    std::filesystem::resize_file(huge, std::uintmax_t(1) << 30);  // sparse
    const AccessCodeTable builtIn;
    for (const std::string& path : {fifo, zero, huge}) {
        SCOPED_TRACE(path);
        const AccessCodeTable loaded = LoadAccessCodes(path);
        EXPECT_EQ(loaded.Entry(AccessCode::Capping).pwhash, builtIn.Entry(AccessCode::Capping).pwhash);
        // The same three paths must also fail as a password file.
        EXPECT_FALSE(PasswordFileGrantsFullDiagnostics(builtIn, path));
    }
}

// A grant needs a complete line equal to the password with a line end after it. CRLF line ends are
// accepted, and the matching line may sit between other lines. Different case, a trailing space, a
// missing final newline, or a longer line merely ending with the password all fail.
TEST_F(AccessCodeFiles, PasswordFileGrantsFullDiagnosticsOnlyForAWholeLine) {
    const AccessCodeTable codes;
    struct Case {
        std::string text;
        bool granted;
    } cases[] = {
        {"harborlight\n", true},
        {"first line\r\nharborlight\r\nlast\n", true},
        {"harborlight", false},  // no line end
        {"HARBORLIGHT\n", false},
        {"harborlight \n", false},
        {std::string(98, 'x') + "harborlight\n", false},  // the tail of a longer line
    };
    // Each case overwrites the same file name before it is checked.
    for (const auto& c : cases)
        EXPECT_EQ(PasswordFileGrantsFullDiagnostics(codes, Write("TQR_PWD.PWD", c.text)), c.granted) << c.text;
    // A missing file grants nothing.
    EXPECT_FALSE(PasswordFileGrantsFullDiagnostics(codes, (dir / "none").string()));
}

}  // namespace
