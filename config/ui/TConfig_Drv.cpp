/*
 * The dialog edits the writable objects of the active dictionary on three pages: tabbed lists
 * grouped by category, combo boxes for the input functions and their levels, and check boxes for
 * the working-settings flags. Every page reads and writes ObjectValueCache. The bit-field pages
 * unpack a cached register into their controls and pack the controls back into the cache;
 * FillObjectLists then rebuilds the lists so both views show the same values. The list check marks
 * are the cache's selected flags, and filling_ keeps changes made by the code from being written
 * back as user marks. The buttons run reads and writes with progress windows and report how they
 * ended.
 */
#include "config/ui/TConfig_Drv.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "comm/LinkBusy.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/LinkLost.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"
#include "common/ui/WidgetHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "config/BitFields.h"
#include "config/DefaultsRestore.h"
#include "config/IndexTable.h"
#include "config/ObjectsConfig.h"
#include "config/ui/HeadedList.h"
#include "config/ui/TUSER_VARIABLES.h"
#include "model/CommandsStructure.h"

namespace {

// Characters taken by the index column: four digits and two spaces; the Description heading starts
// at this column.
constexpr int kIndexColumnWidth = 6;  // "1010  "

// A fixed-pitch font keeps the padded columns of each line under their headings; when Courier New
// is not fixed-pitch, the system fixed font is used.
QFont FixedFont() {
    QFont f("Courier New");
    f.setStyleHint(QFont::TypeWriter);
    if (!QFontInfo(f).fixedPitch()) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSize(9);
    return f;
}

// An index with no cache entry reads as 0, so its page shows every bit cleared.
uint32_t CachedBits(int32_t index) {
    const ObjectCacheEntry* e = CacheEntryOf(index);
    return e ? uint32_t(e->intValue) : 0;
}

// With no cache entry for the index the value is dropped without notice.
void SetCached(int32_t index, uint32_t value) {
    if (ObjectCacheEntry* e = CacheEntryOf(index)) e->intValue = int32_t(value);
}

// A cancelled command shows nothing; success shows an information box and any other status an
// error box.
void ShowOutcome(const DriveCommandOutcome& o) {
    if (o.status == DriveCommandOutcome::Cancelled) return;
    const MessageIcon icon = o.status == DriveCommandOutcome::Succeeded ? MessageIcon::Information : MessageIcon::Error;
    Ui().ShowMessage(QStr(o.message), kTitleSystemMessage, icon);
}

}  // namespace

TConfig_Drv::TConfig_Drv(MainWindowLinks links, QWidget* parent) : QDialog(parent, kDialogFlags), links_(std::move(links)) {
    setObjectName("TConfig_Drv");
    setWindowTitle("Configure Drive Objects");

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName("PageControl1");
    QWidget* objects = BuildObjectsPage();
    objects->setObjectName("Drive_Objects");
    PageControl1->addTab(objects, "Drive_Objects");
    QWidget* inputs = BuildInputsPage();
    inputs->setObjectName("Drive_Inputs");
    PageControl1->addTab(inputs, "Drive_Inputs");
    QWidget* working = BuildWorkingPage();
    working->setObjectName("TabSheet1");
    PageControl1->addTab(working, "Working_Settings");

    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(PageControl1, 1);
    layout->addWidget(BuildBottomButtons());
    resize(760, 620);

    // Replaceable callable: by default it runs the alias dialog modally and returns true when
    // accepted. BitBtn9Click refreshes the lists whatever it returns.
    editAliases = [this] {
        TUSER_VARIABLES dialog(this);
        return dialog.exec() == QDialog::Accepted;
    };
}

// ---- construction ----------------------------------------------------------------------

