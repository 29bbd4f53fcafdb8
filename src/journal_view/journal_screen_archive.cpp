// The journal screen's source choice: the image held, or a device's whole history from the
// archive. Every archive operation runs beside the screen through the keeper; the screen
// shows what comes back, and only the latest history it asked for.

#include "journal_view/journal_screen.h"

#include "ui_journal_screen.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QPointer>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>

#include "journal_view/journal_filters_bar.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/error_box.h"

namespace {

const QString ImageSourceText = QStringLiteral("Образ");
const QString ArchiveSourcePrefix = QStringLiteral("Архив: ");

// Listing the devices of an archive file that is not there yet would only tell the
// operator so at every start: there is nothing to list until the first read is archived.
bool ArchiveMayHoldDevices(const std::string& locator) {
    return ArchiveEngineOf(locator) == ArchiveEngine::PostgreSql ||
           QFileInfo::exists(QString::fromStdString(locator));
}

// The configuration the block filter offers for a history: the one of the visit that saw
// its newest events, as the archive widens the block filter by the latest visit's.
std::optional<int> LatestConfigVersion(const std::vector<sConfigVersionInfo>& versions) {
    const auto later = [](const sConfigVersionInfo& a, const sConfigVersionInfo& b) {
        const auto key = [](const sConfigVersionInfo& v) {
            return std::pair{v.NewestEvent ? LogTimeKey(*v.NewestEvent) : -1, v.Number};
        };
        return key(a) < key(b);
    };
    const auto latest = std::max_element(versions.begin(), versions.end(), later);
    return latest == versions.end() ? std::nullopt : std::optional<int>(latest->Number);
}

// What loading a device's history brings back to the GUI thread: the journal as the
// screen shows it, made on the keeper's thread too (a history's rows are 150,000 records),
// or nothing when it could not be read.
struct sLoadedHistory {
    std::optional<sShownJournal> Shown;
    std::vector<sConfigBlock> Blocks;
};

// The events within `range` (all without one); every gap, which is small and may reach
// past the range.
void LoadHistory(TArchive& archive, const std::u16string& device, const std::optional<sLogRange>& range,
                 sLoadedHistory& loaded) {
    std::optional<sEventJournal> history = archive.History(device, range);
    std::optional<std::vector<sArchiveGap>> gaps = history ? archive.Gaps(device) : std::nullopt;
    if (!gaps)
        return;
    const auto versions = archive.ConfigVersions(device);
    const std::optional<int> latest = versions ? LatestConfigVersion(*versions) : std::nullopt;
    if (latest) {
        if (auto blocks = archive.ConfigVersionBlocks(device, *latest))
            loaded.Blocks = std::move(*blocks);
    }
    loaded.Shown = ShownJournalOf(std::move(*history), std::move(*gaps));
}

} // namespace

void TJournalScreen::SetUpSourceChoice() {
    ui->SourceChoice->view()->setTextElideMode(Qt::ElideMiddle);
    ui->SourceChoice->setEnabled(false);
    connect(ui->SourceChoice, &QComboBox::activated, this, &TJournalScreen::SourceChosen);
}

void TJournalScreen::SetArchiveKeeper(TArchiveKeeper* keeper) {
    if (Keeper)
        disconnect(Keeper, nullptr, this, nullptr);
    Keeper = keeper;
    if (Keeper) {
        connect(Keeper, &TArchiveKeeper::ArchiveChanged, this, &TJournalScreen::ListArchivedDevices);
        ListArchivedDevices();
    } else {
        ShowArchivedDevices({});
    }
}

bool TJournalScreen::ShowArchivedDevice(const std::u16string& device) {
    const int index = SourceIndexOf(device);
    if (index < 0)
        return false;
    ui->SourceChoice->setCurrentIndex(index);
    SourceChosen(index);
    return true;
}

void TJournalScreen::ShowImageJournal() {
    ui->SourceChoice->setCurrentIndex(0);
    SourceChosen(0);
}

void TJournalScreen::SourceChosen(int index) {
    if (index > 0) {
        // The new events would join the image's journal, which is no longer shown.
        StopWatching();
        LoadArchivedDevice(ui->SourceChoice->itemData(index).toString().toStdU16String());
        return;
    }
    ++HistoryRequests;
    if (!ShownDevice)
        return;
    ShownDevice.reset();
    if (Udz && (Udz->ImageLoaded() || Udz->DecodesUnfinishedRead()))
        ShowDecodedLog();
    else
        ShowNoJournal();
    EnableCommands();
}

