#include "shell/program.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/termination.h"

namespace {

// Ends the process by `signal` as it would have ended without a handler, so that whoever
// sent it sees it.
void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int RunProgram(int argc, char** argv, const std::function<void()>& started) {
    int endingSignal = 0;
    try {
        TApplication application(argc, argv);
        RunShowingExceptions([&] {
            const sShellWindows windows = CreateShellWindows();
            TTermination termination(*windows.Link);
            GridForm->showMaximized();
            if (started) {
                started();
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
