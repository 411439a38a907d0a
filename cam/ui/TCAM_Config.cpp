/*
 * Builds the CAM configuration dialog as four tabs, Settings, Homing, Position and Jog, added in
 * that order, so their indices 0 to 3 are the ones BitBtn1Click uses to show a refused field. The
 * dialog holds a reference to a CamSettings owned by its caller. Each opening copies those
 * settings into the controls through FormShow, and Visibility hides the plates and encoder rows
 * that the check boxes rule out. OK parses every field into a copy of the settings, stops at the
 * first invalid one with a message on its tab, and assigns the copy back only when all fields
 * pass. Cancel rejects and writes nothing.
 */
#include "cam/ui/TCAM_Config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <charconv>
#include <optional>

#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"

namespace {

// Shown instead of the range message when the PPR text parses to exactly 0.
constexpr const char* kPprZeroMessage = "Encoder Pulses per revolution cannot be 0!";
constexpr int kMaxPlates = 127;
// Upper bound for PPR. With the lower bound of 1 it gives the 1 to 65535 range named in the
// refusal text.
constexpr long kMaxPpr = 0xFFFF;  // one drive register

// Every text field gets the same 110-pixel maximum width and an object name, so each control can
// be found by name.
QLineEdit* Field(const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setMaximumWidth(110);
    return e;
}

// A field with its unit after it.
QWidget* WithUnit(QWidget* field, const char* unit) {
    // The container becomes the field's parent, which is why Visibility hides
    // CAM_Cfg_Enc_PPR->parentWidget(): that hides the unit label with the field.
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(field);
    h->addWidget(new QLabel(unit));
    // The stretch keeps the field and unit at the left instead of spreading them across the row.
    h->addStretch();
    return w;
}

QCheckBox* Check(const char* name, const char* caption) {
    auto* c = new QCheckBox(caption);
    c->setObjectName(name);
    return c;
}

// Accepts only a base-10 whole number that fills the trimmed text, with one optional leading '+'
// (skipped by hand, since from_chars takes no '+') or a '-'. For example, " +42 " gives 42 and
// "-7" gives -7. "12a" and "1.0" fail because parsing stops before the end, "" and "+" fail
// because nothing follows the sign, and values beyond long long fail through r.ec.
std::optional<long long> WholeNumber(const QString& typed) {
    const std::string text = typed.trimmed().toStdString();
    std::size_t b = !text.empty() && text[0] == '+' ? 1 : 0;
    long long v = 0;
    const auto r = std::from_chars(text.data() + b, text.data() + text.size(), v);
    if (text.size() == b || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// Every refusal text is built here, so the field's label and hint always appear the same way,
// followed by the note that nothing was stored.
QString Refusal(const QString& label, const QString& what) {
    return "Invalid value in \"" + label + "\": " + what + " Nothing was stored.";
}

// Binds a dialog field to the CamSettings member it is loaded from and stored to, through member
// pointers. FormShow and BitBtn1Click walk the same table instead of naming the nine fields twice.
struct IntegerRow {
    QLineEdit* TCAM_Config::*field;
    int32_t CamSettings::*value;
    const char* label;
};

// The nine integer fields in page order.
const IntegerRow kIntegerRows[] = {
    {&TCAM_Config::CAM_HOMING_ACCELERATION, &CamSettings::CAM_HOMING_ACCELERATION, "Homing Acceleration:"},
    {&TCAM_Config::CAM_HOMING_DECELERATION, &CamSettings::CAM_HOMING_DECELERATION, "Homing Deceleration:"},
    {&TCAM_Config::CAM_HOMING_VELOCITY, &CamSettings::CAM_HOMING_VELOCITY, "Homing Velocity:"},
    {&TCAM_Config::CAM_POS_ACCELERATION, &CamSettings::CAM_POS_ACCELERATION, "Position Acceleration:"},
    {&TCAM_Config::CAM_POS_DECELERATION, &CamSettings::CAM_POS_DECELERATION, "Position Deceleration:"},
    {&TCAM_Config::CAM_POS_VELOCITY, &CamSettings::CAM_POS_VELOCITY, "Position Velocity:"},
    {&TCAM_Config::CAM_JOG_ACCELERATION, &CamSettings::CAM_JOG_ACCELERATION, "Jog Acceleration:"},
    {&TCAM_Config::CAM_JOG_DECELERATION, &CamSettings::CAM_JOG_DECELERATION, "Jog Deceleration:"},
    {&TCAM_Config::CAM_JOG_VELOCITY, &CamSettings::CAM_JOG_VELOCITY, "Jog Velocity:"},
};

}  // namespace

// settings_ is a reference, so the CamSettings passed in must outlive the dialog. Nothing is read
// from it until an opening runs FormShow.
TCAM_Config::TCAM_Config(CamSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    setObjectName("TCAM_Config");
    setWindowTitle("CAM Application Configuration");
    PageControl1 = new QTabWidget;
    PageControl1->setObjectName("PageControl1");

    // "Settings" page.
    CAM_Cfg_Single = Check("CAM_Cfg_Single", "Single Drive Modality");
    CAM_Cfg_Num_Plates = new QSpinBox;
    CAM_Cfg_Num_Plates->setObjectName("CAM_Cfg_Num_Plates");
    CAM_Cfg_Num_Plates->setRange(1, kMaxPlates);
    // QSpinBox edits through an inner QLineEdit. Naming it Edit2 lets it be found like the other
    // named controls.
    Edit2 = CAM_Cfg_Num_Plates->findChild<QLineEdit*>();
    Edit2->setObjectName("Edit2");
    CAM_Cfg_Int_Enc = Check("CAM_Cfg_Int_Enc", "Use Internal Encoder for CAM");
    CAM_Cfg_Int_Enc_Num = new QComboBox;
    CAM_Cfg_Int_Enc_Num->setObjectName("CAM_Cfg_Int_Enc_Num");
    CAM_Cfg_Int_Enc_Num->addItems({"Encoder #0", "Encoder #1"});
    CAM_Cfg_Zero_Sig = Check("CAM_Cfg_Zero_Sig", "Zero Encoder Signal");
    CAM_Cfg_Enc_PPR = Field("CAM_Cfg_Enc_PPR");
    CAM_Cfg_Auto_Home = Check("CAM_Cfg_Auto_Home", "Automatic Homing at Switch-on");
    CAM_Cfg_Auto_Start = Check("CAM_Cfg_Auto_Start", "Automatic Start at Switch-on");
    PlatesLabel = new QLabel("Carousel Plates #:");
    EncoderLabel = new QLabel("Encoder #:");
    PprLabel = new QLabel("Internal Encoder PPR:");
    auto* settingsGroup = new QGroupBox("CAM Application Settings");
    auto* sf = new QFormLayout(settingsGroup);
    sf->addRow(CAM_Cfg_Single);
    sf->addRow(PlatesLabel, CAM_Cfg_Num_Plates);
    sf->addRow(CAM_Cfg_Int_Enc);
    sf->addRow(EncoderLabel, CAM_Cfg_Int_Enc_Num);
    sf->addRow(CAM_Cfg_Zero_Sig);
    sf->addRow(PprLabel, WithUnit(CAM_Cfg_Enc_PPR, "pulses/rev"));
    sf->addRow(CAM_Cfg_Auto_Home);
    sf->addRow(CAM_Cfg_Auto_Start);

    // Builds one tab. For each tuple it creates a field, stores it into the member given by
    // pointer, and adds a labelled row with its unit. addTab appends, so the order of the calls
    // below fixes the tab indices.
    auto page = [this](const char* title, const char* groupTitle,
                       std::initializer_list<std::tuple<const char*, QLineEdit**, const char*, const char*>> rows) {
        auto* group = new QGroupBox(groupTitle);
        auto* form = new QFormLayout(group);
        for (const auto& [label, field, name, unit] : rows) {
            *field = Field(name);
            form->addRow(label, WithUnit(*field, unit));
        }
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(group);
        v->addStretch();
        PageControl1->addTab(w, title);
    };
    {
        // The Settings tab is added before the three page calls, so it takes index 0. Homing,
        // Position and Jog then take 1, 2 and 3, the indices passed to refuse in BitBtn1Click.
        auto* w = new QWidget;
        auto* v = new QVBoxLayout(w);
        v->addWidget(settingsGroup);
        v->addStretch();
        PageControl1->addTab(w, "Settings");
    }
    page("Homing", "Homing Procedure Settings",
         {{"Homing Overrun:", &CAM_HOMING_OVERRUN, "CAM_HOMING_OVERRUN", "deg"},
          {"Homing Offset:", &CAM_HOMING_OFFSET, "CAM_HOMING_OFFSET", "deg"},
          {"Homing Position:", &CAM_HOMING_POSITION, "CAM_HOMING_POSITION", "deg"},
          {"Homing Acceleration:", &CAM_HOMING_ACCELERATION, "CAM_HOMING_ACCELERATION", "ms"},
          {"Homing Deceleration:", &CAM_HOMING_DECELERATION, "CAM_HOMING_DECELERATION", "ms"},
          {"Homing Velocity:", &CAM_HOMING_VELOCITY, "CAM_HOMING_VELOCITY", "RPM"}});
    page("Position", "Position Procedure Settings",
         {{"Position Acceleration:", &CAM_POS_ACCELERATION, "CAM_POS_ACCELERATION", "ms"},
          {"Position Deceleration:", &CAM_POS_DECELERATION, "CAM_POS_DECELERATION", "ms"},
          {"Position Velocity:", &CAM_POS_VELOCITY, "CAM_POS_VELOCITY", "RPM"}});
    page("Jog", "Jog Procedure Settings",
         {{"Jog Acceleration:", &CAM_JOG_ACCELERATION, "CAM_JOG_ACCELERATION", "ms"},
          {"Jog Deceleration:", &CAM_JOG_DECELERATION, "CAM_JOG_DECELERATION", "ms"},
          {"Jog Velocity:", &CAM_JOG_VELOCITY, "CAM_JOG_VELOCITY", "RPM"}});

    BitBtn1 = new QPushButton("OK");
    BitBtn1->setObjectName("BitBtn1");
    BitBtn2 = new QPushButton("Cancel");
    BitBtn2->setObjectName("BitBtn2");
    // OK is the default button, so Enter in a line edit runs BitBtn1Click.
    BitBtn1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(ScrollBody(this));
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);

    // Every check box re-runs Visibility, although only Single Drive and Internal Encoder change
    // what it shows. For the other three it simply repeats the same visibility.
    for (QCheckBox* c : {CAM_Cfg_Single, CAM_Cfg_Int_Enc, CAM_Cfg_Zero_Sig, CAM_Cfg_Auto_Home, CAM_Cfg_Auto_Start})
        connect(c, &QCheckBox::toggled, this, &TCAM_Config::Visibility);
    connect(BitBtn1, &QPushButton::clicked, this, &TCAM_Config::BitBtn1Click);
    // Cancel only rejects. settings_ is written only in BitBtn1Click, so nothing typed is kept.
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

void TCAM_Config::setVisible(bool visible) {
    // Only the change from hidden to visible counts as an opening. A setVisible(true) on a dialog
    // already shown does not reload the fields over what the user typed.
    const bool opening = visible && !isVisible();
    // FormShow runs before the window appears, so the first frame already shows the stored
    // settings and the right rows.
    if (opening) FormShow();
    QDialog::setVisible(visible);
    if (!opening) return;
    // Sized and placed once shown, when the layouts know which rows FormShow left: the
    // size the fields need, in the middle of the editor, at every opening.
    if (layout()) layout()->activate();
    resize(sizeHint().expandedTo(minimumSizeHint()));
    // Centres on the top-level window of the parent. With no parent, the dialog keeps the place
    // the system gives it.
    if (QWidget* over = parentWidget() ? parentWidget()->window() : nullptr)
        move(over->geometry().center() - rect().center());
}

void TCAM_Config::FormShow() {
    // Each check box mirrors one bit of CamFlags. The encoder number bit selects index 1 when set
    // and index 0 otherwise.
    const uint16_t f = settings_.CamFlags;
    CAM_Cfg_Single->setChecked(f & cam_flags::kSingleDrive);
    CAM_Cfg_Int_Enc->setChecked(f & cam_flags::kInternalEncoder);
    CAM_Cfg_Zero_Sig->setChecked(f & cam_flags::kZeroSignal);
    CAM_Cfg_Auto_Home->setChecked(f & cam_flags::kAutoHome);
    CAM_Cfg_Auto_Start->setChecked(f & cam_flags::kAutoStart);
    CAM_Cfg_Int_Enc_Num->setCurrentIndex((f & cam_flags::kEncoderNumber) ? 1 : 0);
    // QSpinBox clamps to 1..kMaxPlates, so a stored count outside that range shows as the nearest
    // bound, and OK would store that bound.
    CAM_Cfg_Num_Plates->setValue(settings_.CAM_Cfg_Num_Plates);
    // The value is shown as unsigned: a stored -1 would appear as 4294967295, which OK then
    // refuses as out of range.
    CAM_Cfg_Enc_PPR->setText(QString::number(uint32_t(settings_.CAM_Cfg_Enc_PPR)));
    CAM_HOMING_OVERRUN->setText(QString::fromStdString(FormatOneDecimal(settings_.CAM_HOMING_OVERRUN)));
    CAM_HOMING_OFFSET->setText(QString::fromStdString(FormatOneDecimal(settings_.CAM_HOMING_OFFSET)));
    CAM_HOMING_POSITION->setText(QString::fromStdString(FormatOneDecimal(settings_.CAM_HOMING_POSITION)));
    // Fills the nine integer fields in kIntegerRows order, reading each CamSettings member through
    // its member pointer.
    for (const IntegerRow& r : kIntegerRows) (this->*r.field)->setText(QString::number(settings_.*r.value));
    // setChecked emits toggled only when the state changes, so if every box already matched, no
    // Visibility call would happen. Calling it here makes the rows match the loaded flags in every
    // case.
    Visibility();
}

void TCAM_Config::Visibility() {
    // The plate count matters only with more than one drive, so it is hidden while Single Drive
    // Modality is checked.
    const bool plates = !CAM_Cfg_Single->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(PlatesLabel), static_cast<QWidget*>(CAM_Cfg_Num_Plates)}) w->setVisible(plates);
    const bool encoder = CAM_Cfg_Int_Enc->isChecked();
    // The encoder number, zero signal and PPR rows exist only with the internal encoder. Hiding
    // the PPR field's WithUnit container also hides its unit label.
    for (QWidget* w : {static_cast<QWidget*>(EncoderLabel), static_cast<QWidget*>(CAM_Cfg_Int_Enc_Num),
                       static_cast<QWidget*>(CAM_Cfg_Zero_Sig), static_cast<QWidget*>(PprLabel),
                       static_cast<QWidget*>(CAM_Cfg_Enc_PPR), CAM_Cfg_Enc_PPR->parentWidget()})
        w->setVisible(encoder);
}

