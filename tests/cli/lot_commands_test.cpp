/*
 * Covers tqrctl's lot commands. A lot state is written with SaveLotState, then lot show prints it
 * and lot print renders its preview lines into a PDF. State files of the right length with
 * out-of-range contents, and files of the wrong length, are both refused with status 1. TextToPdf
 * is also driven directly with long lines to check page splitting. ExpectConsistentXref checks
 * every generated PDF by following its cross-reference table back to each object's header.
 */
#include <gtest/gtest.h>

#include <regex>

#include "factory/Lots.h"
#include "factory/TextPdf.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

namespace {

// Every cross-reference entry of a PDF points at the start of its object.
void ExpectConsistentXref(const std::string& pdf) {
    ASSERT_EQ(pdf.rfind("%PDF-1.4", 0), 0u);
    // rfind takes the last startxref. The number after its 10 characters is the byte offset where
    // the xref table must begin.
    const auto start = pdf.rfind("startxref\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t xref = std::stoul(pdf.substr(start + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    std::istringstream table(pdf.substr(xref + 5));
    // The subsection header gives the first object number and the entry count. Entry 0 is read and
    // skipped, and entry N must point at the text "N 0 obj".
    int first = 0, count = 0;
    table >> first >> count;
    ASSERT_GT(count, 4);
    std::string offset, generation, kind;
    table >> offset >> generation >> kind;  // the free entry
    for (int object = 1; object < count; ++object) {
        table >> offset >> generation >> kind;
        const std::string head = std::to_string(object) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(std::stoul(offset), head.size(), head), 0) << "object " << object;
    }
}

TEST(LotCommands, ShowAndPrintTheLotOfAStation) {
    TestFolder folder("lot-cli");
    LotState s;
    s.remaining = 1;
    s.next = 3;
    s.lotCode = "C4A1010203007";
    s.lotName = "24030500";
    s.serials[0] = "SN00000000000001";
    s.serials[1] = "SN0000000000(02)";
    std::vector<std::string> preview = {" ", " ", "Lot Name: 24030500  Lot Systems #: 3", " ", " ",
                                        "1 : SN00000000000001 : Customized : C4A1010203007 : f.ebi",
                                        "2 : SN0000000000(02) : Customized : C4A1010203007 : f.ebi"};
    std::string error;
    // SaveLotState writes LotTQRMOD.cfg into the folder, which is the file the commands below
    // read.
    ASSERT_TRUE(SaveLotState({folder.Dir().string()}, s, preview, error)) << error;
    const std::string state = folder.Path("LotTQRMOD.cfg");

    const auto show = RunTqrctl({"lot", "show", "--state", state});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out,
              "Lot Name: 24030500\nLot Customization Code: C4A1010203007\nLot Remaining Systems #: 1\n"
              "Systems customized: 2\n1 : SN00000000000001\n2 : SN0000000000(02)\n");

    const auto print = RunTqrctl({"lot", "print", "--state", state, "--pdf", folder.Path("lot.pdf")});
    EXPECT_EQ(print.status, 0) << print.err;
    const std::string pdf = ReadFileText(folder.Path("lot.pdf"));
    ExpectConsistentXref(pdf);
    EXPECT_NE(pdf.find("(2 : SN0000000000\\(02\\) : Customized : C4A1010203007 : f.ebi) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("/Title (Stampa Certificazione Lotti)"), std::string::npos);

    // A damaged state file is refused, not shown as a lot.
    { std::ofstream(state, std::ios::binary) << std::string(8248, '\xff'); }
    const auto damaged = RunTqrctl({"lot", "show", "--state", state});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("out of range"), std::string::npos) << damaged.err;
    // So is a cut one, naming the file.
    { std::ofstream(state, std::ios::binary) << std::string(8, '\0'); }
    const auto cut = RunTqrctl({"lot", "show", "--state", state});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find(state + ": the file is 8 bytes long instead of 8248"), std::string::npos) << cut.err;
}

TEST(LotCommands, LongCertificatesGoOnSeveralPages) {
    std::vector<std::string> lines;
    // Each line is about 160 characters and ends in a UTF-8 è, so it wraps into two printed lines.
    for (int i = 1; i <= 256; ++i) lines.push_back(std::to_string(i) + " : " + std::string(150, 'x') + "\xc3\xa8");
    const std::string pdf = TextToPdf(lines, "t");
    ExpectConsistentXref(pdf);
    // 256 lines wrapped in two make 512 printed lines, 61 a page.
    EXPECT_NE(pdf.find("/Count 9 "), std::string::npos);
    EXPECT_NE(pdf.find("xx\xe8) Tj"), std::string::npos);  // Latin-1 in the font's encoding
}

}  // namespace
