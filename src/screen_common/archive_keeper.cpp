#include "screen_common/archive_keeper.h"

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "model/device_read.h"
#include "model/udz.h"
#include "screen_common/device_naming_dialog.h"
#include "screen_common/device_operations.h"

namespace {

const QString SettingsOrganization = QStringLiteral("tavrenix");
const QString SettingsApplication = QStringLiteral("tavrenix");
const QString EnabledKey = QStringLiteral("archive/enabled");
const QString PathKey = QStringLiteral("archive/path");

QSettings UserSettings() {
    return QSettings(SettingsOrganization, SettingsApplication);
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
    Worker->Post([keeper, locator, mode, makeFolder, work = std::move(work), done = std::move(done)] {
        auto reporter = std::make_shared<TRelayReporter>();
        {
            std::unique_ptr<TArchive> archive;
            if (!makeFolder || MakeArchiveFolder(locator, reporter.get()))
                archive = TArchive::Open(locator, mode, reporter.get());
            work(archive.get());
        }
        // The keeper outlives its thread (the worker is its member), so it is there when this
        // is posted; a call still queued when it goes is dropped with it.
        QMetaObject::invokeMethod(
            keeper,
            [keeper, reporter, done] {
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

void TArchiveKeeper::ForgetConnectedDevice() {
    Device.reset();
}

void TArchiveKeeper::ArchiveImage(std::vector<uint8_t> image, QWidget* parent) {
    if (!Current.Enabled)
        return;
    if (Device)
        AddUnder(*Device, std::move(image));
    else
        NameThenAdd(std::move(image), parent);
}

void TArchiveKeeper::NameThenAdd(std::vector<uint8_t> image, QWidget* parent) {
    auto naming = std::make_shared<std::optional<sDeviceNaming>>();
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(image));
    QPointer<QWidget> owner(parent);
    Run(
        ArchiveOpenMode::CreateIfMissing,
        [naming, bytes](TArchive* archive) {
            if (!archive)
                return;
            const auto devices = archive->Devices();
            const auto holding = devices ? archive->DevicesHolding(*bytes) : std::nullopt;
            const auto proposed = holding ? archive->ProposeDeviceName(*bytes) : std::nullopt;
            if (!proposed)
                return;
            sDeviceNaming found;
            for (const sArchiveDevice& device : *devices)
                found.Known.push_back(device.Name);
            found.Recognised = *holding;
            found.Proposed = found.Recognised.empty() ? *proposed : found.Recognised.front();
            *naming = std::move(found);
        },
        [this, naming, bytes, owner] {
            if (!*naming || !AskName)
                return;
            const std::optional<std::u16string> name = AskName(owner.data(), **naming);
            if (!name)
                return;
            const std::optional<std::u16string> clean = CleanDeviceName(*name);
            if (!clean) {
                if (Errors)
                    Errors->ShowError(ErrorCaption, RefusedDeviceNameText);
                return;
            }
            Device = *clean;
            AddUnder(*Device, std::move(*bytes));
        });
}

void TArchiveKeeper::AddUnder(const std::u16string& device, std::vector<uint8_t> image) {
    auto added = std::make_shared<std::optional<sArchiveAdd>>();
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(image));
    Run(
        ArchiveOpenMode::CreateIfMissing,
        [device, added, bytes](TArchive* archive) {
            if (archive)
                *added = archive->AddImage(device, *bytes);
        },
        [this, device, added] {
            if (!*added)
                return;
            emit Archived(sArchivedImage{device, **added});
            emit ArchiveChanged();
        });
}

void TArchiveKeeper::ArchiveReadsOf(TDeviceOperations* operations, TUdz* model) {
    if (!operations || !model)
        return;
    connect(operations, &TDeviceOperations::ReadEnded, this, [this, model](DeviceReadKind kind, bool whole) {
        // Phase 1 alone gives no image to keep; every other read that went through left the
        // device's image whole in the model.
        if (!whole || kind == DeviceReadKind::Decodings || !model->HoldsConnectedDeviceImage())
            return;
        const auto bytes = model->ImageBytes();
        QWidget* const parent = QApplication::activeWindow();
        ArchiveImage(std::vector<uint8_t>(bytes.begin(), bytes.end()), parent);
    });
}
