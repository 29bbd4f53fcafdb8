#pragma once

#include <functional>

// The program: the application object, the windows, the handling of terminating signals
// (termination.h) and the message loop. `started` runs once the main window is shown,
// before the loop (a test drives the program from there). Returns the exit status, or does
// not return when a terminating signal ended the run.
int RunProgram(int argc, char** argv, const std::function<void()>& started = {});
