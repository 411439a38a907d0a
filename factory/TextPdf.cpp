/*
 * Turns lines of text into a small PDF. Lines are converted to Latin-1, wrapped at 82 characters
 * and grouped 61 to a page, with one content stream per page. The objects are then appended in
 * order while their byte offsets are collected for the cross-reference table.
 */
#include "factory/TextPdf.h"

#include <cstdio>
#include <cstring>

#include "common/Platform.h"

namespace {

constexpr int kPageWidth = 595;  // A4 in points
constexpr int kPageHeight = 842;
constexpr int kMargin = 50;
constexpr int kFontSize = 10;
constexpr int kLeading = 12;
// (842 - 100) / 12 = 61 lines per page, rounded down.
constexpr int kLinesPerPage = (kPageHeight - 2 * kMargin) / kLeading;
// (595 - 100) * 10 / 60: 10-point Courier advances 6 points per character, so 82.5 rounds down to
// 82.
constexpr int kCharsPerLine = (kPageWidth - 2 * kMargin) * 10 / (6 * kFontSize);  // Courier is 0.6 em wide

// UTF-8 to Latin-1; anything else becomes '?'.
std::string ToLatin1(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            // A two-byte sequence carries 11 bits. C3 A9 gives (3 << 6) | 0x29 = 0xE9, which fits
            // Latin-1; any value from 0x100 up becomes '?'.
            const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
            out += code < 0x100 ? char(code) : '?';
        } else {
            while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
            out += '?';
        }
    }
    return out;
}

std::string PdfString(const std::string& latin1) {
    std::string out = "(";
    for (char c : latin1) {
        // Parentheses and backslash would end or escape the PDF string, so each gets a backslash.
        // Line breaks and tabs print as spaces.
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        out += c;
    }
    return out + ")";
}

std::vector<std::string> WrapLines(const std::vector<std::string>& lines) {
    std::vector<std::string> wrapped;
    for (const auto& line : lines) {
        std::string latin1 = ToLatin1(line);
        // The do-while keeps an empty line as one empty entry, so blank lines keep their place on
        // the page.
        do {
            wrapped.push_back(latin1.substr(0, kCharsPerLine));
            latin1 = latin1.size() > std::size_t(kCharsPerLine) ? latin1.substr(kCharsPerLine) : std::string();
        } while (!latin1.empty());
    }
    if (wrapped.empty()) wrapped.emplace_back();
    return wrapped;
}

}  // namespace

std::string TextToPdf(const std::vector<std::string>& lines, const std::string& title) {
    const auto text = WrapLines(lines);
    // Rounds up: 130 lines give 3 pages of 61, 61 and 8 lines, hence 4 + 6 = 10 objects.
    const int pages = int((text.size() + kLinesPerPage - 1) / kLinesPerPage);

    // Objects: 1 catalog, 2 page tree, 3 font, 4 information, then a page and its
    // contents for every page.
    std::vector<std::string> objects(4 + 2 * pages);
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    // Page p is object 5 + 2p and its contents 6 + 2p, one above its vector slot because object
    // numbers start at 1.
    for (int p = 0; p < pages; ++p) kids += std::to_string(5 + 2 * p) + " 0 R ";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /Encoding /WinAnsiEncoding >>";
    objects[3] = "<< /Title " + PdfString(ToLatin1(title)) + " /Producer (tqrctl) >>";
    for (int p = 0; p < pages; ++p) {
        // The first baseline sits at 842 - 50 - 10 = 782 points. Each line's T* then moves down by
        // the 12-point leading set by TL.
        std::string stream = "BT /F1 " + std::to_string(kFontSize) + " Tf " + std::to_string(kLeading) + " TL " +
                             std::to_string(kMargin) + " " + std::to_string(kPageHeight - kMargin - kFontSize) + " Td\n";
        for (int l = p * kLinesPerPage; l < std::min<int>((p + 1) * kLinesPerPage, int(text.size())); ++l)
            stream += PdfString(text[l]) + " Tj T*\n";
        stream += "ET\n";
        objects[4 + 2 * p] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kPageWidth) + " " +
                             std::to_string(kPageHeight) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                             std::to_string(6 + 2 * p) + " 0 R >>";
        objects[5 + 2 * p] =
            "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream";
    }

    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // Each entry is exactly 20 bytes, with the offset in ten digits.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

bool PrintPdfFile(const std::string& path, const std::string& title, std::string& error) {
    return platform::PrintPdf(path, title, error);
}
