// TCAM_Editor: construction, the document's files and the point list.
#include "cam/ui/TCAM_Editor.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtCharts/QChartView>
#include <cstdio>

#include "cam/CamFiles.h"
#include "cam/ui/TCAM_Add_Point.h"
#include "cam/ui/TCAM_Config.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "common/ui/WindowPlaces.h"

namespace {

constexpr const char* kNewCamQuestion = "Current CAM data will be lost! Create a new CAM?";
constexpr const char* kMaxPointsMessage = "Max CAM Points reached!";
constexpr const char* kDeletePointQuestion = "Are you sure to delete the selected CAM point?";
constexpr const char* kDeleteAllQuestion = "Are you sure to delete all CAM points?";
constexpr const char* kRebuildQuestion = "Current CAM table will be lost. Continue?";
// Points change the list only; the table (and its graph) is built from them on request.
const QString kPointsChangedNote =
    QStringLiteral("Points changed: the CAM table and its graph change at \"Rebuild CAM Table\" (right click on the list).");
// Each list item keeps its interpolation index under this role. ListReread reads it from there,
// not from the text, which shows only a short name.
constexpr int kInterpolationRole = Qt::UserRole;

// Load and Save share the dkCAM filter and default suffix. Import uses the separate ECAM-4 filter
// below.
const FileDialogOptions kCamOpen{"Load CAM File", {}, "dkCAM Files (*.dkCAM)", "dkCAM", {}};
const FileDialogOptions kCamSave{"Save CAM File", {}, "dkCAM Files (*.dkCAM)", "dkCAM", {}};
const FileDialogOptions kEcam4Open{"Import ECAM-4 format file", {}, "ECAM-4 Files (*.asc)", "asc", {}};

QAction* Action(QMenu* menu, const char* name, const char* caption) {
    auto* a = menu->addAction(caption);
    a->setObjectName(name);
    return a;
}

// Converts a dialog path to the local 8-bit encoding for the file functions, which take
// std::string.
std::string Path(const QString& path) { return path.toLocal8Bit().toStdString(); }

}  // namespace

// node_ is a callable returning an int, kept for later calls. It is not called during
// construction.
TCAM_Editor::TCAM_Editor(std::function<int()> node, QWidget* parent) : QWidget(parent), node_(std::move(node)) {
    setObjectName("TCAM_Editor");
    setWindowTitle("DALK Electronic CAM Editor");
    setWindowFlag(Qt::Window);
    // cam is reset before configDialog takes a reference to cam.settings. The dialog keeps that
    // reference, so later resets and loads of cam show up at its next opening.
    ResetCamData(cam);
    // Every dialog the editor opens, point or configuration, runs through execDialog. By default
    // it is QDialog::exec, so it blocks until the dialog closes and returns Accepted or Rejected.
    execDialog = [](QDialog* d) { return d->exec(); };
    // Both dialogs are created once with the editor as parent and reused. Qt's parent ownership
    // deletes them with the editor.
    pointDialog = new TCAM_Add_Point(this);
    configDialog = new TCAM_Config(cam.settings, this);

    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(BuildTopPanel());
    layout->addWidget(BuildViews(), 1);
    layout->addWidget(BuildDriveCommands());
    StatusLine = new QLabel;
    StatusLine->setObjectName("StatusLine");
    layout->addWidget(StatusLine);
    BuildMenus();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Once started, Timer1Timer runs every 500 ms. FormClose stops the timer.
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TCAM_Editor::Timer1Timer);
    resize(1000, 700);
}

QWidget* TCAM_Editor::BuildTopPanel() {
    auto* panel = new QWidget;
    auto* h = new QHBoxLayout(panel);
    h->setContentsMargins(0, 0, 0, 0);
    BitBtn3 = PushButton("BitBtn3", "New Cam");
    BitBtn4 = PushButton("BitBtn4", "Load Cam");
    BitBtn5 = PushButton("BitBtn5", "Save Cam");
    BitBtn9 = PushButton("BitBtn9", "Import Cam");
    BitBtn8 = PushButton("BitBtn8", "Cam Configuration");
    BitBtn6 = PushButton("BitBtn6", "Send to Drive");
    BitBtn7 = PushButton("BitBtn7", "Get from Drive");
    for (QPushButton* b : {BitBtn3, BitBtn4, BitBtn5, BitBtn9, BitBtn8}) h->addWidget(b);
    h->addStretch();
    h->addWidget(BitBtn6);
    h->addWidget(BitBtn7);
    connect(BitBtn3, &QPushButton::clicked, this, &TCAM_Editor::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TCAM_Editor::BitBtn4Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TCAM_Editor::BitBtn5Click);
    connect(BitBtn9, &QPushButton::clicked, this, &TCAM_Editor::BitBtn9Click);
    connect(BitBtn8, &QPushButton::clicked, this, &TCAM_Editor::BitBtn8Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TCAM_Editor::BitBtn6Click);
    connect(BitBtn7, &QPushButton::clicked, this, &TCAM_Editor::BitBtn7Click);
    return panel;
}

