#pragma once
// The calibration tools of the diagnostics window's "Calibration Values" page (full
// mode): "&Def Val" (BitBtn11), "&STORE" (BitBtn12) and "&Import" (BitBtn14).
//
// The page owns its fields; this class finds them by objectName under `page` (QLineEdit
// VRFH .. AVVBUS, MOTTHWL, MOTTHPL, AI0GAIN, AI00VOFF, AI1GAIN, AI10VOFF, PCODE, RNUM,
// SNUM; QComboBox SENSTYPE with the items "Undefined", "KTY81 121", "LM35"; QLabel
// PCODE_LABEL and RNUM_LABEL), adds the three buttons to `row` and a label with the
// import result file's path (ImportResultLabel). The window gives what it knows through
// the context:
//
//     CalibrationPageContext ctx;
//     ctx.node = [this] { return SelectedNode(); };
//     ctx.firmwareText = [main] { return main->Edit3->text().toStdString(); };
//     ctx.driveVersionText = [main] { return main->Edit9->text().toStdString(); };
//     ctx.lastRead = [this]() -> const CalibrationBlocks* { return &calibrationBlocks_; };
//     calibrationButtons_ = new CalibrationButtons(calibrationPage, buttonRow, ctx);
#include <QObject>
#include <functional>
#include <string>

#include "factory/Calibration.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

struct CalibrationPageContext {
    std::function<uint8_t()> node;
    std::function<std::string()> firmwareText;      // the main window's firmware version field
    std::function<std::string()> driveVersionText;  // the main window's drive version field
    // What the page last read from the drive (its calibration and analog input blocks);
    // nullptr: STORE reads them first.
    std::function<const CalibrationBlocks*()> lastRead;
    std::function<void()> stored;  // after a successful STORE (the page may refresh)
};

class CalibrationButtons : public QObject {
    Q_OBJECT
public:
    CalibrationButtons(QWidget* page, QBoxLayout* row, CalibrationPageContext context);

    CalibrationFields Fields() const;
    void SetFields(const CalibrationFields& fields);

    QPushButton* BitBtn11 = nullptr;  // "&Def Val"
    QPushButton* BitBtn12 = nullptr;  // "&STORE"
    QPushButton* BitBtn14 = nullptr;  // "&Import"
    QLabel* ImportResultLabel = nullptr;

    void BitBtn11Click();
    void BitBtn12Click();
    void BitBtn14Click();

private:
    QWidget* page_;
    CalibrationPageContext context_;
};
