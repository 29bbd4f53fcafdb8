#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

class QWidget;

// A square picture drawn from one of the SVG resources at `size` pixels, so that it stays
// sharp at whatever size the screen scaling gives its place.
QPixmap RenderPicture(const QString& resource, int size);

// Makes a picture (or any passive widget: a caption, a tile's strip) clickable as the
// screens' pictures are: the left button let go over it runs `onClick`, and the release
// goes no further, so a caption inside a clickable strip runs it once.
void OnPictureClick(QWidget* picture, std::function<void()> onClick);
