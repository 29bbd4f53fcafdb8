#include "screen_common/pictures.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

namespace {

// Watches one picture; owned by it.
class PictureClick : public QObject {
  public:
    PictureClick(QWidget* picture, std::function<void()> onClick)
        : QObject(picture), Picture(picture), OnClick(std::move(onClick)) {
        picture->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Picture && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && Picture->rect().contains(mouse->position().toPoint())) {
                OnClick();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* Picture;
    std::function<void()> OnClick;
};

} // namespace

QPixmap RenderPicture(const QString& resource, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

void OnPictureClick(QWidget* picture, std::function<void()> onClick) {
    new PictureClick(picture, std::move(onClick));
}
