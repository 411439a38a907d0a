/*
 * Draws the round lamp pictures and shows one of them in a fixed-size label. SetState hands the
 * new bit and the remembered state to SetLed and repaints only when SetLed reports a change to lit
 * or to dark, so repeated polls of an unchanged bit cost no painting.
 */
#include "operate/ui/LedIndicator.h"

#include <QPainter>
#include <QRadialGradient>

namespace {
constexpr int kLedSize = 14;

// Grey, and any value the switch does not list, fall through to the same mid grey.
QColor Base(LedColour c) {
    switch (c) {
        case LedColour::Red: return QColor(220, 30, 30);
        case LedColour::Green: return QColor(30, 180, 40);
        case LedColour::Grey: break;
    }
    return QColor(150, 150, 150);
}
}  // namespace

QPixmap LedPicture(LedColour colour) {
    QPixmap pixmap(kLedSize, kLedSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The highlight sits up and left of centre: at 14 pixels the centre is (4.9, 4.9) and the
    // radius 9.8, fading from the lightened base colour to the darkened one.
    QRadialGradient g(kLedSize * 0.35, kLedSize * 0.35, kLedSize * 0.7);
    g.setColorAt(0, Base(colour).lighter(170));
    g.setColorAt(1, Base(colour).darker(120));
    p.setBrush(g);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    // Inset by half a pixel and one pixel smaller, so the one-pixel outline stays inside the
    // 14-pixel pixmap.
    p.drawEllipse(QRectF(0.5, 0.5, kLedSize - 1, kLedSize - 1));
    return pixmap;
}

// Starts dark with remembered_ at 0, so the first lit state SetLed reports repaints it.
LedIndicator::LedIndicator(const QString& name, LedColour lit, LedColour dark, QWidget* parent)
    : QLabel(parent), lit_(lit), dark_(dark), colour_(dark) {
    setObjectName(name);
    setFixedSize(kLedSize, kLedSize);
    Show(dark_);
}

void LedIndicator::SetState(uint32_t state) {
    switch (SetLed(remembered_, state)) {
        case LedChange::Lit: Show(lit_); break;
        case LedChange::Dark: Show(dark_); break;
        case LedChange::None: break;
    }
}

void LedIndicator::Show(LedColour colour) {
    colour_ = colour;
    setPixmap(LedPicture(colour));
}

// The base handler runs first; the callback runs only when one was set.
void LedIndicator::mouseDoubleClickEvent(QMouseEvent* event) {
    QLabel::mouseDoubleClickEvent(event);
    if (doubleClicked) doubleClicked();
}