void TCAM_Config::BitBtn1Click() {
    // Everything is read and checked first; the settings change only when all is valid.
    CamSettings s = settings_;
    // Switches to the tab holding the bad field, focuses it and shows the message. It returns
    // void, so "return refuse(...)" ends BitBtn1Click with s discarded and settings_ unchanged.
    auto refuse = [this](int page, QLineEdit* field, const QString& text) {
        PageControl1->setCurrentIndex(page);
        field->setFocus();
        Ui().ShowMessage(text, kTitleSystemMessage, MessageIcon::Error);
    };
    uint16_t flags = s.CamFlags;
    // Sets or clears one bit and keeps the rest as stored. For example, flags 0b0101 with bit
    // 0b0100 cleared give 0b0001, and with 0b0010 set give 0b0111.
    auto setBit = [&flags](uint16_t bit, bool on) { flags = on ? uint16_t(flags | bit) : uint16_t(flags & ~bit); };
    setBit(cam_flags::kSingleDrive, CAM_Cfg_Single->isChecked());
    setBit(cam_flags::kInternalEncoder, CAM_Cfg_Int_Enc->isChecked());
    // The encoder number bit is taken from the combo box even while the internal encoder is off
    // and its row is hidden.
    setBit(cam_flags::kEncoderNumber, CAM_Cfg_Int_Enc_Num->currentIndex() == 1);
    setBit(cam_flags::kZeroSignal, CAM_Cfg_Zero_Sig->isChecked());
    setBit(cam_flags::kAutoHome, CAM_Cfg_Auto_Home->isChecked());
    setBit(cam_flags::kAutoStart, CAM_Cfg_Auto_Start->isChecked());
    s.CamFlags = flags;
    // value() already lies within 1..kMaxPlates, so no check is needed.
    s.CAM_Cfg_Num_Plates = CAM_Cfg_Num_Plates->value();

    const auto ppr = WholeNumber(CAM_Cfg_Enc_PPR->text());
    // Zero gets its own message. Text that is not a whole number, negatives, and values above
    // 65535 get the range message below. For example, "0" gives the zero message, while "-3",
    // "70000" and "abc" give the range message.
    if (ppr && *ppr == 0) return refuse(0, CAM_Cfg_Enc_PPR, kPprZeroMessage);
    if (!ppr || *ppr < 1 || *ppr > kMaxPpr)
        return refuse(0, CAM_Cfg_Enc_PPR, Refusal("Internal Encoder PPR:", "type a whole number from 1 to 65535."));
    // The range check above keeps the value within int32_t, so the cast is exact.
    s.CAM_Cfg_Enc_PPR = int32_t(*ppr);

    // The three homing distances on tab 1 are floats, so they go through ParseCamNumber instead of
    // WholeNumber.
    struct Distance {
        QLineEdit* field;
        float* value;
        const char* label;
    };
    const Distance distances[] = {{CAM_HOMING_OVERRUN, &s.CAM_HOMING_OVERRUN, "Homing Overrun:"},
                                  {CAM_HOMING_OFFSET, &s.CAM_HOMING_OFFSET, "Homing Offset:"},
                                  {CAM_HOMING_POSITION, &s.CAM_HOMING_POSITION, "Homing Position:"}};
    QString corrected[3];
    for (int i = 0; i < 3; ++i) {
        const Distance& d = distances[i];
        // A comma typed as the decimal separator becomes a point before parsing. The corrected
        // text waits in corrected[] and reaches the fields only once every check has passed.
        corrected[i] = QString::fromStdString(CommaToPointText(d.field->text().toStdString()));
        const auto v = ParseCamNumber(corrected[i].toStdString());
        // A distance is refused if it does not parse or if CamDegreesToCounts rejects it.
        if (!v || !CamDegreesToCounts(float(*v)))
            return refuse(1, d.field, Refusal(d.label, "type a distance in degrees, for example 12.5."));
        *d.value = float(*v);
    }

    // Walks kIntegerRows in page order: indices 0 to 2 are on Homing (tab 1), 3 to 5 on Position
    // (tab 2) and 6 to 8 on Jog (tab 3). For example, a bad Position Deceleration is i = 4, so tab
    // 2 is shown.
    for (int i = 0; i < 9; ++i) {
        QLineEdit* field = this->*kIntegerRows[i].field;
        const auto v = WholeNumber(field->text());
        // WholeNumber yields a long long, so this range test is what keeps the int32_t cast exact.
        if (!v || *v < INT32_MIN || *v > INT32_MAX)
            return refuse(i < 3 ? 1 : i < 6 ? 2 : 3, field, Refusal(kIntegerRows[i].label, "type a whole number."));
        s.*kIntegerRows[i].value = int32_t(*v);
    }

    // Reached only when every field is valid. Because the corrected text is written back only
    // here, an earlier refusal leaves the user's typing untouched.
    for (int i = 0; i < 3; ++i) distances[i].field->setText(corrected[i]);
    // One assignment stores every field at once, so the caller's settings never hold a mix of old
    // and new values.
    settings_ = s;
    accept();
}
