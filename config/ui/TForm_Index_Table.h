#pragma once
// TForm_Index_Table: a picture of how the indexing modalities use the drive's digital
// inputs B0_In0 to B0_In7 (Standard, Simple, Basic, Strobe).
#include <QDialog>
#include <QPixmap>

class QLabel;

constexpr int kIndexTableWidth = 675;
constexpr int kIndexTableHeight = 249;

// The table, drawn at 675 x 249 pixels.
QPixmap IndexingModalitiesPicture();

class TForm_Index_Table : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Index_Table(QWidget* parent = nullptr);
    QLabel* Image1;
};
