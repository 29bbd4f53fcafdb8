#include "screen_common/archive_keeper.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "archive/archive_sync.h"
#include "model/device_read.h"
#include "model/udz.h"
#include "screen_common/device_naming_dialog.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/journal_watch.h"
#include "screen_common/user_settings.h"

namespace {

const QString EnabledKey = QStringLiteral("archive/enabled");
const QString PathKey = QStringLiteral("archive/path");
const QString ArchiveCaption = QStringLiteral("Архив");

// Said once the image of a device just named is in, when devices under other names hold
// its events: the archive's own words, the names quoted as the screens quote them.
QString SameDeviceText(const std::u16string& device, const std::vector<std::u16string>& others) {
    QStringList names;
    for (const std::u16string& other : others)
        names.append(QStringLiteral("«%1»").arg(ToQString(other)));
    return QStringLiteral("Образ добавлен в архив под именем «%1»; %2.")
        .arg(ToQString(device), ToQString(::SameDeviceText(names.join(QStringLiteral(", ")).toStdU16String())));
}

} // namespace

sArchiveSettings LoadArchiveSettings() {
    const QSettings settings = UserSettings();
    sArchiveSettings loaded;
    loaded.Enabled = settings.value(EnabledKey, true).toBool();
    loaded.Path = settings.value(PathKey).toString().toStdString();
    return loaded;
}

void SaveArchiveSettings(const sArchiveSettings& settings) {
    QSettings stored = UserSettings();
    stored.setValue(EnabledKey, settings.Enabled);
    stored.setValue(PathKey, QString::fromStdString(settings.Path));
}

// Collects what the archive reports on the keeper's thread, for the GUI thread to show.
class TArchiveKeeper::TRelayReporter : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override {
        Reports.emplace_back(caption, text);
    }
    std::vector<std::pair<std::u16string, std::u16string>> Reports;
};

// One thread taking the keeper's operations in turn.
class TArchiveKeeper::TWorker {
  public:
    TWorker() : Thread([this] { Serve(); }) {}
    ~TWorker() {
        {
            const std::lock_guard lock(Mutex);
            Ending = true;
            Jobs.clear();
        }
        Woken.notify_one();
        Thread.join();
    }

    void Post(std::function<void()> job) {
        {
            const std::lock_guard lock(Mutex);
            Jobs.push_back(std::move(job));
        }
        Woken.notify_one();
    }

  private:
    void Serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(Mutex);
                Woken.wait(lock, [this] { return Ending || !Jobs.empty(); });
                if (Ending)
                    return;
                job = std::move(Jobs.front());
                Jobs.pop_front();
            }
            job();
        }
    }

    std::mutex Mutex;
    std::condition_variable Woken;
    std::deque<std::function<void()>> Jobs;
    bool Ending = false;
    std::thread Thread;
};

TArchiveKeeper::TArchiveKeeper(IErrorReporter* errors, QObject* parent)
    : QObject(parent), Errors(errors), AskName(AskDeviceName), Worker(std::make_unique<TWorker>()) {}

TArchiveKeeper::~TArchiveKeeper() = default;

void TArchiveKeeper::SetSettings(const sArchiveSettings& settings) {
    if (settings == Current)
        return;
    Current = settings;
    emit ArchiveChanged();
}

std::string TArchiveKeeper::Locator() const {
    return Current.Path.empty() ? DefaultArchivePath() : Current.Path;
}

