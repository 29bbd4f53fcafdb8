#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

// Closes every message box that comes up while it lives and records what each said.
// It looks for a box on each turn of the event loop, which runs inside the box's exec.
class MessageBoxCatcher : public QObject {
  public:
    struct Box {
        QString Caption;
        QString Text;
        QString Details;
        QMessageBox::Icon Icon;
        bool OnTop;
    };

    MessageBoxCatcher() {
        connect(&Poll, &QTimer::timeout, this, &MessageBoxCatcher::CloseOpenBox);
        Poll.start(0);
    }

    const QList<Box>& Boxes() const { return Seen; }

  private:
    void CloseOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        Seen.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                     box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)});
        box->done(QMessageBox::Ok);
    }

    QTimer Poll;
    QList<Box> Seen;
};