QWidget* TConfig_Drv::BuildObjectsPage() {
    auto* page = new QWidget;
    PageControl2 = new QTabWidget;
    PageControl2->setObjectName("PageControl2");

    // PopupMenu1: the same context menu on every list.
    SelectAll1 = new QAction("Select All", this);
    // The actions belong to the dialog and are added to every list below, so one set serves all
    // tabs.
    SelectAll1->setObjectName("SelectAll1");
    DeselectAll1 = new QAction("Deselect All", this);
    DeselectAll1->setObjectName("DeselectAll1");
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    SelectAllTabs1 = new QAction("Select All Tabs", this);
    SelectAllTabs1->setObjectName("SelectAllTabs1");
    DeselectAllTabs1 = new QAction("Deselect All Tabs", this);
    DeselectAllTabs1->setObjectName("DeselectAllTabs1");
    connect(SelectAll1, &QAction::triggered, this, &TConfig_Drv::SelectAll1Click);
    connect(DeselectAll1, &QAction::triggered, this, &TConfig_Drv::DeselectAll1Click);
    connect(SelectAllTabs1, &QAction::triggered, this, &TConfig_Drv::SelectAllTabs1Click);
    connect(DeselectAllTabs1, &QAction::triggered, this, &TConfig_Drv::DeselectAllTabs1Click);

    const QFont fixed = FixedFont();
    // One list per object category; the first is named Lista, the others Lista1, Lista2 and so on.
    for (int page2 = 0; page2 < kObjectLists; ++page2) {
        auto* tab = new QWidget;
        // Lines are "<index>  <name padded> = <value>": the headings sit over those columns.
        auto* list = new HeadedList(
            {{"Index", 0}, {"Description", kIndexColumnWidth}, {"Value", kIndexColumnWidth + kConfigNameWidth + 3}},
            true);
        list->setObjectName(page2 == 0 ? QString("Lista") : QString("Lista%1").arg(page2));
        list->setFont(fixed);
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
        list->addActions({SelectAll1, DeselectAll1, separator, SelectAllTabs1, DeselectAllTabs1});
        // The lambda captures the list so the handler knows which tab was clicked.
        connect(list, &QListWidget::itemDoubleClicked, this, [this, list] { ListaDblClick(list); });
        // itemChanged also fires when the code changes an item, which is why OnItemChanged checks
        // filling_.
        connect(list, &QListWidget::itemChanged, this, &TConfig_Drv::OnItemChanged);
        lists_[std::size_t(page2)] = list;

        auto* v = new QVBoxLayout(tab);
        v->setContentsMargins(4, 4, 4, 4);
        v->addWidget(list, 1);
        PageControl2->addTab(tab, kTabCaptions[page2]);
    }
    BitBtn9 = PushButton("BitBtn9", "&Edit Alias", {.hint = "Edit User's Variables Alias", .minimumWidth = 120});
    connect(BitBtn9, &QPushButton::clicked, this, &TConfig_Drv::BitBtn9Click);
    // The Edit Alias button is appended under the list in the Variables tab's own layout.
    lists_[kVariablesTab]->parentWidget()->layout()->addWidget(BitBtn9);

    FilterEdit = new QLineEdit;
    FilterEdit->setObjectName("FilterEdit");
    FilterEdit->setPlaceholderText("Name or index");
    FilterEdit->setClearButtonEnabled(true);
    FilterEdit->setToolTip("Show only the objects whose name contains this text or whose index starts with it");
    ModifiedOnly = new QCheckBox("Modified only");
    ModifiedOnly->setObjectName("ModifiedOnly");
    ModifiedOnly->setToolTip("Show only the objects whose value differs from the last value read from the drive");
    connect(FilterEdit, &QLineEdit::textChanged, this, &TConfig_Drv::ApplyListFilter);
    connect(ModifiedOnly, &QCheckBox::toggled, this, &TConfig_Drv::ApplyListFilter);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel("Filter:"));
    filterRow->addWidget(FilterEdit, 1);
    filterRow->addWidget(ModifiedOnly);

    BitBtn2 = PushButton("BitBtn2", "&Get from Drive", {.hint = "Read parameters from drive", .minimumWidth = 120});
    BitBtn1 = PushButton("BitBtn1", "&Send to Drive", {.hint = "Send parameters to drive ", .minimumWidth = 120});
    connect(BitBtn2, &QPushButton::clicked, this, &TConfig_Drv::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TConfig_Drv::BitBtn1Click);
    MOD_ID = new QSpinBox;
    MOD_ID->setObjectName("MOD_ID");
    // Node numbers 1 to 127; a node given by the main window outside this range is clamped by the
    // spin box.
    MOD_ID->setRange(1, 127);
    MOD_ID->setValue(1);
    auto* node = new QGroupBox("Node Id");
    (new QHBoxLayout(node))->addWidget(MOD_ID);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);
    buttons->addWidget(node);

    auto* v = new QVBoxLayout(page);
    v->addLayout(filterRow);
    v->addWidget(PageControl2, 1);
    v->addLayout(buttons);
    return page;
}

