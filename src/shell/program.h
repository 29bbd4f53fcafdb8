#pragma once

#include <functional>

class QWidget;
class TConfigScreen;
class TJournalScreen;
class TMBus;
class TMainScreen;
class TProgressWindow;
class TUdz;

// The windows of a run, in the order start-up creates them, with the link and the model
// they share.
struct sShellWindows {
    TMBus* Link = nullptr;
    TUdz* Model = nullptr;
    TMainScreen* Main = nullptr;
    TJournalScreen* Journal = nullptr;
    TProgressWindow* Progress = nullptr;
    TConfigScreen* Config = nullptr;
};

// Start-up once the application object exists: the font fallbacks, the four windows in
// the order main screen, journal screen, progress window, configuration screen (`created`
// is told of each), the main screen given the others, then the progress window handed to
// the link and the error box to the model. The link and the model are this unit's own,
// made before the application object and never destroyed.
sShellWindows CreateShellWindows(const std::function<void(QWidget*)>& created = {});
// The application owns the windows: they go when it ends, the link and the model stay.
void DestroyShellWindows(const sShellWindows& windows);

// The program: the application object, the windows, the handling of terminating signals
// (termination.h) and the message loop. `started` runs once the main window is shown,
// before the loop (a test drives the program from there). Returns the exit status, or does
// not return when a terminating signal ended the run.
int RunProgram(int argc, char** argv, const std::function<void(const sShellWindows&)>& started = {});
