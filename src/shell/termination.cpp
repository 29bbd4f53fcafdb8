#include "shell/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>

#include "link/mbus.h"
#include "screen_common/error_box.h"

TTermination::TTermination(TMBus& link)
    : Notifier(new QSocketNotifier(Signals.Interrupt().Fd(), QSocketNotifier::Read, this)) {
    Signals.Watch(link);
    connect(Notifier, &QSocketNotifier::activated, this, &TTermination::EndMessageLoop);
}

// The link's handlers would stay, doing nothing; after the run a signal ends the process as
// it would any other.
TTermination::~TTermination() {
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        std::signal(signal, SIG_DFL);
}

// Runs from the message loop once the interrupt is raised: a box shown now would wait for
// an answer nobody gives, and exit() (not quit(), which asks the windows first, and a
// window under a read refuses) ends every loop running, a box's included.
void TTermination::EndMessageLoop() {
    Notifier->setEnabled(false);
    StopShowingBoxes();
    QCoreApplication::exit(0);
}
