#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

// Closes every message box that comes up while it lives and records what each said and
// offered. It looks for a box on each turn of the event loop, which runs inside the box's
// exec. A box is acknowledged, or answered with the button Press() names when it has one.
class MessageBoxCatcher : public QObject {
  public:
    struct Box {
        QString Caption;
        QString Text;
        QString Details;
        QMessageBox::Icon Icon;
        bool OnTop;
        QStringList Buttons;
    };

    MessageBoxCatcher() {
        connect(&Poll, &QTimer::timeout, this, &MessageBoxCatcher::CloseOpenBox);
        Poll.start(0);
    }

    const QList<Box>& Boxes() const { return Seen; }
    // The button to press from now on where a box offers it; none: acknowledge every box.
    void Press(const QString& buttonText) { Answer = buttonText; }

  private:
    void CloseOpenBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        QStringList buttons;
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            buttons.append(button->text());
            if (!Answer.isEmpty() && button->text() == Answer) {
                answer = button;
            }
        }
        Seen.append({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                     box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), buttons});
        if (answer) {
            answer->click();
        } else {
            box->done(QMessageBox::Ok);
        }
    }

    QTimer Poll;
    QList<Box> Seen;
    QString Answer;
};
