#include "shell/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <csignal>

#include "link/mbus.h"
#include "screen_common/error_box.h"

namespace {

constexpr std::array<int, 3> EndingSignals = {SIGTERM, SIGHUP, SIGINT};

// What the handler reaches: set before the handlers are installed, cleared after they are
// taken away.
TMBus* volatile HandledLink = nullptr;
TLinkInterrupt* volatile RaisedInterrupt = nullptr;
volatile sig_atomic_t Received = 0;

// Async-signal-safe: an ioctl, an atomic store and a write to an eventfd.
extern "C" void OnEndingSignal(int signal) {
    Received = signal;
    if (TMBus* link = HandledLink) {
        link->ReleasePortForSignal();
    }
    if (TLinkInterrupt* interrupt = RaisedInterrupt) {
        interrupt->Raise();
    }
}

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

TTermination::TTermination(TMBus& link)
    : Link(link), Notifier(new QSocketNotifier(Interrupt.Fd(), QSocketNotifier::Read, this)) {
    Link.SetInterrupt(&Interrupt);
    connect(Notifier, &QSocketNotifier::activated, this, &TTermination::EndMessageLoop);
    Received = 0;
    HandledLink = &Link;
    RaisedInterrupt = &Interrupt;
    for (int signal : EndingSignals) {
        Handle(signal, OnEndingSignal);
    }
}

TTermination::~TTermination() {
    for (int signal : EndingSignals) {
        Handle(signal, SIG_DFL);
    }
    HandledLink = nullptr;
    RaisedInterrupt = nullptr;
    Link.SetInterrupt(nullptr);
}

int TTermination::Signal() const {
    return Received;
}

// Runs from the message loop once the interrupt is raised: a box shown now would wait for
// an answer nobody gives, and exit() (not quit(), which asks the windows first, and a
// window under a read refuses) ends every loop running, a box's included.
void TTermination::EndMessageLoop() {
    Notifier->setEnabled(false);
    StopShowingBoxes();
    QCoreApplication::exit(0);
}
