/*
 * Draws an SVG over the whole square; a resource that fails to load leaves it transparent.
 */
#include "screen_common/pictures.h"

#include <QPainter>
#include <QSvgRenderer>

QPixmap RenderPicture(const QString& resource, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}
