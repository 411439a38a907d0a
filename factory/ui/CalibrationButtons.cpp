/*
 * Adds the Def Val, STORE and Import buttons and an import-result label to a row, and moves
 * calibration values between the page's named editors and a CalibrationFields value. Fields reads
 * every editor listed in kTextFields plus the SENSTYPE combo's index, and SetFields writes the
 * same widgets back, so both go through one table. Each button handler first reads the page with
 * Fields, hands the value to a core call that changes it in place, and then writes it back only
 * when the outcome allows it. Messages the core returns are shown after the page has been updated.
 */
#include "factory/ui/CalibrationButtons.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "comm/LinkBusy.h"
#include "common/ui/Prompts.h"
#include "common/ui/PushButton.h"

namespace {

// Pairs an editor's objectName with the CalibrationFields string member it holds, so Fields and
// SetFields read and write the same set of fields.
struct TextField {
    const char* name;
    std::string CalibrationFields::*member;
};
// Each name must match an objectName under the page; a name with no matching editor is skipped
// without notice in both directions.
const TextField kTextFields[] = {
    {"VRFH", &CalibrationFields::VRFH},         {"ADCRFH", &CalibrationFields::ADCRFH},
    {"AVIS", &CalibrationFields::AVIS},         {"AVIS_PHB", &CalibrationFields::AVIS_PHB},
    {"AVVW", &CalibrationFields::AVVW},         {"AVVW_PHB", &CalibrationFields::AVVW_PHB},
    {"AVVWPR", &CalibrationFields::AVVWPR},     {"AVVWPR_PHB", &CalibrationFields::AVVWPR_PHB},
    {"AVTEMP", &CalibrationFields::AVTEMP},     {"AVVBUS", &CalibrationFields::AVVBUS},
    {"MOTTHWL", &CalibrationFields::MOTTHWL},   {"MOTTHPL", &CalibrationFields::MOTTHPL},
    {"AI0GAIN", &CalibrationFields::AI0GAIN},   {"AI00VOFF", &CalibrationFields::AI00VOFF},
    {"AI1GAIN", &CalibrationFields::AI1GAIN},   {"AI10VOFF", &CalibrationFields::AI10VOFF},
    {"PCODE", &CalibrationFields::PCODE},       {"RNUM", &CalibrationFields::RNUM},
    {"SNUM", &CalibrationFields::SNUM},
};

// Shows the messages one after another in the order the core returned them; an empty list shows
// nothing.
void Show(const std::vector<UserMessage>& messages) {
    for (const UserMessage& m : messages)
        Ui().ShowMessage(QString::fromStdString(m.text), QString::fromStdString(m.title), m.icon);
}

}  // namespace

// The page is the QObject parent, so this object is destroyed with the page; the widgets go into
// the row in the order Def Val, STORE, Import, result label.
CalibrationButtons::CalibrationButtons(QWidget* page, QBoxLayout* row, CalibrationPageContext context)
    : QObject(page), page_(page), context_(std::move(context)) {
    BitBtn11 = PushButton("BitBtn11", "&Def Val");
    row->addWidget(BitBtn11);
    BitBtn12 = PushButton("BitBtn12", "&STORE");
    row->addWidget(BitBtn12);
    BitBtn14 = PushButton("BitBtn14", "&Import");
    row->addWidget(BitBtn14);
    ImportResultLabel = new QLabel;
    ImportResultLabel->setObjectName("ImportResultLabel");
    ImportResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(ImportResultLabel);
    connect(BitBtn11, &QPushButton::clicked, this, &CalibrationButtons::BitBtn11Click);
    connect(BitBtn12, &QPushButton::clicked, this, &CalibrationButtons::BitBtn12Click);
    connect(BitBtn14, &QPushButton::clicked, this, &CalibrationButtons::BitBtn14Click);
}

// Starts from a default-constructed CalibrationFields, so a member whose editor is not found keeps
// its default value.
CalibrationFields CalibrationButtons::Fields() const {
    CalibrationFields f;
    for (const TextField& t : kTextFields)
        if (auto* edit = page_->findChild<QLineEdit*>(t.name)) f.*t.member = edit->text().toStdString();
    // The combo's index is stored, not its text, so the index must follow the item order; an empty
    // combo gives -1.
    if (auto* combo = page_->findChild<QComboBox*>("SENSTYPE")) f.SENSTYPE = combo->currentIndex();
    return f;
}

