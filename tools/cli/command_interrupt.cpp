/*
 * Sets the process-wide SIGPIPE disposition once at construction, and turns the signal held by the
 * link's ending-signal watcher into a printable name.
 */
#include "command_interrupt.h"

#include <csignal>

TCommandInterrupt::TCommandInterrupt() {
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

const char* TCommandInterrupt::SignalName() const {
    switch (Signals.Signal()) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}