QWidget* TConfig_Drv::BuildInputsPage() {
    auto* page = new QWidget;
    static const char* const inputNames[5] = {"DIFLS", "DIBLS", "DIFS", "DITS", "DITSTP"};
    static const char* const levelNames[5] = {"FLSLEV", "BLSLEV", "FSLEV", "TSLEV", "TSPLEV"};

    GroupBox1 = new QGroupBox;
    GroupBox1->setObjectName("GroupBox1");
    auto* g1 = new QGridLayout(GroupBox1);
    g1->addWidget(new QLabel("Bit #:"), 0, 0);
    g1->addWidget(new QLabel("DI #"), 0, 2);
    GroupBox2 = new QGroupBox;
    GroupBox2->setObjectName("GroupBox2");
    auto* g2 = new QGridLayout(GroupBox2);
    g2->addWidget(new QLabel("Bit #:"), 0, 0);
    g2->addWidget(new QLabel("Active"), 0, 2);
    for (int f = 0; f < kInputFunctions; ++f) {
        auto* in = new QComboBox;
        in->setObjectName(inputNames[f]);
        // The item index equals the input number, which ShowInputsSetting and ApplyInputsSetting
        // rely on.
        for (int di = 0; di < kInputNumbers; ++di) in->addItem(QString::number(di));
        // activated fires only on a user's choice, not on setCurrentIndex, so showing values from
        // the cache never writes them back.
        connect(in, &QComboBox::activated, this, &TConfig_Drv::ApplyInputsSetting);
        inputCombos[std::size_t(f)] = in;
        g1->addWidget(new QLabel(kInputsSettingBits[f]), f + 1, 0);
        g1->addWidget(new QLabel(kInputFunctionLabels[f]), f + 1, 1);
        g1->addWidget(in, f + 1, 2);

        auto* lev = new QComboBox;
        lev->setObjectName(levelNames[f]);
        // The first three functions take level items, the others trigger items.
        if (f < 3) {
            for (const char* item : kLevelItems) lev->addItem(item);
        } else {
            for (const char* item : kTriggerItems) lev->addItem(item);
        }
        connect(lev, &QComboBox::activated, this, &TConfig_Drv::ApplyInputsLevel);
        levelCombos[std::size_t(f)] = lev;
        g2->addWidget(new QLabel(kInputsLevelBits[f]), f + 1, 0);
        g2->addWidget(new QLabel(kInputFunctionLabels[f]), f + 1, 1);
        g2->addWidget(lev, f + 1, 2);
    }
    // Both groups get the same column widths so their rows line up.
    for (QGridLayout* g : {g1, g2}) {
        g->setColumnMinimumWidth(0, 50);
        g->setColumnMinimumWidth(1, 180);
        g->setColumnMinimumWidth(2, 130);
        g->setColumnStretch(3, 1);
    }

    BitBtn6 = PushButton("BitBtn6", "&Get from Drive", {.hint = "Read parameters from drive", .minimumWidth = 120});
    BitBtn3 = PushButton("BitBtn3", "&Send to Drive", {.hint = "Send parameters to drive ", .minimumWidth = 120});
    connect(BitBtn6, &QPushButton::clicked, this, &TConfig_Drv::BitBtn6Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TConfig_Drv::BitBtn3Click);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn6);
    buttons->addWidget(BitBtn3);
    buttons->addStretch(1);

    auto* v = new QVBoxLayout(page);
    v->addWidget(GroupBox1);
    v->addWidget(GroupBox2);
    v->addStretch(1);
    v->addLayout(buttons);
    return page;
}

