/*
 * Paints the client's small images with QPainter each time one is asked for, so a running
 * QGuiApplication is needed and nothing is cached between calls. The window icon is the logo
 * painted anew and scaled down.
 */
#include "pictures.hpp"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace talvo {

QPixmap LogoPixmap() {
    QPixmap p(192, 144);
    // A new pixmap holds undefined pixels, so it is cleared before the painter opens on it.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 144);
    sky.setColorAt(0, QColor(0, 64, 128));
    sky.setColorAt(1, QColor(0, 128, 160));
    g.setBrush(sky);
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRectF(2, 2, 188, 140), 10, 10);
    // A folded newspaper.
    g.setBrush(QColor(245, 245, 235));
    g.drawRect(QRectF(30, 22, 132, 70));
    g.setPen(QPen(QColor(90, 90, 90), 2));
    // Six lines, at y = 46, 54, 62, 70, 78 and 86, which end above the paper's lower edge at 92.
    for (int y = 46; y < 88; y += 8) g.drawLine(40, y, 90, y);
    g.fillRect(QRectF(100, 44, 52, 40), QColor(180, 180, 170));
    g.setPen(QColor(20, 20, 20));
    QFont head(QStringLiteral("Times New Roman"), 14, QFont::Bold);
    g.setFont(head);
    g.drawText(QRectF(30, 22, 132, 22), Qt::AlignCenter, QStringLiteral("THE TIDINGS"));
    g.setPen(Qt::white);
    QFont name(QStringLiteral("Times New Roman"), 22, QFont::Bold, true);
    g.setFont(name);
    g.drawText(QRectF(0, 96, 192, 44), Qt::AlignCenter, QStringLiteral("Tidings"));
    return p;
}

QPixmap NewMarkerPixmap() {
    QPixmap p(14, 14);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(220, 20, 20));
    g.setPen(QColor(120, 0, 0));
    // The half-pixel inset leaves room for the outline: a one-pixel pen centred on 0.5 to 13.5
    // covers 0 to 14.
    g.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    g.setPen(Qt::white);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(10);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRectF(0, 0, 14, 14), Qt::AlignCenter, QStringLiteral("N"));
    return p;
}

QPixmap EmptyPixmap() {
    QPixmap p(14, 14);
    p.fill(Qt::transparent);
    return p;
}

// 192 x 144 divided by 3 is 64 x 48, so the picture keeps its ratio and fills the size.
QIcon AppIcon() { return QIcon(LogoPixmap().scaled(64, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation)); }

}  // namespace talvo