QWidget* TCAM_Editor::BuildViews() {
    CAM_Items = new QListWidget;
    CAM_Items->setObjectName("CAM_Items");
    // With sorting on, each item is placed by its text. ListRebuild writes angles with three
    // digits so text order equals angle order, and ListReread copies that order back into
    // cam.points.
    CAM_Items->setSortingEnabled(true);
    CAM_Items->setToolTip("Right click to add new CAM item");
    CAM_Items->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CAM_Items, &QListWidget::itemDoubleClicked, this, [this] { CAM_ItemsDblClick(); });

    // One row per CAM table entry. Column 0 holds the row number as the CAM degree and column 1
    // the motor value.
    StringGrid1 = new QTableWidget(kCamTableSize, 2);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->verticalHeader()->hide();
    // Row height follows the font, so each row stays one text line high whatever the font.
    StringGrid1->verticalHeader()->setDefaultSectionSize(StringGrid1->fontMetrics().height() + 6);
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int r = 0; r < kCamTableSize; ++r) {
        auto* degree = new QTableWidgetItem(QString::number(r));
        // Only ItemIsEnabled is set, so the CAM degree cell can be neither edited nor selected.
        // Only column 1 changes the table.
        degree->setFlags(Qt::ItemIsEnabled);
        StringGrid1->setItem(r, 0, degree);
        StringGrid1->setItem(r, 1, new QTableWidgetItem);
    }
    // Both the grid and its viewport get the filter, because in an item view mouse events go to
    // the viewport and key events to the view itself.
    StringGrid1->installEventFilter(this);
    StringGrid1->viewport()->installEventFilter(this);
    connect(StringGrid1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // While fillingGrid_ is set, changes are not copied back, so filling the grid from code
        // does not feed the same values into the table again. Only edits in column 1 count.
        if (!fillingGrid_ && item->column() == 1) GridToTable();
    });

    auto* left = new QSplitter(Qt::Vertical);
    left->setObjectName("Splitter1");  // its place is remembered with the window's
    auto box = [](const char* caption, QWidget* view) {
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(new QLabel(caption));
        v->addWidget(view);
        return w;
    };
    left->addWidget(box("CAM Points", CAM_Items));
    left->addWidget(box("CAM Table", StringGrid1));
    BuildChart();
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName("Splitter2");
    split->addWidget(left);
    split->addWidget(Chart1);
    split->setStretchFactor(1, 1);
    // The initial widths of 260 and 740 add up to the 1000-pixel window width set in the
    // constructor.
    split->setSizes({260, 740});
    return split;
}

void TCAM_Editor::BuildMenus() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    AddPoint1 = Action(PopupMenu1, "AddPoint1", "Add Point");
    DeletePoint1 = Action(PopupMenu1, "DeletePoint1", "Delete Point");
    DeleteAllPoints1 = Action(PopupMenu1, "DeleteAllPoints1", "Delete All Points");
    PopupMenu1->addSeparator();
    RebuildCAMTable1 = Action(PopupMenu1, "RebuildCAMTable1", "Rebuild CAM Table");
    connect(AddPoint1, &QAction::triggered, this, &TCAM_Editor::AddPoint1Click);
    connect(DeletePoint1, &QAction::triggered, this, &TCAM_Editor::DeletePoint1Click);
    connect(DeleteAllPoints1, &QAction::triggered, this, &TCAM_Editor::DeleteAllPoints1Click);
    connect(RebuildCAMTable1, &QAction::triggered, this, &TCAM_Editor::RebuildCAMTable1Click);
    connect(CAM_Items, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(CAM_Items->viewport()->mapToGlobal(at)); });

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    Cut1 = Action(PopupMenu2, "Cut1", "Cut");
    Copy1 = Action(PopupMenu2, "Copy1", "Copy");
    Paste1 = Action(PopupMenu2, "Paste1", "Paste");
    PopupMenu2->addSeparator();
    Insert1 = Action(PopupMenu2, "Insert1", "Insert");
    Delete1 = Action(PopupMenu2, "Delete1", "Delete");
    PopupMenu2->addSeparator();
    LoadTextFile1 = Action(PopupMenu2, "LoadTextFile1", "Load Text File");
    SaveTextFile1 = Action(PopupMenu2, "SaveTextFile1", "Save Text File");
    connect(Cut1, &QAction::triggered, this, &TCAM_Editor::Cut1Click);
    connect(Copy1, &QAction::triggered, this, &TCAM_Editor::Copy1Click);
    connect(Paste1, &QAction::triggered, this, &TCAM_Editor::Paste1Click);
    connect(Insert1, &QAction::triggered, this, &TCAM_Editor::Insert1Click);
    connect(Delete1, &QAction::triggered, this, &TCAM_Editor::Delete1Click);
    connect(LoadTextFile1, &QAction::triggered, this, &TCAM_Editor::LoadTextFile1Click);
    connect(SaveTextFile1, &QAction::triggered, this, &TCAM_Editor::SaveTextFile1Click);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu2->popup(StringGrid1->viewport()->mapToGlobal(at)); });
}

