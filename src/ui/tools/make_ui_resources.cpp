// Draws the installed application icon (256 x 256) into resources/ from the same painting the
// program uses for its window icon. scripts/make-ui-resources runs it; the picture is committed.
//
//   make_ui_resources RESOURCES_FOLDER

#include "ui/pictures.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ui_resources RESOURCES_FOLDER\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]) + "/quorvex.png";
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
        QPainter painter(&icon);
        quorvex::ui::PaintPicture(painter, quorvex::ui::Picture::Application, QRectF(0, 0, 256, 256));
    }
    if (!icon.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
