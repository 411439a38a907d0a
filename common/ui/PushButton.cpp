#include "common/ui/PushButton.h"

#include <QPushButton>

QPushButton* PushButton(const char* name, const QString& caption, const ButtonOptions& options) {
    auto* b = new QPushButton(caption);
    b->setObjectName(name);
    // A button of a dialog is pressed by Enter while it has the focus (Qt's autoDefault,
    // on in dialogs unless set); left alone here unless a window turns it off.
    if (!options.pressedByEnter) b->setAutoDefault(false);
    if (!options.hint.isEmpty()) b->setToolTip(options.hint);
    if (options.warning) b->setStyleSheet("color: red;");
    if (options.minimumWidth > 0) b->setMinimumWidth(options.minimumWidth);
    return b;
}
