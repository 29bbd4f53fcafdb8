// tavrenix-screenshots DIR: starts the application as the program does and saves the
// pictures of the README into DIR (screenshot_tour.h). scripts/screenshots.sh runs it
// under a virtual X server with a window manager, at each screen size the README shows.

#include <QDir>
#include <QTimer>

#include <cstdio>

#include "screenshot_tour.h"
#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/program.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavrenix-screenshots DIR  (TAVRENIX_PORTS names the device's port)\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tavrenix-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    const sShellWindows windows = CreateShellWindows();
    windows.Main->showMaximized();
    int status = 1;
    QTimer::singleShot(0, &application, [&] {
        status = RunScreenshotTour(folder, windows);
        QApplication::quit();
    });
    application.exec();
    DestroyShellWindows(windows);
    return status;
}
