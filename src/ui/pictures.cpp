/*
 * Draws every picture from vector shapes on a QPainter, so each one is exact at any size.
 * DrawDocument and DrawBadge are the two primitives, DrawIcon places them in a square, and
 * PaintPicture picks each Picture's badge colour and mark. PaintedIconEngine wraps PaintPicture as
 * a QIconEngine, so a QIcon repaints itself at each size it is asked for. PaintFormPicture and
 * PaintBanner draw in fixed design units, mapped into the area through Fitted plus a translate and
 * scale. The public painters save and restore painter state around their drawing.
 */
#include "ui/pictures.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quorvex::ui {
namespace {

// kDocumentBlue colours both the sheet's text lines and the Add and Application badges.
const QColor kDocumentBlue(43, 87, 154);
const QColor kBadgeGreen(46, 140, 70);
const QColor kBadgeRed(200, 60, 50);
const QColor kBadgeGrey(120, 120, 120);
const QColor kBadgeOrange(230, 140, 30);

// A sheet of paper with a folded corner and text lines.
void DrawDocument(QPainter& p, QRectF r, QColor accent)
{
    // The fold is 28% of the width. For a sheet 100 wide, the outline cuts the top-right corner
    // from (right-28, top) to (right, top+28).
    const qreal fold = r.width() * 0.28;
    QPainterPath sheet;
    sheet.moveTo(r.topLeft());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    // The outline's width is 1/24 of the sheet's width, so its thickness stays in proportion at
    // every size.
    p.setPen(QPen(QColor(70, 90, 120), r.width() / 24.0));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(215, 225, 240));
    // The fold triangle is filled lighter over the cut corner, outlined with the same pen as the
    // sheet.
    p.drawPolygon(QPolygonF({ QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
        QPointF(r.right(), r.top() + fold) }));
    p.setPen(QPen(accent, r.height() / 22.0));
    for (int line = 0; line < 4; ++line) {
        const qreal y = r.top() + r.height() * (0.42 + line * 0.13);
        p.drawLine(QPointF(r.left() + r.width() * 0.18, y),
            QPointF(r.right() - r.width() * (line == 3 ? 0.4 : 0.18), y));
    }
}

enum class Mark { Plus, Minus, Cross, Question, Check };

void DrawBadge(QPainter& p, QPointF centre, qreal radius, QColor colour, Mark mark)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
    // The marks are white round-capped strokes one third of the radius wide.
    p.setPen(QPen(Qt::white, radius / 3.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const qreal half = radius / 2;
    switch (mark) {
    case Mark::Plus:
        p.drawLine(centre + QPointF(-half, 0), centre + QPointF(half, 0));
        p.drawLine(centre + QPointF(0, -half), centre + QPointF(0, half));
        break;
    case Mark::Minus:
        p.drawLine(centre + QPointF(-half, 0), centre + QPointF(half, 0));
        break;
    case Mark::Cross: {
        // Each arm reaches radius/2.2 along both axes, about 0.64 of the radius along the
        // diagonal, so the cross stays inside the disc.
        const qreal arm = radius / 2.2;
        p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        p.drawLine(centre + QPointF(arm, -arm), centre + QPointF(-arm, arm));
        break;
    }
    // Two cubic curves draw the hook from upper left, over the top and down to 0.2 of the radius
    // below the centre.
    case Mark::Question: {
        QPainterPath hook;
        hook.moveTo(centre + QPointF(-radius * 0.35, -radius * 0.25));
        hook.cubicTo(centre + QPointF(-radius * 0.35, -radius * 0.75),
            centre + QPointF(radius * 0.4, -radius * 0.75), centre + QPointF(radius * 0.35, -radius * 0.3));
        hook.cubicTo(centre + QPointF(radius * 0.3, -radius * 0.05), centre + QPointF(0, 0),
            centre + QPointF(0, radius * 0.2));
        p.drawPath(hook);
        // With the thick round-capped pen, this single point shows as a round dot.
        p.drawPoint(centre + QPointF(0, radius * 0.6));
        break;
    }
    case Mark::Check: {
        QPainterPath check;
        check.moveTo(centre + QPointF(-half, 0));
        // The check runs from the left middle down to just left of the centre, then up to the
        // upper right.
        check.lineTo(centre + QPointF(-radius / 8, radius / 2.5));
        check.lineTo(centre + QPointF(radius / 1.8, -radius / 2.5));
        p.drawPath(check);
        break;
    }
    }
}

void DrawIcon(QPainter& p, const QRectF& r, QColor badge, Mark mark, bool withDocument = true)
{
    // The drawing uses the smaller side, so a non-square rect gets a square picture at its top
    // left. For a size of 32, the document spans (3.84, 1.92) to (23.68, 28.16). The badge is
    // centred at (23.04, 23.04) with radius 7.68, overlapping the document's corner.
    const qreal size = std::min(r.width(), r.height());
    const QPointF origin = r.topLeft();
    // Without the document, only the badge in the bottom-right corner is drawn.
    if (withDocument)
        DrawDocument(p, QRectF(origin + QPointF(size * 0.12, size * 0.06), QSizeF(size * 0.62, size * 0.82)),
            kDocumentBlue);
    DrawBadge(p, origin + QPointF(size * 0.72, size * 0.72), size * 0.24, badge, mark);
}

// The engine holds only the Picture, so clone is a plain copy and every request is drawn anew.
class PaintedIconEngine final : public QIconEngine {
public:
    explicit PaintedIconEngine(Picture picture)
        : m_picture(picture)
    {
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        // Only Disabled changes the look (40% opacity). The other modes and every State draw the
        // same picture.
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        PaintPicture(*painter, m_picture, rect);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The pixmap is cleared to transparent first, so the area around the shapes carries no
        // leftover pixels.
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // Pixmaps go through paint, so disabled pixmaps fade too.
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new PaintedIconEngine(m_picture); }

private:
    Picture m_picture;
};

// The largest rectangle of size's proportions inside area, placed by alignment.
QRectF Fitted(const QRectF& area, QSizeF size, Qt::Alignment alignment)
{
    // The size is scaled to fit inside the area while keeping its aspect ratio. For example, an
    // area of 200×200 and a banner of 309×85 give 200×55.
    size.scale(area.size(), Qt::KeepAspectRatio);
    qreal x = area.left() + (area.width() - size.width()) / 2;
    // AlignRight wins when both horizontal flags are set. With neither, the picture is centred.
    if (alignment & Qt::AlignRight)
        x = area.right() - size.width();
    else if (alignment & Qt::AlignLeft)
        x = area.left();
    qreal y = area.top() + (area.height() - size.height()) / 2;
    // Only AlignBottom moves the picture vertically. Any other flag, AlignTop included, leaves it
    // centred, e.g. top+72.5 in the 200×200 example.
    if (alignment & Qt::AlignBottom)
        y = area.bottom() - size.height();
    return QRectF(QPointF(x, y), size);
}

} // namespace