void CalibrationButtons::SetFields(const CalibrationFields& f) {
    for (const TextField& t : kTextFields)
        if (auto* edit = page_->findChild<QLineEdit*>(t.name)) edit->setText(QString::fromStdString(f.*t.member));
    if (auto* combo = page_->findChild<QComboBox*>("SENSTYPE")) combo->setCurrentIndex(f.SENSTYPE);
}

// Defaults are applied over what the page holds now, so any value ApplyDefaultValues leaves
// unchanged stays as typed; the board family comes from the firmware text given by the context.
void CalibrationButtons::BitBtn11Click() {
    CalibrationFields f = Fields();
    ApplyDefaultValues(BoardFamilyOf(context_.firmwareText()), f);
    SetFields(f);
}

void CalibrationButtons::BitBtn14Click() {
    const auto board = Ui().InputText("Choose Board", "Insert Serial Number (enter for the last tested): ");
    // Cancelling the prompt leaves the page unchanged; an empty entry is passed on as an empty
    // board text.
    if (!board) return;
    ImportRequest request{TesterReportPath(), board->toStdString(), context_.firmwareText(),
                          context_.driveVersionText(), ImportResultPath()};
    CalibrationFields f = Fields();
    const ImportOutcome out = ImportCalibration(request, f);
    // Every outcome except Refused writes the merged fields back, even when the messages report
    // problems.
    if (out.status != ImportStatus::Refused) {
        SetFields(f);
        // The labels show the codes STORE will write, decoded, not those of the drive.
        const BoardId id = ParseBoardId(request.boardText);
        // The codes are packed with the first value in the high 16 bits: productCode 3 and
        // productVersion 2 give (3 << 16) | 2 = 0x30002, since << binds tighter than |.
        if (auto* label = page_->findChild<QLabel*>("PCODE_LABEL"))
            label->setText(QString::fromStdString(ProductCodeLabel(id.productCode << 16 | id.productVersion)));
        if (auto* label = page_->findChild<QLabel*>("RNUM_LABEL"))
            label->setText(QString::fromStdString(RevisionLabel(id.mountingRevision << 16 | id.pcbRevision)));
    }
    // Without a written result, the label keeps the path of an earlier import.
    if (out.resultWritten)
        ImportResultLabel->setText("Results: " + QString::fromStdString(out.resultPath));
    Show(out.messages);
}

void CalibrationButtons::BitBtn12Click() {
    const uint8_t node = context_.node();
    // Held for the whole handler, so it covers both the optional read below and the store.
    LinkBusyGuard busy;
    // Owns the blocks when they are read here; base then points into it, so it must outlive the
    // StoreCalibration call.
    std::optional<CalibrationBlocks> read;
    // With no lastRead callback, or one that returns nullptr, the blocks are read from the drive
    // first.
    const CalibrationBlocks* base = context_.lastRead ? context_.lastRead() : nullptr;
    if (!base) {
        read = ReadCalibrationBlocks(node);
        if (!read) {
            Ui().ShowMessage("Unable to get calibration from drive!", kTitleSystemMessage, MessageIcon::Error);
            return;
        }
        base = &*read;
    }
    CalibrationFields f = Fields();
    const StoreOutcome out = StoreCalibration(node, f, *base);
    // The store may change the fields; those changes are shown only when it reports that it did
    // so.
    if (out.zrb9Defaults) SetFields(f);
    if (out.labelsRefreshed) {
        if (auto* label = page_->findChild<QLabel*>("PCODE_LABEL")) label->setText(QString::fromStdString(out.productLabel));
        if (auto* label = page_->findChild<QLabel*>("RNUM_LABEL")) label->setText(QString::fromStdString(out.revisionLabel));
    }
    Show(out.messages);
    // Called only after a successful store; TDiag uses it to read the page again.
    if (out.ok && context_.stored) context_.stored();
}
