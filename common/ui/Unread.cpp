/*
 * Shows values that were not read from the drive as greyed text. A line edit recolours itself
 * whenever its text changes. Table cells are greyed or given back their colour only by explicit
 * calls. The edit's "unread" dynamic property records the state last drawn, so its palette is
 * replaced only when that state flips.
 */
#include "common/ui/Unread.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QTableWidgetItem>

namespace {

const char* kUnreadProperty = "unread";

bool IsUnreadText(const QString& text) { return text.isEmpty() || text == kUnreadText; }

void Follow(QLineEdit* edit, const QString& text) {
    const bool unread = IsUnreadText(text);
    // The first call, with the property not yet set, always applies a palette. Later calls return
    // early while the state stays the same, so typing digits into a field does not rebuild its
    // palette each time.
    if (edit->property(kUnreadProperty).isValid() && edit->property(kUnreadProperty).toBool() == unread) return;
    edit->setProperty(kUnreadProperty, unread);
    QPalette p = edit->palette();
    // The colours come from the application's palette for this widget and not from the edit's own
    // palette. The normal text colour can then still be found after the edit has been greyed.
    const QPalette normal = QApplication::palette(edit);
    p.setColor(QPalette::Active, QPalette::Text,
               unread ? normal.color(QPalette::Disabled, QPalette::Text) : normal.color(QPalette::Active, QPalette::Text));
    p.setColor(QPalette::Inactive, QPalette::Text,
               unread ? normal.color(QPalette::Disabled, QPalette::Text) : normal.color(QPalette::Inactive, QPalette::Text));
    edit->setPalette(p);
}

}  // namespace

void GreyWhenUnread(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) { Follow(edit, text); });
    edit->setText(kUnreadText);
    // setText emits textChanged only when the text actually changes, so an edit that already
    // showed "----" would otherwise never get its first colouring.
    Follow(edit, edit->text());
}

void MarkUnread(QLineEdit* edit) { edit->setText(kUnreadText); }

bool LooksUnread(const QLineEdit* edit) {
    // Both checks are needed: the text alone is not enough for an edit that never went through
    // GreyWhenUnread.
    return IsUnreadText(edit->text()) && edit->property(kUnreadProperty).toBool();
}

void MarkUnread(QTableWidgetItem* item) {
    item->setText(kUnreadText);
    item->setForeground(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
}

void ShowRead(QTableWidgetItem* item, const QString& text) {
    item->setText(text);
    // An empty QVariant removes the cell's own foreground, so the table's colour shows again and
    // LooksUnread reports false.
    item->setData(Qt::ForegroundRole, QVariant());
}

bool LooksUnread(const QTableWidgetItem* item) {
    return IsUnreadText(item->text()) && item->data(Qt::ForegroundRole).isValid();
}