// The image is shown again: the choice says so, without loading anything.
void TJournalScreen::ChooseImageSource() {
    const QSignalBlocker quiet(ui->SourceChoice);
    ui->SourceChoice->setCurrentIndex(0);
}

int TJournalScreen::SourceIndexOf(const std::u16string& device) const {
    const int index = ui->SourceChoice->findData(ToQString(device));
    return index > 0 ? index : -1;
}

// Listed again whenever the archive may have changed: a device may be new, and the
// history shown may have grown.
void TJournalScreen::ListArchivedDevices() {
    if (!Keeper || !ArchiveMayHoldDevices(Keeper->Locator())) {
        ShowArchivedDevices({});
        return;
    }
    auto listed = std::make_shared<std::optional<std::vector<sArchiveDevice>>>();
    QPointer<TJournalScreen> screen(this);
    Keeper->Run(
        ArchiveOpenMode::ReadOnly,
        [listed](TArchive* archive) {
            if (archive)
                *listed = archive->Devices();
        },
        [screen, listed] {
            if (!screen)
                return;
            screen->ShowArchivedDevices(listed->value_or(std::vector<sArchiveDevice>{}));
            if (screen->ShownDevice && screen->SourceIndexOf(*screen->ShownDevice) > 0)
                screen->LoadArchivedDevice(*screen->ShownDevice);
        });
}

// A device shown that the archive no longer lists (another archive was set) leaves the
// image shown.
void TJournalScreen::ShowArchivedDevices(const std::vector<sArchiveDevice>& devices) {
    {
        const QSignalBlocker quiet(ui->SourceChoice);
        ui->SourceChoice->clear();
        ui->SourceChoice->addItem(ImageSourceText);
        for (const sArchiveDevice& device : devices)
            ui->SourceChoice->addItem(ArchiveSourcePrefix + ToQString(device.Name), ToQString(device.Name));
        ui->SourceChoice->setEnabled(ui->SourceChoice->count() > 1);
        ui->SourceChoice->setCurrentIndex(ShownDevice ? std::max(SourceIndexOf(*ShownDevice), 0) : 0);
    }
    if (ShownDevice && SourceIndexOf(*ShownDevice) < 0)
        SourceChosen(0);
}

// With a date range the table needs the range's events alone, which the archive finds by
// their time in a fraction of the whole history's read: they are shown first, and the
// whole history, which the status line and the analysis describe (a run begun before the
// range counts inside it), follows beside the screen and takes their place. The range's
// rows stay the same, so the table keeps its selection and place.
void TJournalScreen::LoadArchivedDevice(const std::u16string& device) {
    if (!Keeper)
        return;
    const uint32_t request = ++HistoryRequests;
    if (const std::optional<sLogRange> range = CurrentRange())
        LoadArchivedHistory(device, range, request);
    LoadArchivedHistory(device, std::nullopt, request);
}

// A history that could not be read was reported by the keeper; the screen then stays on
// what it showed, and the choice says what that is.
void TJournalScreen::LoadArchivedHistory(const std::u16string& device, const std::optional<sLogRange>& range,
                                         uint32_t request) {
    auto loaded = std::make_shared<sLoadedHistory>();
    QPointer<TJournalScreen> screen(this);
    Keeper->Run(
        ArchiveOpenMode::ReadOnly,
        [device, range, loaded](TArchive* archive) {
            if (archive)
                LoadHistory(*archive, device, range, *loaded);
        },
        [screen, device, loaded, request] {
            if (!screen || request != screen->HistoryRequests)
                return;
            if (!loaded->Shown) {
                const QSignalBlocker quiet(screen->ui->SourceChoice);
                const int shown = screen->ShownDevice ? screen->SourceIndexOf(*screen->ShownDevice) : 0;
                screen->ui->SourceChoice->setCurrentIndex(std::max(shown, 0));
                return;
            }
            screen->ShownDevice = device;
            screen->ui->FiltersBar->SetBlocks(BlockChoicesOf(loaded->Blocks));
            screen->ShowJournal(std::move(*loaded->Shown));
            screen->EnableCommands();
        });
}
