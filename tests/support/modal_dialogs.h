#pragma once

// Acting on a modal dialog a test opened: the dialog's exec runs the event loop, on which
// a timer finds the dialog once it is up and does what the operator would.

#include <QApplication>
#include <QTimer>

#include <functional>

// Runs `act` once on the modal dialog of type `Dialog` as soon as it is up.
template <typename Dialog> void WhenDialogOpens(const std::function<void(Dialog&)>& act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(0);
}
