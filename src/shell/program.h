#pragma once

#include <functional>

class QWidget;
class TArchiveKeeper;
class TConfigScreen;
class TDeviceOperations;
class TJournalScreen;
class TJournalWatch;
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
    TDeviceOperations* Operations = nullptr; // the main screen's, which every screen reads through
    TArchiveKeeper* Archive = nullptr;       // the journal archive every whole read goes to
    TJournalWatch* Watch = nullptr;          // the journal screen's watching, over the operations
};

// Start-up once the application object exists: the font fallbacks, the four windows in
// the order main screen, journal screen, progress window, configuration screen (`created`
// is told of each), the device operations over the link, the model and the progress window,
// the main screen given the others, the journal archive (its settings as the user left them,
// its failures in the error box) taking every whole read of the operations, and the error
// box handed to the model, and the journal watch over the operations, handed to the journal
// screen, each journal it takes archived. The link and the
// model are this unit's own, made before the application object and never destroyed; the
// link refuses to wait on the line on this (the GUI) thread.
sShellWindows CreateShellWindows(const std::function<void(QWidget*)>& created = {});
// The application owns the windows: they go when it ends, the link and the model stay. The
// watch goes first, then the operations, then the archive (waiting for what it adds), then
// the windows.
void DestroyShellWindows(const sShellWindows& windows);

// The program: the application object, the windows, the handling of terminating signals
// (termination.h) and the message loop. `started` runs once the main window is shown,
// before the loop (a test drives the program from there). Returns the exit status, or does
// not return when a terminating signal ended the run.
int RunProgram(int argc, char** argv, const std::function<void(const sShellWindows&)>& started = {});
