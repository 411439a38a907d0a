#pragma once
// Values that were not read from the drive look unread: "----" (or nothing) in grey,
// never a 0 that could be taken for the drive's value.
//
//     GreyWhenUnread(Motor_R);   // once, when the field is built: "----" at first
//     Motor_R->setText("1200");  // a value read: shown as a value
//     MarkUnread(Motor_R);       // not current any more
#include <QString>

class QLineEdit;
class QTableWidgetItem;

inline const QString kUnreadText = QStringLiteral("----");

// From now on `edit` is drawn greyed whenever it shows "----" or nothing (its dynamic
// property "unread" says so too); it starts as "----".
void GreyWhenUnread(QLineEdit* edit);
void MarkUnread(QLineEdit* edit);
bool LooksUnread(const QLineEdit* edit);

// A grid cell: "----" in grey, or a value in the table's own colour.
void MarkUnread(QTableWidgetItem* item);
void ShowRead(QTableWidgetItem* item, const QString& text);
bool LooksUnread(const QTableWidgetItem* item);
