// The program itself, driven as an operator would: connects to the port TAVRENIX_PORTS
// names, opens the journal screen once the connection's probe has ended and presses
// "Получить", and prints "reading" on standard output once the progress window shows.
// The signal test ends it from outside.
// With "--hang-reading" the link's frames also go to a pipe that is full and never read,
// open for blocking writes: mid-read the read blocks in a write no interrupt ends, the port
// open. It prints "reading FD", FD being that pipe's descriptor.
#include <QComboBox>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include "journal_view/journal_screen.h"
#include "link/frame_trace.h"
#include "link/mbus.h"
#include "model/udz.h"
#include "screen_common/device_operations.h"
#include "screen_common/progress_window.h"
#include "shell/main_screen.h"
#include "shell/port_list.h"
#include "shell/program.h"

namespace {

// The machine's own ports come first in the list.
void ConnectToTheNamedPort(TMainScreen* main) {
    auto* list = main->findChild<QComboBox*>("PortList");
    list->showPopup();
    list->hidePopup();
    list->setCurrentIndex(list->findText('(' + qEnvironmentVariable(ExtraPortsVariable) + ')'));
    main->findChild<QToolButton*>("ConnectedButton")->click();
}

// The probe runs beside the screens, which take no other command meanwhile.
void WhenProbed(const sShellWindows& windows, const std::function<void()>& then) {
    auto* poll = new QTimer(windows.Main);
    TDeviceOperations* operations = windows.Operations;
    QObject::connect(poll, &QTimer::timeout, [poll, operations, then] {
        if (!operations->Busy()) {
            poll->stop();
            then();
        }
    });
    poll->start(10);
}

std::string ReadingLine = "reading";

void SayWhenReading(const sShellWindows& windows) {
    auto* poll = new QTimer(windows.Main);
    TProgressWindow* progress = windows.Progress;
    QObject::connect(poll, &QTimer::timeout, [poll, progress] {
        if (progress->Running()) {
            poll->stop();
            std::puts(ReadingLine.c_str());
            std::fflush(stdout);
        }
    });
    poll->start(10);
}

// The write end of a pipe already full; the read end stays open, unread.
int FullBlockingPipe() {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0)
        return -1;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const char byte = 0;
    while (::write(fds[1], &byte, 1) == 1) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    return fds[1];
}

void TraceIntoAStalledPipe(TMBus& link) {
    static TFrameTrace trace;
    const int fd = FullBlockingPipe();
    trace.Open(fd, "stalled pipe");
    link.SetTrace(&trace);
    ReadingLine = "reading " + std::to_string(fd);
}

} // namespace

int main(int argc, char** argv) {
    const bool hang = argc > 1 && std::strcmp(argv[1], "--hang-reading") == 0;
    return RunProgram(argc, argv, [hang](const sShellWindows& windows) {
        QTimer::singleShot(0, [hang, windows] {
            ConnectToTheNamedPort(windows.Main);
            WhenProbed(windows, [hang, windows] {
                windows.Main->EventJournalClicked();
                if (hang)
                    TraceIntoAStalledPipe(*windows.Link);
                SayWhenReading(windows);
                windows.Journal->FetchClicked();
            });
        });
    });
}