// Shows a UserMessage returned by the file functions through the shared prompt, using its own
// title and icon.
void TCAM_Editor::Show(const UserMessage& m) {
    Ui().ShowMessage(QString::fromStdString(m.text), QString::fromStdString(m.title), m.icon);
}

// ---- window events ------------------------------------------------------------------------

void TCAM_Editor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is restored
    // after minimizing. Only an explicit show resets the status display and refills the grid.
    if (!event->spontaneous()) FormShow();
}

void TCAM_Editor::FormShow() {
    StringGrid1->setHorizontalHeaderLabels({"CAM degree", "Motor degree"});
    ResetStatusDisplay();
    // Refills the grid from the table. The point list is left as it was.
    TableToGrid();
}

void TCAM_Editor::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TCAM_Editor::FormClose() {
    // Every close stops the timer and unchecks CheckBox1, whichever way the window is closed.
    Timer1->stop();
    CheckBox1->setChecked(false);
}

// ---- top panel ---------------------------------------------------------------------------------

void TCAM_Editor::BitBtn3Click() {
    if (!Ui().Ask(kNewCamQuestion, kTitleSystemRequest, MessageIcon::Warning)) return;
    // The list is cleared directly, then the data is reset and the grid refilled from the reset
    // table.
    CAM_Items->clear();
    ResetCamData(cam);
    TableToGrid();
}

void TCAM_Editor::BitBtn4Click() {
    const QString path = Ui().OpenFileName(kCamOpen);
    if (path.isEmpty()) return;
    // When the load is refused, its message is shown and neither the grid nor the list is
    // refilled.
    if (const auto refused = LoadCamFile(Path(path), cam)) return Show(*refused);
    TableToGrid();
    // After a load both views are rebuilt, the grid from the table and the list from the points.
    ListRebuild();
}

void TCAM_Editor::BitBtn5Click() {
    const QString path = Ui().SaveFileName(kCamSave);
    if (path.isEmpty()) return;
    if (const auto refused = SaveCamFile(Path(path), cam)) Show(*refused);
}

