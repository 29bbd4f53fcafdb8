#pragma once

#include <QPixmap>
#include <QString>

// A square picture drawn from one of the SVG resources at `size` pixels, so that it stays
// sharp at whatever size the screen scaling gives its place.
QPixmap RenderPicture(const QString& resource, int size);
