// TCAM_Editor: the table grid, its clipboard and text files, and the chart.
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QTableWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

#include "cam/CamFiles.h"
#include "cam/ui/TCAM_Editor.h"
#include "common/ui/Prompts.h"

namespace {

// Clipboard text past 4095 characters is dropped before the paste walk.
constexpr int kMaxPasteChars = 4095;
const FileDialogOptions kTextOpen{"Load Text File", {}, "Text Files (*.txt)", "txt", {}};
const FileDialogOptions kTextSave{"Save Text File", {}, "Text Files (*.txt)", "txt", {}};

}  // namespace

// Row i holds CAM degree i; column 1 is the value text. The grid must already hold an item in that
// cell, since QTableWidget::item gives null for a cell without one.
QString TCAM_Editor::CellText(int degree) const { return StringGrid1->item(degree, 1)->text(); }

void TCAM_Editor::SetCellText(int degree, const QString& text) { StringGrid1->item(degree, 1)->setText(text); }

// currentRow is -1 when there is no current cell; clamping to 0 makes the grid actions work on
// degree 0 then.
int TCAM_Editor::CurrentRow() const { return std::max(0, StringGrid1->currentRow()); }

// fillingGrid_ is true only while the cells are written here. Column 0 gets the degree number and
// column 1 the formatted table value.
void TCAM_Editor::TableToGrid() {
    fillingGrid_ = true;
    for (int i = 0; i < kCamTableSize; ++i) {
        StringGrid1->item(i, 0)->setText(QString::number(i));
        SetCellText(i, QString::fromStdString(FormatCamValue(cam.table[std::size_t(i)])));
    }
    fillingGrid_ = false;
    RefreshChart();
}

// A cell whose text ParseCamNumber rejects leaves its table entry as it was, so the table can
// differ from what the grid shows; the chart is redrawn either way.
void TCAM_Editor::GridToTable() {
    for (int i = 0; i < kCamTableSize; ++i)
        if (const auto v = ParseCamNumber(CellText(i).toStdString())) cam.table[std::size_t(i)] = *v;
    RefreshChart();
}

