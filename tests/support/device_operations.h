#pragma once

// Waiting, in a screen test, for the device operation the screens started beside them: the
// event loop runs (boxes are answered, queued progress arrives) until the operation has
// ended and whatever its end started (a continued read the operator chose in a box) has too.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include "screen_common/device_operations.h"

// False when it was still running after `timeoutMs`.
inline bool FinishDeviceOperations(TDeviceOperations& operations, int timeoutMs = 300000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (operations.Busy()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        const QMetaObject::Connection ended =
            QObject::connect(&operations, &TDeviceOperations::BusyChanged, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(ended);
    }
    return true;
}

// Runs the event loop until `condition` holds or `timeoutMs` passed; whether it holds.
template <typename Condition> bool RunEventsUntil(Condition condition, int timeoutMs = 300000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
