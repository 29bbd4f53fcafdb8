#include <cstdio>
#include <exception>

#include "config_view/cfgItem.h"
#include "journal_view/itemDetail.h"
#include "link/mbus.h"
#include "shell/application.h"
#include "shell/groupedItems.h"
#include "shell/process_indicator.h"
#include "shell/screenshot_tour.h"

namespace {

// The application owns the windows: they go when it ends, the link and the model stay.
void DestroyWindows(const sShellWindows& windows) {
    windows.Link->SetProgress(nullptr);
    delete GridForm;
    GridForm = nullptr;
    DetailForm = nullptr;
    Form1 = nullptr;
    Form2 = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    try {
        TApplication application(argc, argv);
        int status = 0;
        RunShowingExceptions([&] {
            const sShellWindows windows = CreateShellWindows();
            GridForm->showMaximized();
            StartScreenshotTourIfAsked();
            status = application.exec();
            DestroyWindows(windows);
        });
        return qEnvironmentVariableIsSet(ScreenshotDirVariable) ? status : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavrenix: %s\n", error.what());
    }
    return 0;
}
