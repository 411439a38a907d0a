#pragma once
// TFormEdit: "Lot Certification", the lot preview. In print mode (a lot has just been
// completed, or a completed lot was never printed) it cannot be closed before the
// certificate was printed; in view mode it only shows the lot so far.
#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

class QComboBox;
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
    // The lot the text belongs to: its name goes into the proposed PDF file name, so one
    // lot's certificate never replaces another's.
    void SetLotName(const QString& name) { lotName_ = name; }
    // View mode: the lot in progress (its name, or empty when there is none) and the
    // completed lots whose certificates this station keeps, which can be printed again.
    using LoadLot = std::function<std::optional<QStringList>(const QString& lotName)>;
    void SetEarlierLots(const QString& current, const QStringList& kept, LoadLot load);
    // Shows the window modally in `mode`; it returns to print mode afterwards.
    int ShowModal(Mode mode);
    bool Printed() const { return printed_; }

    void FormShow();
    void ButtonPrintClick();
    void ButtonReprintClick();
    void LotListChange(int index);

    QPushButton* ButtonPrint;
    QLabel* Label1;
    QLabel* LabelPrinter;
    QLabel* LotLabel;
    QComboBox* LotList;        // view mode: the lot in progress and the printed lots
    QPushButton* ButtonReprint;  // view mode: "Print Again" for a printed lot
    QPlainTextEdit* RichEdit1;

    // Escape and the close button: refused in print mode before printing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool MayClose();
    // The printer dialog, then the text: true when it was printed.
    bool PrintText(const QString& lotName);

    Mode mode_ = Mode::Print;
    bool printed_ = false;
    QString lotName_;
    QString currentLot_;
    QStringList currentText_;
    LoadLot loadLot_;
};
