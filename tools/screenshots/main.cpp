// tavrenix-screenshots DIR [PACED_PORT [ARCHIVE [LIVE_PORT]]]: starts the application as the
// program does and saves the pictures of the README into DIR (screenshot_tour.h); with PACED_PORT
// (listed in TAVRENIX_PORTS too) also the read in progress from the device there; with ARCHIVE
// (an archive file, tools/sample/tavrenix-make-archive) the archive on in the user's settings,
// that file its archive, and the archive's pictures; with LIVE_PORT (listed too, its device
// logging events by itself) the journal screen watching it. scripts/screenshots.sh runs it
// under a virtual X server with a window manager, at each screen size the README shows, with
// settings of its own.

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include "screen_common/archive_keeper.h"
#include "screenshot_tour.h"
#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/program.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr,
                     "usage: tavrenix-screenshots DIR [PACED_PORT [ARCHIVE [LIVE_PORT]]]  (TAVRENIX_PORTS"
                     " names the device's port last, and the paced and live ones)\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString pacedPort = argc >= 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString archive =
        argc >= 4 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
    const QString livePort = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
    // As the operator would set it in the settings dialog, before the windows read the settings.
    if (!archive.isEmpty())
        SaveArchiveSettings({true, QFile::encodeName(archive).toStdString()});
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "tavrenix-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    const sShellWindows windows = CreateShellWindows();
    windows.Main->showMaximized();
    int status = 1;
    QTimer::singleShot(0, &application, [&] {
        status = RunScreenshotTour(folder, windows, pacedPort, archive, livePort);
        QApplication::quit();
    });
    application.exec();
    DestroyShellWindows(windows);
    return status;
}
