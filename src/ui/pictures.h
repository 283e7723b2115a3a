#pragma once

// The program's pictures, drawn with QPainter at whatever size they are shown, so that they
// stay sharp at any scale: the toolbar icons, the Repair button image, the form picture, the
// banner and the application icon. make_ui_resources draws the installed icon from the same
// code.

#include <QIcon>
#include <QPalette>
#include <QRectF>

class QPainter;

namespace quorvex::ui {

enum class Picture { Add, Repair, Remove, RemoveAll, Help, Application };

// Draws picture into square, scaled to fill it.
void PaintPicture(QPainter& painter, Picture picture, const QRectF& square);
// An icon drawn afresh for each size and scale it is asked for.
QIcon PaintedIcon(Picture picture);

// The form's picture (two documents and a repair badge) in its 169 x 110 proportions.
inline constexpr QSizeF kFormPictureSize { 169, 110 };
void PaintFormPicture(QPainter& painter, const QRectF& area);

// The product banner in its 309 x 85 proportions; its colours come from palette so that it
// sits on light and dark bars alike.
inline constexpr QSizeF kBannerSize { 309, 85 };
void PaintBanner(QPainter& painter, const QRectF& area, const QPalette& palette);

// True for palettes whose text is lighter than their background (dark themes).
bool IsDark(const QPalette& palette);

} // namespace quorvex::ui
