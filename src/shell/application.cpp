/*
 * Sets the application's identity and wraps event delivery in RunShowingExceptions, so what a
 * handler throws becomes an error box over the active window.
 */
#include "shell/application.h"

#include <QIcon>

#include "screen_common/error_box.h"
#include "tavrenix_version.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(ApplicationTitle));
    setApplicationVersion(QString::fromUtf8(TavrenixVersion));
    // The installed menu entry and icon (dist/linux) carry this name.
    setDesktopFileName(QStringLiteral("tavrenix"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("tavrenix")));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Stays false when the handler throws, so the caller sees the event as not handled.
    bool handled = false;
    RunShowingExceptions([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void TApplication::ShowException(const QString& message) {
    ShowErrorBox(QApplication::activeWindow(), QString::fromUtf8(ApplicationTitle), message);
}
