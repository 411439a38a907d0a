/*
 * Paints the maker's badge at run time: a transparent size×size pixmap with a rounded blue square
 * and bold white text centred on it.
 */
#include "app/ui/Logo.h"

#include <QPainter>

QPixmap DalkLogo(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1F, 0x4E, 0x9A));
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
    QFont font("DejaVu Sans");
    font.setBold(true);
    // The text is 30% of the side but never below 6 px: size 32 gives 9 px, and size 16 gives 4,
    // which is raised to 6.
    font.setPixelSize(std::max(6, size * 3 / 10));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, "DALK");
    return pixmap;
}
