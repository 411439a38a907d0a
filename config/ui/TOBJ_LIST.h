#pragma once
// TOBJ_LIST: "TQR Drive Modbus Object List". The objects of the active dictionary by
// category; the chosen ones go into the main window's watch list.
#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "model/ObjectDictionary.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

constexpr int kObjectListLines = 512;

// One line of the list: "<display name padded to 34> <index>".
std::string ObjectListLine(int row);

class TOBJ_LIST : public QDialog {
    Q_OBJECT
public:
    // insertWatchLine adds a line to the watch list; false when the list is full.
    explicit TOBJ_LIST(std::function<bool(const QString& line)> insertWatchLine, QWidget* parent = nullptr);

    void Rebuild();
    void CheckBoxClick();  // any category box
    void CheckBox9Click(); // All
    void BitBtn1Click();   // Insert (also a double click)
    void BitBtn2Click();   // Cancel

    QListWidget* Lista;
    QLineEdit* FilterEdit;
    // Category boxes in list order: Motor, Elec. Gear, Feedback, Impact, I/O, Settings,
    // Variables, Misc.
    std::array<QCheckBox*, 8> categoryBoxes{};
    QCheckBox* CheckBox9;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

    // The row copied for each list line; a heading's entry has index -1.
    const std::vector<ObjectDescriptor>& LineTable() const { return lineTable_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<bool(const QString&)> insertWatchLine_;
    std::vector<ObjectDescriptor> lineTable_;
};

constexpr const char* kWatchListFullMessage =
    "The watch list is full (256 objects)! Delete some objects from it before inserting new ones.";
