#pragma once
// TLista_Errori: "Errors History". Lists the last eight errors the drive keeps, by name,
// with the working time at which each happened ("Abs") or how long ago ("Rel"). "&Clear"
// empties the drive's history after asking; "OK" and Esc close the window.
#include <QDialog>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

constexpr int kErrorsMinWidth = 404;
constexpr int kErrorsMinHeight = 213;
constexpr const char* kClearHistoryQuestion = "Clear the drive's error history?";

class TLista_Errori : public QDialog {
    Q_OBJECT
public:
    explicit TLista_Errori(QWidget* parent = nullptr);

    void FormShow();
    void ABS_TIMEClick();  // both radio buttons
    void BitBtn1Click();   // &Clear
    // Reads the history into the list. 0 = success; the list is left alone on failure.
    int ReadHistory();

    QListWidget* Lista;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QRadioButton* ABS_TIME;
    QRadioButton* REL_TIME;
    QLabel* CURR_TIME;

protected:
    void showEvent(QShowEvent* event) override;
};
