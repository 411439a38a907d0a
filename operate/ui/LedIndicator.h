#pragma once
// An LED indicator: a small coloured lamp with a lit and a dark colour. Its picture
// changes only when its state changes (SetLed), and it remembers its state while the
// window is hidden. A double-click calls `doubleClicked` when set.
#include <QLabel>
#include <functional>

#include "operate/DriveHealth.h"

class LedIndicator : public QLabel {
public:
    LedIndicator(const QString& name, LedColour lit, LedColour dark, QWidget* parent = nullptr);

    void SetState(uint32_t state);
    LedColour Colour() const { return colour_; }
    bool Lit() const { return remembered_ == 1; }
    std::function<void()> doubleClicked;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void Show(LedColour colour);

    LedColour lit_;
    LedColour dark_;
    LedColour colour_;
    int remembered_ = 0;
};

// The three reference pictures.
QPixmap LedPicture(LedColour colour);