void TArchiveKeeper::Run(ArchiveOpenMode mode, std::function<void(TArchive*)> work, std::function<void()> done) {
    ++Pending;
    const std::string locator = Locator();
    const bool makeFolder = mode == ArchiveOpenMode::CreateIfMissing && locator == DefaultArchivePath();
    TArchiveKeeper* const keeper = this;
    Worker->Post([keeper, locator, mode, makeFolder, work = std::move(work), done = std::move(done)]() mutable {
        auto reporter = std::make_shared<TRelayReporter>();
        {
            std::unique_ptr<TArchive> archive;
            if (!makeFolder || MakeArchiveFolder(locator, reporter.get()))
                archive = TArchive::Open(locator, mode, reporter.get());
            work(archive.get());
        }
        // The keeper is there while this runs: its destructor waits for the operation under
        // way, and the QObject part it posts to goes last, dropping the call. `done` moves
        // on with the call, so that what it holds (a widget's QPointer) is let go on the GUI
        // thread.
        QMetaObject::invokeMethod(
            keeper,
            [keeper, reporter, done = std::move(done)] {
                --keeper->Pending;
                for (const auto& [caption, text] : reporter->Reports)
                    if (keeper->Errors)
                        keeper->Errors->ShowError(caption, text);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

// The images of one connection waiting for the device's name.
struct TArchiveKeeper::sNaming {
    uint64_t Connection = 0;
    std::vector<std::vector<uint8_t>> Images;
};

void TArchiveKeeper::ForgetConnectedDevice() {
    Device.reset();
    Declined = false;
    ++Connection;
    // A naming still under way names the images it holds, not this connection's.
    Naming.reset();
}

void TArchiveKeeper::ArchiveImage(std::vector<uint8_t> image, QWidget* parent) {
    if (!Current.Enabled || Declined)
        return;
    if (Device)
        AddUnder(*Device, std::move(image), parent, false);
    else if (Naming)
        Naming->Images.push_back(std::move(image));
    else
        StartNaming(std::move(image), parent);
}

// What the dialog offers comes from the archive, on the keeper's thread; the dialog opens
// once it is in.
void TArchiveKeeper::StartNaming(std::vector<uint8_t> image, QWidget* parent) {
    Naming = std::make_shared<sNaming>();
    Naming->Connection = Connection;
    Naming->Images.push_back(std::move(image));
    auto found = std::make_shared<std::optional<sDeviceNaming>>();
    auto first = std::make_shared<std::vector<uint8_t>>(Naming->Images.front());
    QPointer<QWidget> owner(parent);
    Run(
        ArchiveOpenMode::CreateIfMissing,
        [found, first](TArchive* archive) {
            if (!archive)
                return;
            const auto devices = archive->Devices();
            const auto holding = devices ? archive->DevicesHolding(*first) : std::nullopt;
            const auto proposed = holding ? archive->ProposeDeviceName(*first) : std::nullopt;
            if (!proposed)
                return;
            sDeviceNaming naming;
            for (const sArchiveDevice& device : *devices)
                naming.Known.push_back(device.Name);
            naming.Recognised = *holding;
            naming.Proposed = naming.Recognised.empty() ? *proposed : naming.Recognised.front();
            *found = std::move(naming);
        },
        [this, naming = Naming, found, owner] {
            if (*found)
                AskNameOf(naming, **found, owner.data());
            else if (Naming == naming)
                Naming.reset(); // the archive could not be read (said): the next image tries again
        });
}

void TArchiveKeeper::AskNameOf(const std::shared_ptr<sNaming>& naming, const sDeviceNaming& found,
                               QWidget* parent) {
    const QPointer<TArchiveKeeper> self(this);
    QPointer<QWidget> owner(parent);
    const std::optional<std::u16string> name = AskName ? AskName(parent, found) : std::nullopt;
    // The dialog ran an event loop of its own: the keeper may have gone meanwhile.
    if (!self)
        return;
    const bool thisConnection = naming->Connection == Connection;
    if (Naming == naming)
        Naming.reset();
    if (!name) {
        if (thisConnection)
            Declined = true;
        return;
    }
    const std::optional<std::u16string> clean = CleanDeviceName(*name);
    if (!clean) {
        if (Errors)
            Errors->ShowError(ErrorCaption, RefusedDeviceNameText);
        return;
    }
    if (thisConnection)
        Device = *clean;
    // Switched off while the name was asked: nothing more is added.
    if (!Current.Enabled)
        return;
    bool first = true;
    for (std::vector<uint8_t>& image : naming->Images) {
        AddUnder(*clean, std::move(image), owner.data(), first);
        first = false;
    }
    naming->Images.clear();
}

void TArchiveKeeper::AddUnder(const std::u16string& device, std::vector<uint8_t> image, QWidget* parent,
                              bool tellSameDevice) {
    auto added = std::make_shared<std::optional<sArchiveAdd>>();
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(image));
    QPointer<QWidget> owner(parent);
    Run(
        ArchiveOpenMode::CreateIfMissing,
        [device, added, bytes](TArchive* archive) {
            if (archive)
                *added = archive->AddImage(device, *bytes);
        },
        [this, device, added, owner, tellSameDevice] {
            if (!*added)
                return;
            const sArchiveAdd& add = **added;
            if (tellSameDevice && !add.SameDeviceAs.empty())
                ShowInformationBox(owner.data(), ArchiveCaption, SameDeviceText(device, add.SameDeviceAs));
            emit Archived(sArchivedImage{device, add});
            emit ArchiveChanged();
        });
}

void TArchiveKeeper::ArchiveReadsOf(TDeviceOperations* operations, TUdz* model) {
    disconnect(FollowedReads);
    if (!operations || !model)
        return;
    FollowedReads = connect(operations, &TDeviceOperations::ReadEnded, this,
                            [this, model](DeviceReadKind kind, bool whole) {
                                // Phase 1 alone gives no image to keep; every other read that went through
                                // left the device's image whole in the model.
                                if (whole && kind != DeviceReadKind::Decodings)
                                    ArchiveModelImage(*model);
                            });
}

void TArchiveKeeper::ArchiveWatchOf(TJournalWatch* watch, TUdz* model) {
    disconnect(FollowedGrowth);
    disconnect(FollowedRereads);
    if (!watch || !model)
        return;
    const auto archive = [this, model] { ArchiveModelImage(*model); };
    FollowedGrowth = connect(watch, &TJournalWatch::JournalGrew, this, archive);
    FollowedRereads = connect(watch, &TJournalWatch::JournalReread, this, archive);
}

void TArchiveKeeper::ArchiveModelImage(const TUdz& model) {
    if (!model.HoldsConnectedDeviceImage())
        return;
    const auto bytes = model.ImageBytes();
    QWidget* const parent = QApplication::activeWindow();
    ArchiveImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), parent);
}