// The grid text is taken into the table when a key that ends an edit or moves the row (Return,
// Enter, Page Up/Down, Up, Down) is released, and when the mouse leaves the grid's viewport. Every
// event is still passed on, so none is consumed here.
bool TCAM_Editor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid1 && event->type() == QEvent::KeyRelease) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Up: case Qt::Key_Down: GridToTable(); break;
        default: break;
        }
    } else if (watched == StringGrid1->viewport() && event->type() == QEvent::Leave) {
        GridToTable();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- clipboard ------------------------------------------------------------------------------------

void TCAM_Editor::Copy1Click() { QApplication::clipboard()->setText(CellText(CurrentRow())); }

// Copies the current row's column-1 text, empties that cell, then redraws from the table.
void TCAM_Editor::Cut1Click() {
    QApplication::clipboard()->setText(CellText(CurrentRow()));
    fillingGrid_ = true;
    SetCellText(CurrentRow(), QString());
    fillingGrid_ = false;
    GridToTable();
}

void TCAM_Editor::Paste1Click() { PasteText(QApplication::clipboard()->text()); }

// Line breaks go back to the starting column one row down (a run of them once), a tab
// one column right while there is one (else the rest of the line is dropped), anything
// else is appended to the target cell, whose old text the first character replaces.
void TCAM_Editor::PasteText(const QString& clipboard) {
    const QString clip = clipboard.left(kMaxPasteChars);
    if (clip.isEmpty()) return;
    // At least column 1, so a paste never writes the degree numbers of column 0.
    const int startColumn = std::max(1, StringGrid1->currentColumn());
    int row = CurrentRow();
    int column = startColumn;
    const int columns = StringGrid1->columnCount();
    fillingGrid_ = true;
    // The start cell is emptied first, so appending to it equals replacing its text.
    StringGrid1->item(row, column)->setText(QString());
    bool fresh = false;         // the target cell has not had a character yet
    bool skipLine = false;      // a tab found no column: the rest of the line is ignored
    bool lastWasBreak = false;
    for (const QChar c : clip) {
        if (c == '\r' || c == '\n') {
            skipLine = false;
            if (lastWasBreak) continue;
            lastWasBreak = true;
            // At the last row a further break ends the paste; the rest of the clipboard is
            // dropped.
            if (row + 1 >= StringGrid1->rowCount()) break;
            ++row;
            column = startColumn;
            fresh = true;
            continue;
        }
        lastWasBreak = false;
        if (skipLine) continue;
        if (c == '\t') {
            if (column + 1 < columns) {
                ++column;
                fresh = true;
            } else {
                skipLine = true;
            }
            continue;
        }
        QTableWidgetItem* cell = StringGrid1->item(row, column);
        cell->setText(fresh ? QString(c) : cell->text() + c);
        fresh = false;
    }
    fillingGrid_ = false;
    GridToTable();
}

// Shifts the column-1 texts down one row from the current row and empties that row; the last row's
// text falls off the end. From row 10, row 359's text goes to 360, and so on down to row 10's text
// going to row 11.
void TCAM_Editor::Insert1Click() {
    const int row = CurrentRow();
    fillingGrid_ = true;
    for (int r = kCamTableSize - 1; r > row; --r) SetCellText(r, CellText(r - 1));
    SetCellText(row, QString());
    fillingGrid_ = false;
    GridToTable();
}

// Shifts the texts below the current row up one row and empties the last row; the current row's
// own text is lost.
void TCAM_Editor::Delete1Click() {
    const int row = CurrentRow();
    fillingGrid_ = true;
    for (int r = row; r < kCamTableSize - 1; ++r) SetCellText(r, CellText(r + 1));
    SetCellText(kCamTableSize - 1, QString());
    fillingGrid_ = false;
    GridToTable();
}

void TCAM_Editor::LoadTextFile1Click() {
    const QString path = Ui().OpenFileName(kTextOpen);
    if (path.isEmpty()) return;
    UserMessage error;
    const auto texts = LoadCamTextFile(path.toLocal8Bit().toStdString(), &error);
    if (!texts) {
        Ui().ShowMessage(QString::fromStdString(error.text), QString::fromStdString(error.title), error.icon);
        return;
    }
    fillingGrid_ = true;
    // Only rows from 0 up to the count of texts read are replaced; any later rows keep their text.
    for (std::size_t i = 0; i < texts->size(); ++i) SetCellText(int(i), QString::fromStdString((*texts)[i]));
    fillingGrid_ = false;
    GridToTable();
}

void TCAM_Editor::SaveTextFile1Click() {
    const QString path = Ui().SaveFileName(kTextSave);
    if (path.isEmpty()) return;
    std::vector<std::string> texts;
    // The column-1 texts are saved as they stand, including any that do not parse into the table.
    for (int i = 0; i < kCamTableSize; ++i) texts.push_back(CellText(i).toStdString());
    if (const auto refused = SaveCamTextFile(path.toLocal8Bit().toStdString(), texts))
        Ui().ShowMessage(QString::fromStdString(refused->text), QString::fromStdString(refused->title), refused->icon);
}

// ---- chart --------------------------------------------------------------------------------------------

void TCAM_Editor::BuildChart() {
    chart = new QChart;
    chart->setTitle("CAM Graph");
    chart->legend()->setAlignment(Qt::AlignBottom);
    camSeries = new QLineSeries;
    camSeries->setName("CAM");
    pointsSeries = new QScatterSeries;
    pointsSeries->setName("CAM Points");
    pointsSeries->setMarkerSize(9);
    pointsSeries->setPointLabelsVisible(true);
    // Each point's label shows its y value, the motor degree.
    pointsSeries->setPointLabelsFormat("@yPoint");
    pointsSeries->setPointLabelsClipping(false);
    chart->addSeries(camSeries);
    chart->addSeries(pointsSeries);
    bottomAxis = new QValueAxis;
    bottomAxis->setTitleText("CAM Degree");
    bottomAxis->setRange(0, kCamMaxAngle);
    // Thirteen ticks split the CAM degree range into twelve equal steps.
    bottomAxis->setTickCount(13);
    bottomAxis->setLabelFormat("%d");
    leftAxis = new QValueAxis;
    leftAxis->setTitleText("Motor Degree");
    // The right axis repeats the left one, so values read on either side of a wide chart.
    rightAxis = new QValueAxis;
    chart->addAxis(bottomAxis, Qt::AlignBottom);
    chart->addAxis(leftAxis, Qt::AlignLeft);
    chart->addAxis(rightAxis, Qt::AlignRight);
    for (QAbstractSeries* s : {static_cast<QAbstractSeries*>(camSeries), static_cast<QAbstractSeries*>(pointsSeries)}) {
        s->attachAxis(bottomAxis);
        s->attachAxis(leftAxis);
    }
    // The right axis has no series attached; it only follows the left axis's range and tick count.
    connect(leftAxis, &QValueAxis::rangeChanged, rightAxis, [this](qreal lo, qreal hi) {
        rightAxis->setTickCount(leftAxis->tickCount());
        rightAxis->setRange(lo, hi);
    });
    Chart1 = new QChartView(chart);
    Chart1->setObjectName("Chart1");
    Chart1->setRenderHint(QPainter::Antialiasing);
    Chart1->setMinimumWidth(400);
}

// The line shows all table values. Only the points whose angle lies in 0..kCamMaxAngle get a
// marker, placed at the table value of that angle rather than at the point's own value.
void TCAM_Editor::RefreshChart() {
    QList<QPointF> line;
    line.reserve(kCamTableSize);
    double lo = cam.table[0], hi = cam.table[0];
    for (int i = 0; i < kCamTableSize; ++i) {
        const double v = cam.table[std::size_t(i)];
        line.append(QPointF(i, v));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    camSeries->replace(line);
    QList<QPointF> marks;
    for (int k = 0; k < cam.pointCount; ++k) {
        const int a = cam.points[std::size_t(k)].angle;
        if (a >= 0 && a <= kCamMaxAngle) marks.append(QPointF(a, cam.table[std::size_t(a)]));
    }
    pointsSeries->replace(marks);
    // The margin is 5% of the span, e.g. values 0..200 give -10..210 before nice numbers widen it;
    // a flat table at 50 gives 49..51.
    const double margin = hi > lo ? (hi - lo) * 0.05 : 1.0;
    leftAxis->setRange(lo - margin, hi + margin);
    leftAxis->applyNiceNumbers();
    // Copied once more here, because applyNiceNumbers may change the tick count after the range
    // was set.
    rightAxis->setTickCount(leftAxis->tickCount());
    rightAxis->setRange(leftAxis->min(), leftAxis->max());
}
