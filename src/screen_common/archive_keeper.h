#pragma once

// The journal archive beside the screens. Every archive operation of the screens (adding
// an image, listing the devices, reading a device's history, its gaps or its configuration
// versions) runs on the keeper's own thread, one at a time in the order asked, so that
// neither a large archive nor a slow file system (nor, later, a server) holds the screens
// up. What the operation found comes back as a queued call on the GUI thread; so do its
// failures, which reach the error box after the work and before `done`. The keeper lives
// on the GUI thread and is called there only; its thread touches nothing of it.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "model/reporter.h"

class QWidget;
class TDeviceOperations;
class TJournalWatch;
class TUdz;
enum class DeviceReadKind : uint8_t;

// What the operator set for the archive, kept in the user's settings.
struct sArchiveSettings {
    bool Enabled = true;
    // The archive file; empty: DefaultArchivePath().
    std::string Path;
    bool operator==(const sArchiveSettings&) const = default;
};
sArchiveSettings LoadArchiveSettings();
void SaveArchiveSettings(const sArchiveSettings& settings);

// What the naming dialog is told when the first image of a connection is archived.
struct sDeviceNaming {
    // The name offered: the device the archive recognises the image as (its events are in
    // that device's history), else the one TArchive::ProposeDeviceName makes.
    std::u16string Proposed;
    // Devices whose history holds some of the image's events.
    std::vector<std::u16string> Recognised;
    // Every device of the archive, by name.
    std::vector<std::u16string> Known;
};

// What adding one image to the archive did.
struct sArchivedImage {
    std::u16string Device;
    sArchiveAdd Add;
};

class TArchiveKeeper : public QObject {
    Q_OBJECT

  public:
    // Asks the device's name; nothing when the operator declined (the image is then not
    // archived).
    using NameDialog = std::function<std::optional<std::u16string>(QWidget* parent, const sDeviceNaming& naming)>;

    // Failures go to `errors` on the GUI thread.
    explicit TArchiveKeeper(IErrorReporter* errors, QObject* parent = nullptr);
    // Waits for the operation under way; those still queued are dropped, and no `done` runs
    // from then on.
    ~TArchiveKeeper() override;
    TArchiveKeeper(const TArchiveKeeper&) = delete;
    TArchiveKeeper& operator=(const TArchiveKeeper&) = delete;

    const sArchiveSettings& Settings() const { return Current; }
    // Takes effect for the operations asked from now on; the settings are not saved.
    void SetSettings(const sArchiveSettings& settings);
    bool Enabled() const { return Current.Enabled; }
    // The archive the settings name: the file set, or the default one.
    std::string Locator() const;

    // An archive operation is under way or queued.
    bool Busy() const { return Pending > 0; }

    // Runs `work` on the keeper's thread with the archive opened in `mode` (null when it
    // could not be opened; the reason is reported), then `done` on the GUI thread, unless
    // the keeper went first. An archive opened to add is created where none is, and the
    // default archive's folder with it. `work` must touch nothing of the GUI thread's: it
    // hands what it found to `done` through what both capture.
    void Run(ArchiveOpenMode mode, std::function<void(TArchive*)> work, std::function<void()> done = {});

    // The replaceable dialog that names a device (tests script it).
    void SetNameDialog(NameDialog dialog) { AskName = std::move(dialog); }

    // The name the images of this connection are archived under; none until the operator
    // named the device.
    const std::optional<std::u16string>& ConnectedDevice() const { return Device; }
    // The link was connected anew (another device, perhaps): the next image is named again,
    // even when the operator declined to archive this connection's images.
    void ForgetConnectedDevice();

    // Adds `image` (a whole image) under the connection's device when the archive is on,
    // asking the device's name first when this connection has none yet: once per
    // connection, however many images come while the name is asked (they are added under
    // the name given, in the order they came). Declining the name leaves this connection's
    // images out of the archive. An image added under a name other than that of devices
    // holding its events is followed by an information box naming them.
    void ArchiveImage(std::vector<uint8_t> image, QWidget* parent);
    // From now on every read of `operations` that ends with the device's image whole (a
    // whole or continued read, a journal refresh) adds that image once, as ArchiveImage
    // does; a read that ended otherwise adds nothing. Operations given earlier are followed
    // no more.
    void ArchiveReadsOf(TDeviceOperations* operations, TUdz* model);
    // From now on every journal that `watch` took into the model (JournalGrew,
    // JournalReread) adds the model's image, as after a journal refresh. A watch given
    // earlier is followed no more.
    void ArchiveWatchOf(TJournalWatch* watch, TUdz* model);

  signals:
    // An image was added (or found archived already).
    void Archived(const sArchivedImage& archived);
    // Whatever the screens show from the archive may be out of date: an image was added or
    // the settings changed.
    void ArchiveChanged();

  private:
    class TWorker;
    class TRelayReporter;
    struct sNaming;

    // `tellSameDevice`: the name was just given, so devices that hold the image's events
    // under another name are worth a word.
    void AddUnder(const std::u16string& device, std::vector<uint8_t> image, QWidget* parent, bool tellSameDevice);
    void StartNaming(std::vector<uint8_t> image, QWidget* parent);
    void AskNameOf(const std::shared_ptr<sNaming>& naming, const sDeviceNaming& found, QWidget* parent);

    IErrorReporter* Errors;
    sArchiveSettings Current;
    NameDialog AskName;
    std::optional<std::u16string> Device;
    // The operator declined to name this connection's device.
    bool Declined = false;
    // Counts the connections (ForgetConnectedDevice): a name given for an earlier one is
    // not this connection's.
    uint64_t Connection = 0;
    // The naming under way for this connection, with the images waiting for its name.
    std::shared_ptr<sNaming> Naming;
    // Adds the model's image when it still is the connected device's.
    void ArchiveModelImage(const TUdz& model);

    QMetaObject::Connection FollowedReads;
    QMetaObject::Connection FollowedGrowth;
    QMetaObject::Connection FollowedRereads;
    int Pending = 0;
    // Last: it goes first, waiting for the operation under way while the rest is intact.
    std::unique_ptr<TWorker> Worker;
};
