/*
 * Leads three signals to one live object through a static pointer, since a plain signal handler is
 * passed nothing but the number. The constructor publishes the object before it installs the
 * handlers, Watch then ties a bus to it, and the destructor unties both.
 */
#include "link/ending_signals.h"

#include <csignal>

#include "link/mbus.h"

namespace {

constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<TEndingSignals*> Active{nullptr};

static_assert(std::atomic<TEndingSignals*>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<TMBus*>::is_always_lock_free, "read from a signal handler");

} // namespace

TEndingSignals::TEndingSignals() {
    Active.store(this);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Each of the three is held back while the handler runs for another, so OnSignal does not
    // interrupt itself on a thread.
    for (int signal : EndingSignals)
        sigaddset(&action.sa_mask, signal);
    // Restarted calls keep file writes whole; the link's waits end anyway, on the interrupt.
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnSignal;
    for (int signal : EndingSignals)
        sigaction(signal, &action, nullptr);
}

TEndingSignals::~TEndingSignals() {
    Active.store(nullptr);
    if (TMBus* bus = Bus.exchange(nullptr))
        bus->SetInterrupt(nullptr);
}

void TEndingSignals::Watch(TMBus& bus) {
    bus.SetInterrupt(&Raising);
    Bus.store(&bus);
}

void TEndingSignals::OnSignal(int signal) {
    TEndingSignals* self = Active.load();
    if (self == nullptr)
        return;
    // Stored before the interrupt is raised, so a caller that wakes on it finds Signal() already
    // set.
    self->Received.store(signal);
    if (TMBus* bus = self->Bus.load())
        bus->ReleasePortForSignal();
    self->Raising.Raise();
}