QWidget* TConfig_Drv::BuildWorkingPage() {
    auto* page = new QWidget;
    GroupBox4 = new QGroupBox;
    GroupBox4->setObjectName("GroupBox4");
    auto* g = new QGridLayout(GroupBox4);
    g->setVerticalSpacing(2);
    for (int n = 0; n < kWorkingFlags; ++n) {
        auto* box = new QCheckBox(kWorkingSettingsCaptions[n]);
        box->setObjectName(QString("DWS_B%1").arg(n));
        // clicked, unlike toggled, is not emitted by setChecked, so ShowWorkingSettings does not
        // trigger ApplyWorkingSettings.
        connect(box, &QCheckBox::clicked, this, &TConfig_Drv::ApplyWorkingSettings);
        DWS_B[std::size_t(n)] = box;
        g->addWidget(new QLabel(QString::number(n)), n, 0, Qt::AlignRight);
        g->addWidget(box, n, 1);
    }
    g->setColumnStretch(1, 1);
    BitBtn7 = PushButton("BitBtn7", "&Get from Drive", {.hint = "Read parameter from drive", .minimumWidth = 120});
    BitBtn8 = PushButton("BitBtn8", "&Send to Drive", {.hint = "Send parameter to drive ", .minimumWidth = 120});
    connect(BitBtn7, &QPushButton::clicked, this, &TConfig_Drv::BitBtn7Click);
    connect(BitBtn8, &QPushButton::clicked, this, &TConfig_Drv::BitBtn8Click);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn7);
    buttons->addWidget(BitBtn8);
    buttons->addStretch(1);
    auto* v = new QVBoxLayout(page);
    v->addWidget(GroupBox4);
    v->addStretch(1);
    v->addLayout(buttons);
    return page;
}

QWidget* TConfig_Drv::BuildBottomButtons() {
    auto* w = new QWidget;
    BitBtn4 = PushButton("BitBtn4", "Store in NVRAM",
                         {.hint = "Store current drive parameters to non volatile RAM", .minimumWidth = 120, .warning = true});
    BitBtn5 = PushButton("BitBtn5", "Restore Defaults",
                         {.hint = "Restore drive's default parameters", .minimumWidth = 120, .warning = true});
    connect(BitBtn4, &QPushButton::clicked, this, &TConfig_Drv::BitBtn4Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TConfig_Drv::BitBtn5Click);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(BitBtn4);
    h->addWidget(BitBtn5);
    h->addStretch(1);
    return w;
}

// ---- showing ---------------------------------------------------------------------------

uint8_t TConfig_Drv::Node() const { return uint8_t(MOD_ID->value()); }

char TConfig_Drv::DecimalSeparator() const {
    const QString point = QLocale().decimalPoint();
    // Only a one-character ASCII decimal point is used; any other locale symbol falls back to '.'.
    return point.size() == 1 && point[0].unicode() < 128 ? char(point[0].unicode()) : '.';
}

void TConfig_Drv::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TConfig_Drv::FormShow() {
    // The node comes from the main window when that link is set; otherwise the spin box keeps its
    // value.
    if (links_.node) MOD_ID->setValue(links_.node());
    FillObjectLists();
}

bool TConfig_Drv::event(QEvent* event) {
    // Reactivating the window refills the lists so values changed elsewhere in the cache meanwhile
    // are shown; a hidden window is skipped.
    if (event->type() == QEvent::WindowActivate && isVisible()) FillObjectLists();
    return QDialog::event(event);
}

// The title bar's close and Escape both end here (QDialog::closeEvent calls reject).
void TConfig_Drv::reject() {
    // The marks reach the cache before the dialog closes.
    StoreListSelections();
    QDialog::reject();
}

