// "Следить" on the journal screen: the connected device's journal watched as it grows
// (screen_common/journal_watch.h). Each poll's events come into the model's journal on the
// GUI thread; the screen then shows that journal anew as it shows any other, in the
// table's order, range and filters, keeps its place in the table (or follows the newest
// events when they were in view) and marks the new rows for a few seconds.

#include "journal_view/journal_screen.h"

#include "ui_journal_screen.h"

#include <QHideEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"

void TJournalScreen::SetUpWatch() {
    ui->WatchButton->setEnabled(false);
    connect(ui->WatchButton, &QToolButton::clicked, this, &TJournalScreen::WatchClicked);
    MarkTimer = new QTimer(this);
    MarkTimer->setSingleShot(true);
    connect(MarkTimer, &QTimer::timeout, this, &TJournalScreen::UnmarkOldEvents);
}

void TJournalScreen::SetJournalWatch(TJournalWatch* watch) {
    if (Watch) {
        StopWatching();
        disconnect(Watch.data(), nullptr, this, nullptr);
    }
    Watch = watch;
    if (Watch) {
        connect(Watch.data(), &TJournalWatch::JournalGrew, this, &TJournalScreen::ShowWatchedJournal);
        connect(Watch.data(), &TJournalWatch::JournalReread, this, &TJournalScreen::ShowRereadJournal);
        // The reason, if any, was said in the error box already.
        connect(Watch.data(), &TJournalWatch::Stopped, this, &TJournalScreen::WatchStopped);
    }
    EnableCommands();
}

// Only the connected device's own image can grow by its journal alone, and only its
// journal, not an archived history, is what the new events join.
bool TJournalScreen::CanWatch() const {
    return Watch && Idle() && !ShownDevice && Udz->HoldsConnectedDeviceImage() && Udz->Bus() &&
           Udz->Bus()->Port().Connected;
}

// While watching the button stays there to end it.
void TJournalScreen::EnableWatch() {
    const bool watching = Watch && Watch->Watching();
    ui->WatchButton->setEnabled(watching || CanWatch());
    if (!watching && ui->WatchButton->isChecked())
        ui->WatchButton->setChecked(false);
}

void TJournalScreen::WatchClicked() {
    if (!ui->WatchButton->isChecked()) {
        StopWatching();
        return;
    }
    if (!CanWatch() || !Watch->Start(WatchInterval))
        ui->WatchButton->setChecked(false);
    EnableWatch();
}

void TJournalScreen::StopWatching() {
    if (Watch && Watch->Watching())
        Watch->Stop();
    EnableWatch();
}

void TJournalScreen::WatchStopped() {
    EnableWatch();
}

void TJournalScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the screen ends the watch; a window the desktop minimised keeps it.
    if (!event->spontaneous())
        StopWatching();
}

// A poll under way when the watch was stopped still brings its events into the model's
// journal: they are shown as well, unless an archived history took the image's place,
// which shows them once "Образ" is chosen again.
void TJournalScreen::ShowWatchedJournal() {
    if (!Udz || ShownDevice || !(Udz->ImageLoaded() || Udz->DecodesUnfinishedRead()))
        return;
    const sTablePlace place = TablePlace();
    ShowDecodedLog();
    MarkNewEvents(Watch->LastEvents());
    StandAt(place);
}

void TJournalScreen::ShowRereadJournal() {
    ShowWatchedJournal();
    SayJournalReread();
}

// A notice beside the screen, not a box that waits: the watch goes on while it is open,
// and a second re-read finds it open still.
void TJournalScreen::SayJournalReread() {
    if (!RereadNotice) {
        RereadNotice = new QMessageBox(QMessageBox::Information, windowTitle(), ToQString(JournalRereadText),
                                       QMessageBox::Ok, this);
        RereadNotice->setObjectName(QStringLiteral("RereadNotice"));
        RereadNotice->setWindowModality(Qt::NonModal);
        RereadNotice->setAttribute(Qt::WA_DeleteOnClose);
    }
    RereadNotice->show();
    RereadNotice->raise();
}

void TJournalScreen::MarkNewEvents(const std::vector<sFollowedEvent>& events) {
    const auto until = std::chrono::steady_clock::now() + NewEventMarkTime;
    for (const sFollowedEvent& event : events)
        NewEventMarks.push_back({{event.Slot, LogTimeKey(event.Record.Time)}, until});
    UnmarkOldEvents();
}

// The marks whose time is up go; the timer wakes for the next one.
void TJournalScreen::UnmarkOldEvents() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(NewEventMarks, [now](const sNewEventMark& mark) { return mark.Until <= now; });
    std::vector<sMarkedEvent> marked;
    marked.reserve(NewEventMarks.size());
    for (const sNewEventMark& mark : NewEventMarks)
        marked.push_back(mark.Event);
    Cells->MarkEvents(std::move(marked));
    if (NewEventMarks.empty()) {
        MarkTimer->stop();
        return;
    }
    const auto next =
        std::min_element(NewEventMarks.begin(), NewEventMarks.end(),
                         [](const sNewEventMark& a, const sNewEventMark& b) { return a.Until < b.Until; });
    MarkTimer->start(std::chrono::ceil<std::chrono::milliseconds>(next->Until - now));
}

// New events come to the table's foot in time order (and in the record area's, while the
// ring is not full), to its head in descending order.
TJournalScreen::sTablePlace TJournalScreen::TablePlace() const {
    const QScrollBar* scroll = ui->JournalTable->verticalScrollBar();
    sTablePlace place;
    place.Scrolled = scroll->value();
    place.AtNewestEnd = CurrentOrder() == LogOrder::Descending ? scroll->value() <= scroll->minimum()
                                                               : scroll->value() >= scroll->maximum();
    const int top = ui->JournalTable->rowAt(0);
    const std::vector<sTableLine>& lines = Cells->Lines();
    if (top >= 0 && static_cast<size_t>(top) < lines.size() && !lines[static_cast<size_t>(top)].IsGap()) {
        const sLogRecord& record = Shown.Rows.at(static_cast<size_t>(lines[static_cast<size_t>(top)].Row));
        place.TopEvent = sMarkedEvent{record.Number, LogTimeKey(record.Time)};
    }
    return place;
}

// The same event in the top line as before, wherever the new rows put it; the scroll bar
// where it was when that event is gone (the ring wrote over it).
void TJournalScreen::StandAt(const sTablePlace& place) {
    QTableView* grid = ui->JournalTable;
    grid->doItemsLayout();
    if (place.AtNewestEnd) {
        if (CurrentOrder() == LogOrder::Descending)
            grid->scrollToTop();
        else
            grid->scrollToBottom();
        return;
    }
    const std::vector<sTableLine>& lines = Cells->Lines();
    if (place.TopEvent) {
        for (size_t line = 0; line < lines.size(); ++line) {
            if (lines[line].IsGap())
                continue;
            const sLogRecord& record = Shown.Rows[static_cast<size_t>(lines[line].Row)];
            if (sMarkedEvent{record.Number, LogTimeKey(record.Time)} == *place.TopEvent) {
                grid->scrollTo(Cells->index(static_cast<int>(line), 1), QAbstractItemView::PositionAtTop);
                return;
            }
        }
    }
    grid->verticalScrollBar()->setValue(place.Scrolled);
}
