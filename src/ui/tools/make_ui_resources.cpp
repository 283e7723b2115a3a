// Draws the program's pictures into resources/: toolbar icons (32 x 32), the Repair button
// image (16 x 16), the form picture (169 x 110), the toolbar banner (309 x 85) and the
// application icon. scripts/make-ui-resources runs it; the pictures are committed.
//
//   make_ui_resources RESOURCES_FOLDER

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

QImage Canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// A sheet of paper with a folded corner and text lines.
void DrawDocument(QPainter& p, QRectF r, QColor accent)
{
    const qreal fold = r.width() * 0.28;
    QPainterPath sheet;
    sheet.moveTo(r.topLeft());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    p.setPen(QPen(QColor(70, 90, 120), r.width() / 24.0));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(215, 225, 240));
    p.drawPolygon(QPolygonF({ QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
        QPointF(r.right(), r.top() + fold) }));
    p.setPen(QPen(accent, r.height() / 22.0));
    for (int line = 0; line < 4; ++line) {
        const qreal y = r.top() + r.height() * (0.42 + line * 0.13);
        p.drawLine(QPointF(r.left() + r.width() * 0.18, y),
            QPointF(r.right() - r.width() * (line == 3 ? 0.4 : 0.18), y));
    }
}

void DrawBadge(QPainter& p, QPointF centre, qreal radius, QColor colour, const QString& mark)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(Qt::white, radius / 3.0, Qt::SolidLine, Qt::RoundCap));
    if (mark == "+") {
        p.drawLine(
            QPointF(centre.x() - radius / 2, centre.y()), QPointF(centre.x() + radius / 2, centre.y()));
        p.drawLine(
            QPointF(centre.x(), centre.y() - radius / 2), QPointF(centre.x(), centre.y() + radius / 2));
    } else if (mark == "-") {
        p.drawLine(
            QPointF(centre.x() - radius / 2, centre.y()), QPointF(centre.x() + radius / 2, centre.y()));
    } else if (mark == "x") {
        p.drawLine(
            centre + QPointF(-radius / 2.2, -radius / 2.2), centre + QPointF(radius / 2.2, radius / 2.2));
        p.drawLine(
            centre + QPointF(radius / 2.2, -radius / 2.2), centre + QPointF(-radius / 2.2, radius / 2.2));
    } else if (mark == "?") {
        QFont font("DejaVu Sans", static_cast<int>(radius * 1.2), QFont::Bold);
        p.setFont(font);
        p.drawText(
            QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter, "?");
    } else { // a check mark: repaired
        QPainterPath check;
        check.moveTo(centre + QPointF(-radius / 2, 0));
        check.lineTo(centre + QPointF(-radius / 8, radius / 2.5));
        check.lineTo(centre + QPointF(radius / 1.8, -radius / 2.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
    }
}

bool Save(const QImage& image, const QString& path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage Icon(int size, QColor badge, const QString& mark, bool withDocument = true)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (withDocument)
        DrawDocument(p, QRectF(size * 0.12, size * 0.06, size * 0.62, size * 0.82), QColor(43, 87, 154));
    DrawBadge(p, QPointF(size * 0.72, size * 0.72), size * 0.24, badge, mark);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ui_resources RESOURCES_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + "/";
    const QColor blue(43, 87, 154), green(46, 140, 70), red(200, 60, 50), grey(120, 120, 120),
        orange(230, 140, 30);
    bool ok = Save(Icon(32, blue, "+"), out + "add.png") && Save(Icon(32, green, "check"), out + "repair.png")
        && Save(Icon(32, orange, "-"), out + "remove.png") && Save(Icon(32, red, "x"), out + "removeall.png")
        && Save(Icon(32, grey, "?", false), out + "help.png")
        && Save(Icon(16, green, "check"), out + "repair16.png")
        && Save(Icon(256, blue, "check"), out + "quorvex.png");

    QImage form = Canvas(169, 110);
    {
        QPainter p(&form);
        p.setRenderHint(QPainter::Antialiasing);
        DrawDocument(p, QRectF(30, 8, 70, 94), blue);
        DrawDocument(p, QRectF(60, 16, 70, 90), blue);
        DrawBadge(p, QPointF(128, 80), 24, green, "check");
    }
    ok = ok && Save(form, out + "form180.png");

    QImage banner = Canvas(309, 85);
    {
        QPainter p(&banner);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fade(0, 0, 309, 0);
        fade.setColorAt(0, QColor(243, 242, 240));
        fade.setColorAt(1, QColor(214, 226, 243));
        p.fillRect(banner.rect(), fade);
        DrawDocument(p, QRectF(14, 12, 44, 60), blue);
        DrawBadge(p, QPointF(54, 60), 14, green, "check");
        p.setPen(blue);
        p.setFont(QFont("DejaVu Sans", 20, QFont::Bold));
        p.drawText(QRectF(80, 14, 225, 34), Qt::AlignLeft | Qt::AlignVCenter, "Quorvex");
        p.setPen(QColor(80, 80, 80));
        p.setFont(QFont("DejaVu Sans", 11));
        p.drawText(QRectF(80, 46, 225, 24), Qt::AlignLeft | Qt::AlignVCenter, "Word document repair");
    }
    ok = ok && Save(banner, out + "banner161.png");
    return ok ? 0 : 1;
}
