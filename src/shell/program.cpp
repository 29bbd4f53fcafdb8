#include "shell/program.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include "config_view/config_screen.h"
#include "journal_view/journal_screen.h"
#include "link/mbus.h"
#include "model/udz.h"
#include "port_doctor/port_doctor.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/fonts.h"
#include "screen_common/journal_watch.h"
#include "screen_common/language.h"
#include "screen_common/progress_window.h"
#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/termination.h"

namespace {

// The one link and the one model of the run. Made during program initialisation, before
// the application object, and never destroyed: nothing may reach a dead link while the
// windows go down at exit.
TMBus& Link = *new TMBus;
TUdz& Model = *new TUdz;
TErrorBox& ErrorBox = *new TErrorBox;

// Ends the process by `signal` as it would have ended without a handler, so that whoever
// sent it sees it.
void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

sShellWindows CreateShellWindows(const std::function<void(QWidget*)>& created) {
    const auto announce = [&created](QWidget* window) {
        if (created) {
            created(window);
        }
    };
    InstallFontFallbacks();
    InstallRussianLanguage();
    InstallBusyPortCause();
    sShellWindows windows{.Link = &Link, .Model = &Model};
    windows.Main = new TMainScreen(Link, Model);
    announce(windows.Main);
    windows.Journal = new TJournalScreen(windows.Main);
    announce(windows.Journal);
    windows.Progress = new TProgressWindow(windows.Main);
    announce(windows.Progress);
    windows.Config = new TConfigScreen(windows.Main);
    announce(windows.Config);
    windows.Operations = new TDeviceOperations(Link, Model, windows.Progress, windows.Main);
    windows.Main->SetScreens(windows.Journal, windows.Config, windows.Operations);
    windows.Archive = new TArchiveKeeper(&ErrorBox);
    windows.Archive->SetSettings(LoadArchiveSettings());
    windows.Archive->ArchiveReadsOf(windows.Operations, &Model);
    windows.Main->SetArchiveKeeper(windows.Archive);
    // The screens show what the archive holds (a device's history, its configuration
    // versions) and follow it as images are added.
    windows.Journal->SetArchiveKeeper(windows.Archive);
    windows.Config->SetArchiveKeeper(windows.Archive);
    windows.Watch = new TJournalWatch(*windows.Operations);
    windows.Journal->SetJournalWatch(windows.Watch);
    windows.Archive->ArchiveWatchOf(windows.Watch, &Model);
    Link.ForbidThread(std::this_thread::get_id());
    Model.SetReporter(&ErrorBox);
    return windows;
}

// The watch goes before the operations it polls through. The operations go next: one still running is cancelled and waited for before the
// windows it reports to go, and no read ends into the archive after it. The archive waits
// for the addition under way (the queued ones are dropped) before the windows its boxes
// open over go.
void DestroyShellWindows(const sShellWindows& windows) {
    delete windows.Watch;
    delete windows.Operations;
    delete windows.Archive;
    delete windows.Main;
}

int RunProgram(int argc, char** argv, const std::function<void(const sShellWindows&)>& started) {
    int endingSignal = 0;
    try {
        TApplication application(argc, argv);
        RunShowingExceptions([&] {
            const sShellWindows windows = CreateShellWindows();
            TTermination termination(*windows.Link);
            windows.Main->showMaximized();
            if (started) {
                started(windows);
            }
            application.exec();
            endingSignal = termination.Signal();
            DestroyShellWindows(windows);
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavrenix: %s\n", error.what());
    }
    if (endingSignal != 0) {
        EndBySignal(endingSignal);
    }
    return 0;
}
