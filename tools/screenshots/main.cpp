// tavrenix-screenshots DIR [PACED_PORT]: starts the application as the program does and
// saves the pictures of the README into DIR (screenshot_tour.h); with PACED_PORT (listed in
// TAVRENIX_PORTS too) also the read in progress from the device there. scripts/screenshots.sh runs it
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
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: tavrenix-screenshots DIR [PACED_PORT]  (TAVRENIX_PORTS names the device's port"
                             " last, and the paced one)\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString pacedPort = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tavrenix-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    const sShellWindows windows = CreateShellWindows();
    windows.Main->showMaximized();
    int status = 1;
    QTimer::singleShot(0, &application, [&] {
        status = RunScreenshotTour(folder, windows, pacedPort);
        QApplication::quit();
    });
    application.exec();
    DestroyShellWindows(windows);
    return status;
}
