#pragma once
// TFormEdit: "Lot Certification", the lot preview. In print mode (a lot has just been
// completed, or a completed lot was never printed) it cannot be closed before the
// certificate was printed; in view mode it only shows the lot so far.
#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TFormEdit : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Print, View };

    explicit TFormEdit(QWidget* parent = nullptr);

    void SetText(const QStringList& lines);
    QStringList Text() const;
    // Shows the window modally in `mode`; it returns to print mode afterwards.
    int ShowModal(Mode mode);
    bool Printed() const { return printed_; }

    void FormShow();
    void ButtonPrintClick();

    QPushButton* ButtonPrint;
    QLabel* Label1;
    QLabel* LabelPrinter;
    QPlainTextEdit* RichEdit1;

    // Escape and the close button: refused in print mode before printing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool MayClose();

    Mode mode_ = Mode::Print;
    bool printed_ = false;
};
