/*
 * Runs the event loop between creating and destroying the windows, all within the application
 * object's lifetime.
 */
#include <cstdio>
#include <exception>

#include "shell/application.h"
#include "shell/groupedItems.h"

int main(int argc, char** argv) {
    try {
        TApplication application(argc, argv);
        RunShowingExceptions([&] {
            const sShellWindows windows = CreateShellWindows();
            GridForm->showMaximized();
            application.exec();
            DestroyShellWindows(windows);
        });
    } catch (const std::exception& error) {
        // The application is constructed outside RunShowingExceptions, so an exception from its
        // constructor is reported here.
        std::fprintf(stderr, "tavrenix: %s\n", error.what());
    }
    return 0;
}