void PaintPicture(QPainter& painter, Picture picture, const QRectF& square)
{
    painter.save();
    // Antialiasing is turned on inside save/restore, so it does not outlast the call.
    painter.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case Picture::Add:
        DrawIcon(painter, square, kDocumentBlue, Mark::Plus);
        break;
    case Picture::Repair:
    case Picture::Application:
        // Repair and Application share the check mark: green badge for Repair, blue for
        // Application.
        DrawIcon(painter, square, picture == Picture::Repair ? kBadgeGreen : kDocumentBlue, Mark::Check);
        break;
    case Picture::Remove:
        DrawIcon(painter, square, kBadgeOrange, Mark::Minus);
        break;
    case Picture::RemoveAll:
        DrawIcon(painter, square, kBadgeRed, Mark::Cross);
        break;
    case Picture::Help:
        // Help is drawn as the badge alone.
        DrawIcon(painter, square, kBadgeGrey, Mark::Question, false);
        break;
    }
    painter.restore();
}

QIcon PaintedIcon(Picture picture)
{
    return QIcon(new PaintedIconEngine(picture));
}

void PaintFormPicture(QPainter& painter, const QRectF& area)
{
    const QRectF fitted = Fitted(area, kFormPictureSize, Qt::AlignLeft | Qt::AlignBottom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // After the translate and scale, the shapes below are in 169×110 design units. A fitted rect
    // of 338×220 doubles them.
    painter.translate(fitted.topLeft());
    painter.scale(fitted.width() / kFormPictureSize.width(), fitted.height() / kFormPictureSize.height());
    DrawDocument(painter, QRectF(30, 8, 70, 94), kDocumentBlue);
    // The second sheet is drawn after the first and overlaps it in front. The badge comes last, on
    // top, reaching (152, 104) inside 169×110.
    DrawDocument(painter, QRectF(60, 16, 70, 90), kDocumentBlue);
    DrawBadge(painter, QPointF(128, 80), 24, kBadgeGreen, Mark::Check);
    painter.restore();
}

void PaintBanner(QPainter& painter, const QRectF& area, const QPalette& palette)
{
    const QRectF fitted = Fitted(area, kBannerSize, Qt::AlignRight | Qt::AlignTop);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(fitted.topLeft());
    painter.scale(fitted.width() / kBannerSize.width(), fitted.height() / kBannerSize.height());
    QColor tint = palette.color(QPalette::Highlight);
    // The tint has alpha 40 of 255. The gradient runs from transparent at the left to this tint at
    // the right edge of the banner.
    tint.setAlpha(40);
    QLinearGradient fade(0, 0, kBannerSize.width(), 0);
    fade.setColorAt(0, Qt::transparent);
    fade.setColorAt(1, tint);
    painter.fillRect(QRectF(QPointF(0, 0), kBannerSize), fade);
    DrawDocument(painter, QRectF(14, 12, 44, 60), kDocumentBlue);
    DrawBadge(painter, QPointF(54, 60), 14, kBadgeGreen, Mark::Check);
    QFont name = painter.font();
    // Pixel sizes are in design units, so the text scales with the banner.
    name.setPixelSize(26);
    name.setBold(true);
    painter.setFont(name);
    // The name uses the Link colour and the subtitle WindowText, so both follow a light or dark
    // palette.
    painter.setPen(palette.color(QPalette::Link));
    painter.drawText(QRectF(80, 14, 225, 34), Qt::AlignLeft | Qt::AlignVCenter, "Quorvex");
    QFont subtitle = painter.font();
    subtitle.setPixelSize(15);
    subtitle.setBold(false);
    painter.setFont(subtitle);
    painter.setPen(palette.color(QPalette::WindowText));
    painter.drawText(QRectF(80, 46, 225, 24), Qt::AlignLeft | Qt::AlignVCenter, "Word document repair");
    painter.restore();
}

bool IsDark(const QPalette& palette)
{
    // Compares HSL lightness (0–255) of text and window colours. Equal lightness counts as not
    // dark.
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness();
}

} // namespace quorvex::ui
