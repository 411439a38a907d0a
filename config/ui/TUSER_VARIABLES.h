#pragma once
// TUSER_VARIABLES: "Application User Variables Alias". One grid row per user variable
// of the active dictionary: its name and the alias shown in its place everywhere.
#include <QDialog>

class QPushButton;
class QTableWidget;

class TUSER_VARIABLES : public QDialog {
    Q_OBJECT
public:
    explicit TUSER_VARIABLES(QWidget* parent = nullptr);

    void FormShow();     // fill the grid
    void BitBtn2Click(); // OK: store the aliases and close
    void BitBtn1Click(); // Cancel

    QTableWidget* StringGrid1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

protected:
    void showEvent(QShowEvent* event) override;
};

// Grid sizes are designed at 96 pixels per inch; other screens scale them up by a
// further 15 percent, in 32-bit float, truncated.
int ScaleForScreen(int size, float pixelsPerInch);
