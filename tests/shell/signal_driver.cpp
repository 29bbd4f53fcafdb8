// The program itself, driven as an operator would: connects to the port TAVRENIX_PORTS
// names, opens the journal screen and presses "Получить", and prints "reading" on
// standard output once the progress window shows. The signal test ends it from outside.
#include <QComboBox>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

#include "journal_view/itemDetail.h"
#include "shell/groupedItems.h"
#include "shell/port_list.h"
#include "shell/process_indicator.h"
#include "shell/program.h"

namespace {

// The machine's own ports come first in the list.
void ConnectToTheNamedPort() {
    auto* list = GridForm->findChild<QComboBox*>("ComboBox1");
    list->showPopup();
    list->hidePopup();
    list->setCurrentIndex(list->findText('(' + qEnvironmentVariable(ExtraPortsVariable) + ')'));
    GridForm->findChild<QToolButton*>("SpeedButton1")->click();
}

void SayWhenReading() {
    auto* poll = new QTimer(GridForm);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (Form1->Running()) {
            poll->stop();
            std::puts("reading");
            std::fflush(stdout);
        }
    });
    poll->start(10);
}

} // namespace

int main(int argc, char** argv) {
    return RunProgram(argc, argv, [] {
        QTimer::singleShot(0, [] {
            ConnectToTheNamedPort();
            GridForm->GroupPanel1_1Click();
            SayWhenReading();
            DetailForm->Button1Click();
        });
    });
}