void TConfig_Drv::FillObjectLists() {
    std::array<int, kObjectLists> top{};
    // Clearing a list resets its scroll bar, so each position is saved here and restored after
    // refilling.
    for (int i = 0; i < kObjectLists; ++i) top[std::size_t(i)] = lists_[std::size_t(i)]->verticalScrollBar()->value();
    // Set while items are added and checked, so OnItemChanged does not treat those changes as user
    // marks.
    filling_ = true;
    for (QListWidget* list : lists_) list->clear();
    const char sep = DecimalSeparator();
    const ObjectDescriptor* table = ActiveDictionary();
    // The table ends at the kEndOfTable sentinel; read-only objects are left out.
    for (int row = 0; table[row].index != kEndOfTable; ++row) {
        if (table[row].readOnly) continue;
        int tab = 0;
        while (tab < kObjectLists && kTabCategory[tab] != table[row].category) ++tab;
        // An object whose category has no tab is not listed.
        if (tab == kObjectLists) continue;
        auto* item = new QListWidgetItem(QStr(ObjectConfigLine(row, sep)));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(ObjectValueCache[std::size_t(row)].selected == 1 ? Qt::Checked : Qt::Unchecked);
        // The row is stored with the item, but lookups elsewhere parse the index from the line
        // text.
        item->setData(Qt::UserRole, row);
        lists_[std::size_t(tab)]->addItem(item);
    }
    filling_ = false;
    // New items are all visible, so the filter is applied again.
    ApplyListFilter();
    // The bit-field pages are refreshed from the same cache the lists were just built from.
    ShowInputsLevel();
    ShowInputsSetting();
    ShowWorkingSettings();
    for (int i = 0; i < kObjectLists; ++i) lists_[std::size_t(i)]->verticalScrollBar()->setValue(top[std::size_t(i)]);
}

void TConfig_Drv::ApplyListFilter() {
    const std::string filter = FilterEdit->text().toStdString();
    const bool modifiedOnly = ModifiedOnly->isChecked();
    for (QListWidget* list : lists_)
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            // The row is found from the index at the start of the line; a line with no matching
            // row is hidden.
            const int row = FindObjectRow(LineRegisterIndex(item->text().toStdString()));
            // With Modified only checked, an object must also differ from the last value read from
            // the drive.
            const bool shown = row >= 0 && RowMatchesFilter(row, filter) && (!modifiedOnly || DiffersFromDrive(row));
            item->setHidden(!shown);
        }
}

void TConfig_Drv::StoreListSelections() {
    for (QListWidget* list : lists_)
        for (int i = 0; i < list->count(); ++i) {
            const int row = FindObjectRow(LineRegisterIndex(list->item(i)->text().toStdString()));
            // Hidden items are written too, so filtering never drops a mark.
            if (row >= 0) ObjectValueCache[std::size_t(row)].selected = list->item(i)->checkState() == Qt::Checked ? 1 : 0;
        }
}

// A mark set by hand reaches the cache at once, so a configuration saved meanwhile by
// the main window holds it.
void TConfig_Drv::OnItemChanged(QListWidgetItem* item) {
    if (filling_) return;
    const int row = FindObjectRow(LineRegisterIndex(item->text().toStdString()));
    if (row >= 0) ObjectValueCache[std::size_t(row)].selected = item->checkState() == Qt::Checked ? 1 : 0;
}

// ---- editing ------------------------------------------------------------------------------

void TConfig_Drv::ListaDblClick(QListWidget* list) {
    QListWidgetItem* item = list->currentItem();
    if (!item) return;
    const int row = FindObjectRow(LineRegisterIndex(item->text().toStdString()));
    if (row < 0) return;
    const char sep = DecimalSeparator();
    const QString current = QStr(ObjectEditText(row, sep));
    const auto typed = Ui().InputText("Update Value", UpdateValuePrompt(QStr(ObjectDisplayName(row))), current);
    // A cancelled prompt or unchanged text leaves the object as it was.
    if (!typed || *typed == current) return;
    const ValueEditResult edit =
        ParseConfigValueText(typed->toStdString(), ActiveDictionary()[row], ObjectValueCache[std::size_t(row)]);
    // On a parse error the warning is shown and nothing is applied.
    if (!edit.ok) {
        Ui().ShowMessage(QStr(edit.error), kTitleSystemMessage, MessageIcon::Warning);
        return;
    }
    ApplyValueEdit(row, edit);
    if (list == lists_[kVariablesTab]) {  // the alias stays the displayed name
        FillObjectLists();
        return;
    }
    // The edited object is marked for sending; the guard means the mark reaches the cache later,
    // through StoreListSelections.
    filling_ = true;
    item->setText(QStr(ObjectConfigLine(row, sep)));
    item->setCheckState(Qt::Checked);
    filling_ = false;
    // An edit on the settings tab can change the registers the bit-field pages show, so they are
    // refreshed.
    if (list == lists_[kSettingsTab]) {
        ShowInputsLevel();
        ShowInputsSetting();
        ShowWorkingSettings();
    }
    ApplyListFilter();
}

