/*
 * Paints each icon with an antialiased QPainter on a transparent 32 x 32 pixmap, in pixel units of
 * that square. The glass and drum helpers are shared by the tool bar icons and the program icon.
 * program_icon_image scales the same 32-unit drawing to any size, and program_icon gathers it at
 * eight sizes into one QIcon.
 */
#include "app/toolbar_icons.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace ciku
{
namespace
{

constexpr int icon_size = 32;

QPixmap blank()
{
    // Transparent so the bar's background shows outside the drawn shapes.
    QPixmap pixmap(icon_size, icon_size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The magnifying glass, its lens centred at (19.5, 19.5) of a 32 x 32 square.
void paint_glass(QPainter& p)
{
    // The handle is drawn first and starts inside the lens (radius 6.5 round 19.5), so the lens
    // covers its inner end.
    p.setPen(QPen(QColor(200, 40, 40), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(24, 24), QPointF(29.5, 29.5));
    p.setPen(QPen(QColor(40, 40, 40), 2.5));
    // Alpha 170 lets the handle's end and the background show through the lens.
    p.setBrush(QColor(180, 215, 255, 170));
    p.drawEllipse(QPointF(19.5, 19.5), 6.5, 6.5);
}

// The database drum of stacked discs, filling a 32 x 32 square.
void paint_drum(QPainter& p)
{
    const QColor body(60, 120, 190);
    QRectF top(5, 3, 22, 8);
    QPainterPath drum;
    // Outline: down the left side, the lower half of the bottom ellipse from 180 degrees sweeping
    // 180, up the right side, then closed along the top.
    drum.moveTo(5, 7);
    drum.lineTo(5, 25);
    drum.arcTo(QRectF(5, 21, 22, 8), 180, 180);
    drum.lineTo(27, 7);
    drum.closeSubpath();
    QLinearGradient shade(QPointF(5, 0), QPointF(27, 0));
    shade.setColorAt(0, body.lighter(140));
    shade.setColorAt(1, body.darker(120));
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(shade);
    p.drawPath(drum);
    // The bands between the stacked discs.
    p.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree, so 180 * 16 draws the lower half of the ellipses at y
    // 9 and 15.
    p.drawArc(QRectF(5, 9, 22, 8), 180 * 16, 180 * 16);
    p.drawArc(QRectF(5, 15, 22, 8), 180 * 16, 180 * 16);
    p.setBrush(body.lighter(170));
    // The top ellipse comes last, over the body's upper edge.
    p.drawEllipse(top);
}

} // namespace

QIcon baidu_results_icon()
{
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The result page.
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 2.5, 19, 25));
    p.setPen(QPen(QColor(60, 110, 200), 2));
    // Four text lines at y 8, 12, 16 and 20; the first reaches x 19, the others x 16.
    for (int y = 8; y <= 20; y += 4)
        p.drawLine(QPointF(7, y), QPointF(y == 8 ? 19 : 16, y));
    paint_glass(p);
    return QIcon(pixmap);
}

QIcon rank_words_icon()
{
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[3] = {QColor(70, 160, 70), QColor(230, 160, 30), QColor(210, 60, 50)};
    for (int i = 0; i < 3; ++i) {
        // Heights 10, 18 and 26, bars at x 3, 12.5 and 22, all standing on y 29 just above the
        // baseline.
        qreal height = 10 + i * 8;
        QRectF bar(3 + i * 9.5, 29 - height, 7.5, height);
        QLinearGradient shade(bar.topLeft(), bar.topRight());
        shade.setColorAt(0, colours[i].lighter(130));
        shade.setColorAt(1, colours[i]);
        p.setPen(QPen(colours[i].darker(140), 1));
        p.setBrush(shade);
        p.drawRect(bar);
    }
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.drawLine(QPointF(1.5, 29.5), QPointF(30.5, 29.5));
    return QIcon(pixmap);
}

QIcon library_icon()
{
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint_drum(p);
    return QIcon(pixmap);
}

QIcon rank_history_icon()
{
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(190, 190, 190), 1));
    // Grid lines at y 6, 11, 16, 21 and 26.
    for (int y = 6; y <= 26; y += 5)
        p.drawLine(4, y, 28, y);
    p.setPen(QPen(QColor(40, 120, 200), 2.5));
    const QPointF points[] = {{4, 20}, {11, 24}, {18, 12}, {28, 6}};
    p.drawPolyline(points, 4);
    p.setBrush(QColor(220, 0, 0));
    p.setPen(Qt::NoPen);
    // A red dot on the line's last point.
    p.drawEllipse(QPointF(28, 6), 3, 3);
    return QIcon(pixmap);
}

QIcon settings_icon()
{
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A gear: eight teeth round a wheel with a hole.
    const QPointF centre(16, 16);
    const QColor metal(110, 115, 125);
    p.setPen(Qt::NoPen);
    p.setBrush(metal);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(i * 45.0);
        // Each tooth spans 7.5 to 14.5 units out from the centre; the wheel of radius 10 drawn
        // next covers their inner ends.
        p.drawRoundedRect(QRectF(-3, -14.5, 6, 7), 1.2, 1.2);
        p.restore();
    }
    QRadialGradient shade(centre, 11);
    shade.setColorAt(0, metal.lighter(150));
    shade.setColorAt(1, metal);
    p.setPen(QPen(metal.darker(150), 1));
    p.setBrush(shade);
    p.drawEllipse(centre, 10, 10);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 4, 4);
    return QIcon(pixmap);
}

QImage program_icon_image(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing stays in 32-unit coordinates; size 64 doubles every length.
    p.scale(size / 32.0, size / 32.0);
    // A light tile, the keyword library's drum on it and the search glass in front.
    QLinearGradient tile(QPointF(0, 0), QPointF(0, 32));
    tile.setColorAt(0, QColor(250, 250, 245));
    tile.setColorAt(1, QColor(222, 228, 236));
    p.setPen(QPen(QColor(150, 160, 175), 0.75));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    p.save();
    // The drum shrinks to three quarters and shifts by (2, 3), spanning x 5.75 to 22.25 and y 5.25
    // to 24.75, which leaves the lower right to the glass.
    p.translate(2, 3);
    p.scale(0.75, 0.75);
    paint_drum(p);
    p.restore();
    paint_glass(p);
    return image;
}

QIcon program_icon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(program_icon_image(size)));
    return icon;
}

} // namespace ciku
