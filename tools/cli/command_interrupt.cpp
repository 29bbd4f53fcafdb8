#include "command_interrupt.h"

#include <atomic>

namespace {

// The handled signals; SIGPIPE, last, is ignored rather than handled.
constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int HandledSignals = 3;

std::atomic<TCommandInterrupt*> Active{nullptr};

} // namespace

TCommandInterrupt::TCommandInterrupt() {
    Active.store(this);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int signal : Signals)
        sigaddset(&action.sa_mask, signal);
    // Restarted calls keep file writes whole; the link's waits end anyway, on the interrupt.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < HandledSignals + 1; ++i) {
        action.sa_handler = i < HandledSignals ? OnSignal : SIG_IGN;
        sigaction(Signals[i], &action, nullptr);
    }
}

// The handlers stay, doing nothing: the command has done its work and the tool is on its
// way out, and a signal now must not turn the command's exit status into a death by signal.
TCommandInterrupt::~TCommandInterrupt() {
    Active.store(nullptr);
}

void TCommandInterrupt::Watch(TMBus& bus) {
    bus.SetInterrupt(&Interrupt);
    Bus.store(&bus);
}

const char* TCommandInterrupt::SignalName() const {
    switch (Signal.load()) {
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

// Async-signal-safe: atomic loads and stores, write(2) on an eventfd, one ioctl.
void TCommandInterrupt::OnSignal(int signal) {
    TCommandInterrupt* self = Active.load();
    if (self == nullptr)
        return;
    self->Signal.store(signal);
    self->Interrupt.Raise();
    if (TMBus* bus = self->Bus.load())
        bus->ReleasePortForSignal();
}