void TCAM_Editor::BitBtn9Click() {
    const QString path = Ui().OpenFileName(kEcam4Open);
    if (path.isEmpty()) return;
    std::optional<UserMessage> message;
    // A nonzero return means failure. The optional detailed message is shown first, then the
    // general failure notice.
    if (ImportEcam4File(Path(path), cam, &message) != 0) {
        if (message) Show(*message);
        Ui().ShowMessage(kEcam4ImportFailedMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    Ui().ShowMessage(kEcam4ImportedMessage, kTitleSystemMessage, MessageIcon::Information);
    // Only the grid is refreshed after an import.
    TableToGrid();
}

// The result is ignored because the dialog itself writes cam.settings on OK and leaves it
// unchanged on Cancel.
void TCAM_Editor::BitBtn8Click() { execDialog(configDialog); }

// ---- point list ----------------------------------------------------------------------------------

void TCAM_Editor::ListRebuild() {
    // Rebuilds the list from cam.points[0..pointCount). Sorting then orders the items by their
    // text.
    CAM_Items->clear();
    for (int k = 0; k < cam.pointCount; ++k) {
        const CamPoint& p = cam.points[std::size_t(k)];
        char angle[16];
        // Three-digit zero padding makes text order match angle order: "005" < "045" < "120",
        // whereas an unpadded "5" would sort after "45".
        std::snprintf(angle, sizeof angle, "%03d", p.angle);
        // The text form is "angle : position short-name", the form ListReread parses back.
        auto* item = new QListWidgetItem(QString("%1 : %2 %3")
                                             .arg(angle, QString::fromStdString(FormatPointPosition(p.position)),
                                                  CamInterpolationShortName(p.interpolation)));
        item->setData(kInterpolationRole, p.interpolation);
        CAM_Items->addItem(item);
    }
}

void TCAM_Editor::ListReread() {
    // Walks the list in its sorted order and overwrites cam.points from index 0. Afterwards the
    // points are ordered as the list shows them, and pointCount equals the item count.
    const int n = CAM_Items->count();
    for (int i = 0; i < n; ++i) {
        const QString text = CAM_Items->item(i)->text();
        // The angle is the text before the first ':', so "045 : ..." gives 45. The position is the
        // first word after it, read through ParseCamNumber, and 0 if that fails.
        const int colon = text.indexOf(':');
        const QString after = text.mid(colon + 1).trimmed();
        CamPoint& p = cam.points[std::size_t(i)];
        p.angle = text.left(colon).trimmed().toInt();
        p.position = float(ParseCamNumber(after.section(' ', 0, 0).toStdString()).value_or(0));
        // Interpolation comes from the item's data role, not from its displayed short name.
        p.interpolation = CAM_Items->item(i)->data(kInterpolationRole).toInt();
        p.reserved = 0;
    }
    cam.pointCount = n;
}

void TCAM_Editor::AddPoint1Click() {
    // Refuses before opening the dialog once kCamMaxPoints points are stored, so the append below
    // never runs past the array.
    if (cam.pointCount >= kCamMaxPoints) {
        Ui().ShowMessage(kMaxPointsMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    pointDialog->SetMode(TCAM_Add_Point::Mode::Add);
    // The callback scans the current points each time it is asked, so the dialog can reject an
    // angle already in use while it is open.
    pointDialog->angleTaken = [this](int angle) {
        for (int k = 0; k < cam.pointCount; ++k)
            if (cam.points[std::size_t(k)].angle == angle) return true;
        return false;
    };
    if (execDialog(pointDialog) != QDialog::Accepted) return;
    // The new point is appended at the end. ListRebuild then puts it in angle order in the list,
    // and ListReread copies that order back, so cam.points ends up sorted by angle.
    CamPoint& p = cam.points[std::size_t(cam.pointCount++)];
    p = {pointDialog->Point_Angle->value(), pointDialog->Point_Interpolation->currentIndex(), pointDialog->Position(), 0};
    ListRebuild();
    ListReread();
    SayPointsChanged();
}

void TCAM_Editor::SayPointsChanged() { StatusLine->setText(kPointsChangedNote); }

void TCAM_Editor::CAM_ItemsDblClick() {
    const int row = CAM_Items->currentRow();
    // The row must lie within the stored points and be selected, since currentRow can still name
    // an item that is no longer selected.
    if (row < 0 || row >= cam.pointCount || !CAM_Items->currentItem()->isSelected()) return;
    CamPoint& p = cam.points[std::size_t(row)];
    pointDialog->SetMode(TCAM_Add_Point::Mode::Edit);
    pointDialog->Point_Angle->setValue(p.angle);
    pointDialog->Point_Position->setText(QString::fromStdString(FormatOneDecimal(p.position)));
    pointDialog->Point_Interpolation->setCurrentIndex(p.interpolation);
    if (execDialog(pointDialog) != QDialog::Accepted) return;
    // Only position and interpolation are copied back, so the point keeps its angle. The list is
    // still rebuilt to show the new text.
    p.position = pointDialog->Position();
    p.interpolation = pointDialog->Point_Interpolation->currentIndex();
    ListRebuild();
    ListReread();
    SayPointsChanged();
}

void TCAM_Editor::DeletePoint1Click() {
    const int row = CAM_Items->currentRow();
    if (row < 0 || !CAM_Items->currentItem()->isSelected()) return;
    if (!Ui().Ask(kDeletePointQuestion, kTitleSystemRequest, MessageIcon::Information)) return;
    // Removing the item and rereading shifts every later point down one index and lowers
    // pointCount by one.
    delete CAM_Items->takeItem(row);
    ListReread();
    SayPointsChanged();
}

void TCAM_Editor::DeleteAllPoints1Click() {
    if (!Ui().Ask(kDeleteAllQuestion, kTitleSystemRequest, MessageIcon::Information)) return;
    // Setting the count to zero is enough. ListRebuild then empties the list, and ListReread
    // leaves pointCount at 0.
    cam.pointCount = 0;
    ListRebuild();
    ListReread();
    SayPointsChanged();
}

void TCAM_Editor::RebuildCAMTable1Click() {
    if (!Ui().Ask(kRebuildQuestion, kTitleSystemRequest, MessageIcon::Information)) return;
    // Point edits leave the table as it was until this runs. Only a successful build refills the
    // grid and clears the note set by SayPointsChanged. Each failure shows its own message and
    // leaves the grid as it was.
    switch (BuildCamTable(cam)) {
    case CamBuild::Built:
        TableToGrid();
        StatusLine->clear();
        return;
    case CamBuild::NoPoints:
        Ui().ShowMessage(kCamNeedsPointMessage, kTitleSystemInformation, MessageIcon::Error);
        return;
    case CamBuild::PointsOutOfOrder:
        Ui().ShowMessage(kCamPointsOutOfOrderMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    case CamBuild::PolynomialTooMany:
        Ui().ShowMessage(QString::fromStdString(CamPolynomialLimitMessage()), kTitleSystemMessage, MessageIcon::Error);
        return;
    }
}