// With all false only the current tab changes; hidden items keep their marks in either case.
void TConfig_Drv::SetMarks(bool all, bool checked) {
    filling_ = true;
    for (int i = 0; i < kObjectLists; ++i) {
        if (!all && i != PageControl2->currentIndex()) continue;
        QListWidget* list = lists_[std::size_t(i)];
        for (int n = 0; n < list->count(); ++n)
            if (!list->item(n)->isHidden()) list->item(n)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    // Syncs every list's marks to the cache after the guarded changes.
    StoreListSelections();
}

void TConfig_Drv::SelectAll1Click() { SetMarks(false, true); }
void TConfig_Drv::DeselectAll1Click() { SetMarks(false, false); }
void TConfig_Drv::SelectAllTabs1Click() { SetMarks(true, true); }
void TConfig_Drv::DeselectAllTabs1Click() { SetMarks(true, false); }

void TConfig_Drv::BitBtn9Click() {
    // The lists are refilled and the watch list rebuilt even when the alias dialog was cancelled.
    if (editAliases) editAliases();
    FillObjectLists();
    if (links_.rebuildWatchList) links_.rebuildWatchList();
}

// ---- drive transfers ---------------------------------------------------------------------

bool TConfig_Drv::ReportEarlyEnd(const ObjectTransferResult& r) {
    // Returns true when the transfer ended early and was already reported; the caller then only
    // refreshes the lists.
    switch (r.end) {
        case OperationEnd::Completed: return false;
        case OperationEnd::Cancelled:
            Ui().ShowMessage(QStr(r.report), kTitleSystemMessage, MessageIcon::Warning);
            break;
        case OperationEnd::ConnectionLost:
            // Said once, by the main window, with what the transfer had done.
            ReportLinkLost(QStr(TransferEndNote(r, r.report.rfind(kSendReportHeader, 0) == 0)));
            if (links_.connectionLost) links_.connectionLost();
            break;
    }
    return true;
}

void TConfig_Drv::BitBtn2Click() {
    const uint8_t node = Node();
    ObjectTransferResult r;
    {
        // The block closes the progress window before any message box opens.
        ProgressRun run(this, "Get from Drive");
        r = GetObjectsFromDrive(node, run.Progress());
    }
    if (ReportEarlyEnd(r)) {
        FillObjectLists();
        return;
    }
    // The guard stays in place until the handler returns, through the prompts and the
    // commands-structure transfer.
    LinkBusyGuard busy;
    if (r.connectionFailed) {
        Ui().ShowMessage(kNoConnectionMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    bool failed = r.Failed();
    // Only firmware with indexing offers the commands structure read as well.
    if (r.indexingFirmware &&
        Ui().Ask("Upload Drive Commands Struct Configuration too?", kTitleSystemMessage, MessageIcon::Information)) {
        int read = 0;
        {
            ProgressRun run(this, "Get from Drive");
            read = ReadCommandsStructure(node, run.Progress());
        }
        // A nonzero result is either a cancel (warning) or a failure (error), and either one turns
        // the final message into the transfer report.
        if (read != 0) {
            Ui().ShowMessage(read == kCommandsStructureCancelled ? kReadStructCancelled : kReadStructFailed,
                             kTitleSystemMessage, read == kCommandsStructureCancelled ? MessageIcon::Warning : MessageIcon::Error);
            failed = true;
        } else if (commandsStructureRead) {
            // Called only after a successful read, so the commands form can show the new
            // structure.
            commandsStructureRead();
        }
    }
    if (failed) {
        Ui().ShowMessage(QStr(r.report), kTitleSystemMessage, MessageIcon::Warning);
    } else {
        Ui().ShowMessage(kGetSuccessMessage, kTitleSystemMessage, MessageIcon::Information);
    }
    FillObjectLists();
}

void TConfig_Drv::BitBtn1Click() {
    // The marks are saved first, since the send works from the cache's selected flags and reports
    // nothingSelected when there are none.
    StoreListSelections();
    const uint8_t node = Node();
    ObjectTransferResult r;
    {
        ProgressRun run(this, "Send to Drive");
        r = SendObjectsToDrive(node, run.Progress());
    }
    if (ReportEarlyEnd(r)) {
        ApplyListFilter();
        return;
    }
    LinkBusyGuard busy;
    if (r.nothingSelected) {
        Ui().ShowMessage(kNoObjectSelectedMessage, kTitleSystemMessage, MessageIcon::Information);
        return;
    }
    // A connection failure before the send loop ends here; one after it still falls through to the
    // report below.
    if (r.connectionFailed && !r.afterLoop) {
        Ui().ShowMessage(kNoConnectionMessage, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    bool failed = r.Failed();
    if (r.connectionFailed) {
        Ui().ShowMessage(kNoConnectionMessage, kTitleSystemMessage, MessageIcon::Error);
    } else if (r.indexingFirmware) {
        if (Ui().Ask("Send Drive Commands Struct Configuration too?", kTitleSystemMessage, MessageIcon::Information)) {
            // An empty structure is sent only after a second confirmation; declining leaves
            // written at 0, so it is not counted as a failure.
            const bool send = CommandsStructure.NumCmds != 0 ||
                              Ui().Ask("Commands Structure seems to be empty! Send anyway?", kTitleSystemMessage,
                                       MessageIcon::Warning);
            int written = 0;
            if (send) {
                ProgressRun run(this, "Send to Drive");
                written = WriteCommandsStructure(node, run.Progress());
            }
            if (written != 0) {
                Ui().ShowMessage(written == kCommandsStructureCancelled ? kWriteStructCancelled : kWriteStructFailed,
                                 kTitleSystemMessage,
                                 written == kCommandsStructureCancelled ? MessageIcon::Warning : MessageIcon::Error);
                failed = true;
            }
        }
        // The indexing cycle is checked whether or not the structure was sent.
        switch (CheckIndexingCycle(node)) {
            case IndexingCycle::ReadFailed:
                Ui().ShowMessage(kNoConnectionMessage, kTitleSystemMessage, MessageIcon::Error);
                break;
            case IndexingCycle::NotActive: {
                // Without the systemCode link an empty code is passed to IsTqrSeries.
                const std::string code = links_.systemCode ? links_.systemCode().toStdString() : std::string();
                Ui().ShowMessage(QStr(IndexingWarningText(IsTqrSeries(code))), kTitleWarningMessage, MessageIcon::Warning);
                break;
            }
            case IndexingCycle::Active: break;
        }
    }
    if (failed) {
        Ui().ShowMessage(QStr(r.report), kTitleSystemMessage, MessageIcon::Warning);
    } else {
        Ui().ShowMessage(kSendSuccessMessage, kTitleSystemMessage, MessageIcon::Information);
    }
    ApplyListFilter();
}

void TConfig_Drv::BitBtn4Click() {
    LinkBusyGuard busy;
    // The drive operation asks its questions and waits through these callbacks.
    ShowOutcome(StoreInNvram(
        Node(), [](const std::string& q) { return Ui().Ask(QStr(q), kTitleSystemMessage, MessageIcon::Warning); },
        [](int ms) { LinkWaitMs(ms); }));
}

void TConfig_Drv::BitBtn5Click() {
    LinkBusyGuard busy;
    ShowOutcome(RestoreDefaults(
        Node(), [](const std::string& q) { return Ui().Ask(QStr(q), kTitleSystemMessage, MessageIcon::Warning); }));
}

// ---- bit-field pages -----------------------------------------------------------------------

void TConfig_Drv::ShowInputsLevel() {
    const uint32_t v = CachedBits(drive::kRegInputsLevel);
    const auto positions = UnpackInputsLevel(v);
    // Each unpacked position becomes the index of that function's level combo.
    for (int f = 0; f < kInputFunctions; ++f) levelCombos[std::size_t(f)]->setCurrentIndex(positions[std::size_t(f)]);
    GroupBox2->setTitle(QStr(InputsLevelCaption(v)));
}

void TConfig_Drv::ShowInputsSetting() {
    const uint32_t v = CachedBits(drive::kRegInputsSetting);
    const auto inputs = UnpackInputsSetting(v);
    for (int f = 0; f < kInputFunctions; ++f) {
        const int di = inputs[std::size_t(f)];
        QComboBox* box = inputCombos[std::size_t(f)];
        // An input number the list cannot show leaves the list empty; its tool tip
        // tells which input the drive has.
        box->setCurrentIndex(di < kInputNumbers ? di : -1);
        box->setToolTip(di < kInputNumbers ? QString() : QString("The drive holds DI %1, which cannot be chosen here").arg(di));
    }
    GroupBox1->setTitle(QStr(InputsSettingCaption(v)));
}

void TConfig_Drv::ShowWorkingSettings() {
    const uint32_t v = CachedBits(drive::kRegDriveWorkingSettings);
    const auto flags = UnpackWorkingSettings(v);
    for (int n = 0; n < kWorkingFlags; ++n) DWS_B[std::size_t(n)]->setChecked(flags[std::size_t(n)]);
    GroupBox4->setTitle(QStr(WorkingSettingsCaption(v)));
}

void TConfig_Drv::ApplyInputsSetting() {
    std::array<int, kInputFunctions> inputs{};
    for (int f = 0; f < kInputFunctions; ++f) inputs[std::size_t(f)] = inputCombos[std::size_t(f)]->currentIndex();
    // The packing is given the cached register value as well as the chosen inputs.
    const uint32_t v = PackInputsSetting(inputs, CachedBits(drive::kRegInputsSetting));
    SetCached(drive::kRegInputsSetting, v);
    GroupBox1->setTitle(QStr(InputsSettingCaption(v)));
    // The lists are refilled so the register's line shows the new value.
    FillObjectLists();
}

void TConfig_Drv::ApplyInputsLevel() {
    std::array<int, kInputFunctions> positions{};
    for (int f = 0; f < kInputFunctions; ++f)
        positions[std::size_t(f)] = std::max(0, levelCombos[std::size_t(f)]->currentIndex());
    const uint32_t v = PackInputsLevel(positions);
    GroupBox2->setTitle(QStr(InputsLevelCaption(v)));
    SetCached(drive::kRegInputsLevel, v);
    FillObjectLists();
}

void TConfig_Drv::ApplyWorkingSettings() {
    std::array<bool, kWorkingFlags> flags{};
    for (int n = 0; n < kWorkingFlags; ++n) flags[std::size_t(n)] = DWS_B[std::size_t(n)]->isChecked();
    SetCached(drive::kRegDriveWorkingSettings, PackWorkingSettings(flags));
    FillObjectLists();
}

void TConfig_Drv::BitBtn6Click() {
    // A failed read stops before the second register is read, leaving the page as it was.
    if (ReadObjectToCache(Node(), drive::kRegInputsLevel) != 0) {
        Ui().ShowMessage(kReadDataFailed, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ShowInputsLevel();
    if (ReadObjectToCache(Node(), drive::kRegInputsSetting) != 0) {
        Ui().ShowMessage(kReadDataFailed, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ShowInputsSetting();
    FillObjectLists();
}

void TConfig_Drv::BitBtn3Click() {
    // The shown choices are packed into the cache first, so the write sends what the page shows; a
    // failure stops before the level register is written.
    ApplyInputsSetting();
    if (WriteObjectFromCache(Node(), drive::kRegInputsSetting) != 0) {
        Ui().ShowMessage(kWriteDataFailed, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ApplyInputsLevel();
    if (WriteObjectFromCache(Node(), drive::kRegInputsLevel) != 0)
        Ui().ShowMessage(kWriteDataFailed, kTitleSystemMessage, MessageIcon::Error);
}

void TConfig_Drv::BitBtn7Click() {
    if (ReadObjectToCache(Node(), drive::kRegDriveWorkingSettings) != 0) {
        Ui().ShowMessage(kReadDataFailed, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    ShowWorkingSettings();
    FillObjectLists();
}

void TConfig_Drv::BitBtn8Click() {
    // The check boxes are packed into the cache before the write, so the drive receives exactly
    // what is shown.
    ApplyWorkingSettings();
    if (WriteObjectFromCache(Node(), drive::kRegDriveWorkingSettings) != 0) {
        Ui().ShowMessage(kWriteDataFailed, kTitleSystemMessage, MessageIcon::Error);
        return;
    }
    FillObjectLists();
}
