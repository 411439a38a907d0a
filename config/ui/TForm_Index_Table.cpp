/*
 * Draws a fixed table into a pixmap and shows it in a dialog. The table gives the role that each
 * digital input, B0_In0 to B0_In7, takes under each of the four indexing modalities. The picture
 * is painted once, in the constructor, and the dialog keeps no other state.
 */
#include "config/ui/TForm_Index_Table.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "common/ui/DialogFlags.h"
#include "common/ui/WindowPlaces.h"
namespace {

// One row per input, B0_In0 first. The four columns follow kModalities, so kInputRoles[3][3] is
// B0_In3 under Strobe.
constexpr const char* kInputRoles[8][4] = {
    {"encoder phase A (optional)", "command 0 (optional)", "address bit 0", "not used"},
    {"encoder phase B (optional)", "command 1 (optional)", "address bit 1", "not used"},
    {"limit switch input (optional)", "command 2 (optional)", "limit switch input (optional)", "not used"},
    {"start input", "command 3 (optional)", "start input", "execute the next command on a rising edge"},
    {"address bit 0", "command 4 (optional)", "not used", "not used"},
    {"address bit 1", "command 5 (optional)", "not used", "not used"},
    {"address bit 2", "command 6 (optional)", "not used", "not used"},
    {"address bit 3", "command 7 (optional)", "not used", "not used"},
};
constexpr const char* kModalities[4] = {"Standard", "Simple", "Basic", "Strobe"};

}  // namespace

QPixmap IndexingModalitiesPicture() {
    QPixmap picture(kIndexTableWidth, kIndexTableHeight);
    picture.fill(Qt::white);
    QPainter p(&picture);
    QFont font("DejaVu Sans");
    font.setPixelSize(10);
    p.setFont(font);
    const int titleH = 25, rowH = 22;
    // The widths add up to 674, one pixel under kIndexTableWidth. In height, a title band of 25
    // and nine rows of 22 fill 223 of the 249 pixels.
    const int widths[5] = {56, 166, 124, 166, 162};  // input, Standard, Simple, Basic, Strobe
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(13);
    p.setFont(bold);
    p.drawText(QRect(0, 0, kIndexTableWidth, titleH), Qt::AlignCenter, "Indexing Modalities");
    p.setFont(font);
    auto cell = [&](int col, int row, const QString& text, bool header) {
        int x = 0;
        // A cell's left edge is the sum of the widths before it: column 2 starts at 56 + 166 =
        // 222.
        for (int c = 0; c < col; ++c) x += widths[c];
        const int w = widths[col];
        const QRect r(x, titleH + row * rowH, w, rowH);
        if (header) p.fillRect(r, QColor(0xDD, 0xE6, 0xF0));
        p.setPen(Qt::black);
        p.drawRect(r);
        QFont f = font;
        f.setBold(header);
        int flags = Qt::AlignVCenter | (header ? Qt::AlignHCenter : Qt::AlignLeft);
        // A text longer than its cell takes two lines in a slightly smaller font.
        if (QFontMetrics(f).horizontalAdvance(text) > w - 8) {
            f.setPixelSize(9);
            flags |= Qt::TextWordWrap;
        }
        p.setFont(f);
        // Both sides are inset by 4 pixels, which is the 8 that the width test above subtracts.
        p.drawText(r.adjusted(4, 0, -4, 0), flags, text);
    };
    cell(0, 0, "Input", true);
    for (int m = 0; m < 4; ++m) cell(m + 1, 0, kModalities[m], true);
    // Row 0 holds the headings, so input n is drawn in row n + 1.
    for (int in = 0; in < 8; ++in) {
        cell(0, in + 1, QString("B0_In%1").arg(in), true);
        for (int m = 0; m < 4; ++m) cell(m + 1, in + 1, kInputRoles[in][m], false);
    }
    return picture;
}

TForm_Index_Table::TForm_Index_Table(QWidget* parent) : QDialog(parent, kDialogFlags) {
    setObjectName("TForm_Index_Table");
    // An empty caption makes window managers show the program's name instead.
    setWindowTitle("Indexing Modalities");
    Image1 = new QLabel;
    Image1->setObjectName("Image1");
    Image1->setPixmap(IndexingModalitiesPicture());
    auto* v = new QVBoxLayout(ScrollBody(this));
    v->setContentsMargins(4, 4, 4, 4);
    v->addWidget(Image1);
    // Opens at the size the layout asks for to hold the picture and its margins.
    resize(sizeHint());
}
