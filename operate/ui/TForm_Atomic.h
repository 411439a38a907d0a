#pragma once
// TForm_Atomic: "Redezi-12 Test". The drive's program memory read and written block by
// block in a context (the grid shows blocks 0 to 10; all 22 live in the buffer), the
// program's password (masked), emergency handler and counter, and its master and status
// registers. Shown from the main window's custom code.
#include <QDialog>
#include <array>
#include <functional>

#include "operate/ProgramMemory.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class TForm_Atomic : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Atomic(std::function<int()> node, QWidget* parent = nullptr);

    void FormShow();      // grid headers and row labels
    void BitBtn3Click();  // Main Program: Read All
    void BitBtn1Click();  // Main Program: Write All
    void BitBtn6Click();  // Read Block
    void BitBtn2Click();  // Write Block
    void BitBtn4Click();  // Miscellaneous: Read All
    void BitBtn5Click();  // Miscellaneous: Write All
    void Button1Click();  // Set master register
    void Button2Click();  // Get status register

    QSpinBox* CSpinEdit1;  // Block:
    QSpinBox* CSpinEdit2;  // Context:
    QTableWidget* StringGrid1;
    QPushButton* BitBtn3;
    QPushButton* BitBtn1;
    QPushButton* BitBtn6;
    QPushButton* BitBtn2;
    QLineEdit* Edit1;  // password (masked)
    QCheckBox* ShowPassword;
    QLineEdit* Edit2;  // emergency handler, hexadecimal
    QLineEdit* Edit3;  // program counter
    QPushButton* BitBtn4;
    QPushButton* BitBtn5;
    QLineEdit* Edit4;  // master register
    QPushButton* Button1;
    QLineEdit* Edit5;  // status register
    QPushButton* Button2;

    // The program of the context last transferred, and which of its blocks hold what the
    // drive has (read) or what the user typed (edited); Write All sends only those.
    ProgramBuffer buffer{};
    std::array<bool, drive::kProgramBlocks> known{};
    // The context's loading wait (LinkWaitMs when empty; tests pass a clock).
    ProgramWait wait;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowBlock(int block);  // grid rows of a block from the buffer
    // Parses the grid rows of the blocks into the buffer. False, with a message naming
    // the first row that does not parse, and nothing changed.
    bool ParseRows(int firstBlock, int lastBlock);
    void Warn(const std::string& text);

    std::function<int()> node_;
    bool filling_ = false;  // the window itself is writing the grid
};
