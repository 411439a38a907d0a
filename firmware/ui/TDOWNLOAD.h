#pragma once
// TDOWNLOAD: the firmware update window. Picks an image file, shows its checksum, checks
// that it suits the target drive, offers to keep the drive's configuration, and
// programs the flash (firmware/FlashProgram.h) with a gauge and a status line. The
// whole update holds the link; the window cannot be closed while it runs.
#include <QDialog>
#include <functional>

#include "firmware/FirmwareImage.h"
#include "firmware/FlashProgram.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

class TDOWNLOAD : public QDialog {
    Q_OBJECT
public:
    explicit TDOWNLOAD(QWidget* parent = nullptr);

    void FormShow();     // gauge to 0, STATUS empty
    void BitBtn1Click(); // Open
    void BitBtn2Click(); // Start
    bool Running() const { return running_; }

    // The main window's system code ("DRIVE Version:"): it pre-selects the file filter.
    std::function<QString()> systemCode;
    // Waits of the run (tests shorten them).
    FlashTiming timing;
    // Waits of the configuration send after an update (tests shorten them); empty: real.
    std::function<void(int ms)> transferWait;

    QLineEdit* Edit1;       // loaded file
    QPushButton* BitBtn1;   // &Open
    QSpinBox* CSpinEdit1;   // node
    QLineEdit* Edit2;       // checksum
    QProgressBar* CGauge1;
    QPushButton* BitBtn2;   // &Start
    QLineEdit* STATUS;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Unload();
    // Reads the file into the image and shows its checksum; says why and unloads when
    // it cannot.
    bool Load(const QString& file);
    // Offers to save the drive's configuration; false when the update should not start.
    bool OfferConfigurationBackup(uint8_t node, QString& savedFile);
    void OfferConfigurationRestore(uint8_t node, const QString& savedFile);
    void Program(uint8_t node, const QString& savedFile);

    FirmwareImage image_;
    QString file_;
    bool loaded_ = false;
    bool running_ = false;
};

// The filter of the open dialog in Qt's form: "Firmwares for TQRWx170 (ZRB05_4*.ebi)".
QString FirmwareDialogFilter(int index);
