#pragma once
// TCustom1: "Custom Application Window". The six program cells of the custom
// application (instruction and six parameters each), the working mode and the position
// sensor parameters, kept in the object value cache and exchanged with the drive's
// user variables. Shown from the main window's custom code.
#include <QDialog>
#include <array>
#include <functional>
#include <map>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;

class TCustom1 : public QDialog {
    Q_OBJECT
public:
    explicit TCustom1(std::function<int()> node, QWidget* parent = nullptr);

    void FormShow();    // grid headers; display from the cache
    void FormClose();   // collect what was edited into the cache
    void BitBtn1Click();  // Read All
    void BitBtn2Click();  // Write All

    QTableWidget* StringGrid1;
    QLineEdit* MOD_C1;
    QLineEdit* SERRORE;
    QLineEdit* QSENSORE;
    QLineEdit* PVITE;
    QLineEdit* QMINSENSMV;
    QLineEdit* QMAXSENSMV;
    QLineEdit* QMINSENSMM;
    QLineEdit* QMAXSENSMM;
    QLineEdit* RSTATO;
    QLineEdit* RCONTROL;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;  // "&Import": no action

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One value on the window: its object and how to get and set its text.
    struct Field {
        int32_t index;
        bool readOnly;
        QString name;  // for messages: "Parametro 2 (cella 103)", "SERRORE"
        std::function<QString()> text;
        std::function<void(const QString&)> setText;
        std::function<void(bool)> setEnabled;
        std::function<void()> markUnread;
    };
    void Display();
    // Stores the texts of the fields (all, or only those changed since shown) into the
    // cache. Returns the names of fields whose text does not parse (not stored).
    std::vector<QString> Collect(bool changedOnly);

    std::function<int()> node_;
    std::vector<Field> fields_;
    std::map<int32_t, QString> shownText_;  // what Display put in each field
    bool read_ = false;                     // a Read All succeeded: Write All may send
};
