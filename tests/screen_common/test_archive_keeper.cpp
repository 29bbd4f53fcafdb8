// The archive keeper: images named once per connection however they come, a declined or
// refused name, an image whose events another device holds, the reads that add an image
// and those that do not (whole and continued reads and journal refreshes through the device
// operations against the simulator), and the keeper going while an operation runs.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "archive_fixtures.h"
#include "device_simulator.h"
#include "link/mbus.h"
#include "model/device_read.h"
#include "model/udz.h"
#include "ring_device.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/archive_settings_dialog.h"
#include "screen_common/device_naming_dialog.h"
#include "screen_common/device_operations.h"
#include "support/device_operations.h"
#include "support/message_boxes.h"
#include "support/modal_dialogs.h"

Q_DECLARE_METATYPE(sArchivedImage)
Q_DECLARE_METATYPE(DeviceReadKind)
Q_DECLARE_METATYPE(std::optional<std::u16string>)

namespace {

constexpr int HangGuardMs = 120000;

// The naming dialog as the operator answers it, each opening kept.
struct ScriptedNaming {
    std::vector<std::optional<std::u16string>> Answers; // in turn; none: "Не добавлять в архив"
    std::vector<sDeviceNaming> Offered;

    TArchiveKeeper::NameDialog Get() {
        return [this](QWidget*, const sDeviceNaming& naming) -> std::optional<std::u16string> {
            Offered.push_back(naming);
            const size_t turn = std::min(Offered.size(), Answers.size()) - 1;
            return Answers.empty() ? std::nullopt : Answers[turn];
        };
    }
};

// Images of one device at successive visits (each a little later in its ring).
std::vector<std::vector<uint8_t>> Visits(int count, uint32_t seed = 1) {
    RingDevice ring(RingDeviceBlocks(), seed);
    std::vector<std::vector<uint8_t>> images;
    for (int i = 0; i < count; ++i) {
        ring.Run(20);
        images.push_back(ring.Read());
    }
    return images;
}

std::vector<JournalRow> SortedUnion(const std::vector<std::vector<uint8_t>>& images) {
    std::vector<JournalRow> rows;
    for (const auto& image : images) {
        const auto more = ImageRows(image);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

template <typename T> T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(name);
    if (!child)
        qFatal("no %s", name);
    return child;
}

QPushButton* StandardButton(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>()->button(which);
}

std::vector<JournalRow> Sorted(std::vector<JournalRow> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

class ArchiveKeeperTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void theNameIsAskedOncePerConnection_data();
    void theNameIsAskedOncePerConnection();
    void imagesComingWhileTheNameIsAskedWaitForIt();
    void aNamingOfAnEarlierConnectionNamesOnlyItsImages();
    void anotherNameForAKnownDeviceIsSaid();
    void aRecognisedDeviceIsProposedByItsName();
    void readsAddTheirImageOnlyWhenItIsWhole_data();
    void readsAddTheirImageOnlyWhenItIsWhole();
    void goingWhileAnOperationRunsWaitsForItAndDropsTheRest();
    void namingDialogOffersTheProposedNameFirst_data();
    void namingDialogOffersTheProposedNameFirst();
    void settingsDialogSavesAndSetsWhatIsChosen_data();
    void settingsDialogSavesAndSetsWhatIsChosen();

  private:
    bool Settle() {
        return RunEventsUntil([this] { return !Keeper->Busy(); }, HangGuardMs);
    }
    std::unique_ptr<TArchive> OpenArchive() {
        return TArchive::Open(ArchivePath, TArchive::OpenMode::ReadOnly, &Scratch->Reporter);
    }

    std::unique_ptr<ArchiveScratch> Scratch;
    std::string ArchivePath;
    RecordingReporter Errors;
    ScriptedNaming Naming;
    std::unique_ptr<TArchiveKeeper> Keeper;
};

void ArchiveKeeperTest::init() {
    Scratch = std::make_unique<ArchiveScratch>();
    ArchivePath = Scratch->PathOf("archive.sqlite");
    Errors = RecordingReporter{};
    Naming = ScriptedNaming{};
    Keeper = std::make_unique<TArchiveKeeper>(&Errors);
    Keeper->SetSettings({.Enabled = true, .Path = ArchivePath});
    Keeper->SetNameDialog(Naming.Get());
}

void ArchiveKeeperTest::cleanup() {
    Keeper.reset();
    Scratch.reset();
}

// Two images in one connection, then one in the next: the operator's answer at the first
// naming decides the first connection's images; the next connection is asked anew.
void ArchiveKeeperTest::theNameIsAskedOncePerConnection_data() {
    QTest::addColumn<std::optional<std::u16string>>("answer");
    QTest::addColumn<int>("askedInTheFirstConnection");
    QTest::addColumn<QList<int>>("imagesArchived");
    QTest::addColumn<bool>("refusalSaid");
    QTest::newRow("named") << std::optional<std::u16string>(u"  Котельная  ") << 1 << QList<int>{0, 1, 2}
                           << false;
    QTest::newRow("declined") << std::optional<std::u16string>() << 1 << QList<int>{2} << false;
    // A name refused is no answer: the next image asks again.
    QTest::newRow("refused name") << std::optional<std::u16string>(u"Кот\tельная") << 2 << QList<int>{1, 2}
                                  << true;
}

void ArchiveKeeperTest::theNameIsAskedOncePerConnection() {
    QFETCH(std::optional<std::u16string>, answer);
    QFETCH(int, askedInTheFirstConnection);
    QFETCH(QList<int>, imagesArchived);
    QFETCH(bool, refusalSaid);
    Naming.Answers = {answer, std::u16string(u"Котельная")};
    const auto images = Visits(3);
    QSignalSpy archived(Keeper.get(), &TArchiveKeeper::Archived);
    for (int i = 0; i < 2; ++i) {
        Keeper->ArchiveImage(images[i], nullptr);
        QVERIFY(Settle());
    }
    QCOMPARE(int(Naming.Offered.size()), askedInTheFirstConnection);
    QCOMPARE(archived.count(), int(imagesArchived.size()) - 1);
    QCOMPARE(Errors.Calls.size(), size_t(refusalSaid ? 1 : 0));
    if (refusalSaid)
        QVERIFY(Errors.Calls.front().Text == RefusedDeviceNameText);

    Keeper->ForgetConnectedDevice();
    QVERIFY(!Keeper->ConnectedDevice());
    Keeper->ArchiveImage(images[2], nullptr);
    QVERIFY(Settle());
    QCOMPARE(int(Naming.Offered.size()), askedInTheFirstConnection + 1);
    QVERIFY(Keeper->ConnectedDevice() == u"Котельная");
    QCOMPARE(archived.count(), int(imagesArchived.size()));
    const auto archive = OpenArchive();
    QVERIFY2(archive, Scratch->LastError().c_str());
    std::vector<std::vector<uint8_t>> kept;
    for (int index : imagesArchived)
        kept.push_back(images[size_t(index)]);
    QVERIFY(Sorted(ArchiveRows(*archive, u"Котельная")) == SortedUnion(kept));
}

// Reads that end one after another before the operator has answered: one dialog, and
// every image added under its name.
void ArchiveKeeperTest::imagesComingWhileTheNameIsAskedWaitForIt() {
    Naming.Answers = {std::u16string(u"Насосная")};
    const auto images = Visits(3);
    QSignalSpy archived(Keeper.get(), &TArchiveKeeper::Archived);
    for (const auto& image : images)
        Keeper->ArchiveImage(image, nullptr);
    QVERIFY(Settle());

    QCOMPARE(Naming.Offered.size(), size_t(1));
    QCOMPARE(archived.count(), 3);
    for (const QList<QVariant>& signal : archived)
        QVERIFY(signal.front().value<sArchivedImage>().Device == u"Насосная");
    QVERIFY(Errors.Calls.empty());
    const auto archive = OpenArchive();
    QVERIFY2(archive, Scratch->LastError().c_str());
    QVERIFY(Sorted(ArchiveRows(*archive, u"Насосная")) == SortedUnion(images));
}

// The link connected anew while the name of the earlier connection's device is looked up:
// that name goes to the earlier image alone, and the new connection's device is asked for;
// declined there, the new connection's images stay out, under either name.
void ArchiveKeeperTest::aNamingOfAnEarlierConnectionNamesOnlyItsImages() {
    Naming.Answers = {std::u16string(u"Первое"), std::nullopt};
    const auto first = Visits(1, 1);
    const auto second = Visits(2, 2);
    Keeper->ArchiveImage(first[0], nullptr);
    Keeper->ForgetConnectedDevice();
    Keeper->ArchiveImage(second[0], nullptr);
    QVERIFY(Settle());
    Keeper->ArchiveImage(second[1], nullptr);
    QVERIFY(Settle());

    QCOMPARE(Naming.Offered.size(), size_t(2));
    QVERIFY(!Keeper->ConnectedDevice());
    const auto archive = OpenArchive();
    QVERIFY2(archive, Scratch->LastError().c_str());
    QVERIFY(Sorted(ArchiveRows(*archive, u"Первое")) == SortedUnion(first));
    QCOMPARE(archive->Devices()->size(), size_t(1));
}

// The operator names a device the archive recognises otherwise: the dialog said so, and
// once the image is in an information box says which device it may be; a further image of
// the connection says nothing more.
void ArchiveKeeperTest::anotherNameForAKnownDeviceIsSaid() {
    Naming.Answers = {std::u16string(u"Котельная"), std::u16string(u"Котельная 2")};
    const auto images = Visits(3);
    Keeper->ArchiveImage(images[0], nullptr);
    QVERIFY(Settle());
    Keeper->ForgetConnectedDevice();

    MessageBoxCatcher boxes;
    Keeper->ArchiveImage(images[1], nullptr);
    QVERIFY(Settle());
    Keeper->ArchiveImage(images[2], nullptr);
    QVERIFY(Settle());

    QCOMPARE(Naming.Offered.size(), size_t(2));
    QVERIFY(Naming.Offered[1].Recognised == std::vector<std::u16string>{u"Котельная"});
    QVERIFY(Naming.Offered[1].Proposed == u"Котельная");
    QCOMPARE(RecognisedDeviceText(Naming.Offered[1]),
             QStringLiteral("Архив узнаёт это устройство: «Котельная»"));
    QCOMPARE(boxes.Boxes().size(), 1);
    QCOMPARE(boxes.Boxes()[0].Icon, QMessageBox::Information);
    QCOMPARE(
        boxes.Boxes()[0].Text,
        QStringLiteral("Образ добавлен в архив под именем «Котельная 2»; возможно, это то же устройство, что "
                       "«Котельная»."));
    QVERIFY(Errors.Calls.empty());
}

// The device came back with a block described otherwise: no device of the archive has
// that configuration, but its events are in one device's history, whose name is offered.
void ArchiveKeeperTest::aRecognisedDeviceIsProposedByItsName() {
    Naming.Answers = {std::u16string(u"Котельная"), std::u16string(u"Котельная")};
    RingDevice ring(RingDeviceBlocks());
    ring.Run(20);
    Keeper->ArchiveImage(ring.Read(), nullptr);
    QVERIFY(Settle());
    Keeper->ForgetConnectedDevice();
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    blocks.front().Description += " (после ремонта)";
    ring.SetBlocks(blocks);
    ring.Run(5);
    const std::vector<uint8_t> changed = ring.Read();
    auto before = OpenArchive();
    QVERIFY2(before, Scratch->LastError().c_str());
    const std::optional<std::u16string> madeUp = before->ProposeDeviceName(changed);
    QVERIFY(madeUp && *madeUp != u"Котельная");
    before.reset();

    Keeper->ArchiveImage(changed, nullptr);
    QVERIFY(Settle());

    QCOMPARE(Naming.Offered.size(), size_t(2));
    QVERIFY(Naming.Offered[1].Recognised == std::vector<std::u16string>{u"Котельная"});
    QVERIFY(Naming.Offered[1].Proposed == u"Котельная");
    QVERIFY(Naming.Offered[1].Known == std::vector<std::u16string>{u"Котельная"});
}

// The reads of the device operations against the simulator, one after another: which add
// the image (the count after each), once each, also when the keeper was told of the
// operations twice.
void ArchiveKeeperTest::readsAddTheirImageOnlyWhenItIsWhole_data() {
    QTest::addColumn<QList<DeviceReadKind>>("reads");
    QTest::addColumn<int>("failingRead"); // the read whose first exchange always fails; -1: none
    QTest::addColumn<QList<int>>("archivedAfterEach");
    using Kind = DeviceReadKind;
    // A whole read each time costs seconds: each row goes through several kinds of read.
    QTest::newRow("failed, continued; phase 1, the rest")
        << QList<Kind>{Kind::Image, Kind::ContinueImage, Kind::Decodings, Kind::ContinueImage} << 0
        << QList<int>{0, 1, 1, 2};
    // The image held stays the device's whole image through the refresh that failed.
    QTest::newRow("whole; the journal alone; a refresh that failed, continued")
        << QList<Kind>{Kind::Image, Kind::JournalRefresh, Kind::JournalRefresh, Kind::ContinueJournalRefresh}
        << 2 << QList<int>{1, 2, 2, 3};
}

void ArchiveKeeperTest::readsAddTheirImageOnlyWhenItIsWhole() {
    QFETCH(QList<DeviceReadKind>, reads);
    QFETCH(int, failingRead);
    QFETCH(QList<int>, archivedAfterEach);
    Naming.Answers = {std::u16string(u"Котельная")};
    RingDevice ring(RingDeviceBlocks());
    ring.Run(30);
    DeviceSimulator device(ring.Read());
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    TMBus link;
    auto model = std::make_unique<TUdz>();
    model->SetBus(&link);
    model->SetReporter(&Errors);
    QCOMPARE(link.Connect(device.PortPath(), PresetLine, 1), int(ResultOk));
    link.ForbidThread(std::this_thread::get_id());
    TDeviceOperations operations(link, *model, nullptr);
    Keeper->ArchiveReadsOf(&operations, model.get());
    Keeper->ArchiveReadsOf(&operations, model.get());
    QSignalSpy added(Keeper.get(), &TArchiveKeeper::Archived);

    for (qsizetype read = 0; read < reads.size(); ++read) {
        if (reads[read] == DeviceReadKind::JournalRefresh) {
            ring.Run(10);
            device.WriteMemory(0, ring.Read());
        }
        // The first try and every retry.
        if (read == failingRead)
            device.SetFault(DeviceSimulator::Fault::Exception, 5);
        QVERIFY(operations.Read(reads[read], {}));
        QVERIFY(FinishDeviceOperations(operations, HangGuardMs));
        QVERIFY(Settle());
        QCOMPARE(added.count(), archivedAfterEach[read]);
    }

    QCOMPARE(Naming.Offered.size(), size_t(1));
    const auto archive = OpenArchive();
    QVERIFY2(archive, Scratch->LastError().c_str());
    QVERIFY(Sorted(ArchiveRows(*archive, u"Котельная")) == SortedUnion({ring.Read()}));
    Keeper->ArchiveReadsOf(nullptr, nullptr);
}

// The keeper going while its thread works: it waits for that operation, whose `done` never
// runs, and the operation queued behind it never starts.
void ArchiveKeeperTest::goingWhileAnOperationRunsWaitsForItAndDropsTheRest() {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> queuedRan{false};
    bool doneRan = false;
    Keeper->Run(
        ArchiveOpenMode::CreateIfMissing,
        [&](TArchive*) {
            started = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended = true;
        },
        [&] { doneRan = true; });
    Keeper->Run(
        ArchiveOpenMode::CreateIfMissing, [&](TArchive*) { queuedRan = true; }, [&] { doneRan = true; });
    QVERIFY(RunEventsUntil([&] { return started.load(); }, HangGuardMs));

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    Keeper.reset();
    const bool endedBeforeTheKeeperWent = ended;
    releaser.join();
    QCoreApplication::processEvents();

    QVERIFY(endedBeforeTheKeeperWent);
    QVERIFY(!queuedRan);
    QVERIFY(!doneRan);
}

// The naming dialog: the name proposed first, then the other devices of the archive; the
// device recognised said under them; what the operator does with it.
void ArchiveKeeperTest::namingDialogOffersTheProposedNameFirst_data() {
    QTest::addColumn<QStringList>("recognised");
    QTest::addColumn<QString>("action"); // "accept", "choose the second", "type", "blank", "decline"
    QTest::addColumn<std::optional<std::u16string>>("answer");
    const QStringList none;
    const QStringList boiler{QStringLiteral("Котельная")};
    using Answer = std::optional<std::u16string>;
    QTest::newRow("the proposed name") << none << "accept" << Answer(u"Котельная");
    QTest::newRow("recognised, accepted") << boiler << "accept" << Answer(u"Котельная");
    QTest::newRow("a known device") << none << "choose the second" << Answer(u"Насосная");
    QTest::newRow("a name typed, as typed") << boiler << "type" << Answer(u" Котельная 2 ");
    QTest::newRow("no name: OK stays off") << none << "blank" << Answer();
    QTest::newRow("Не добавлять в архив") << boiler << "decline" << Answer();
}

void ArchiveKeeperTest::namingDialogOffersTheProposedNameFirst() {
    QFETCH(QStringList, recognised);
    QFETCH(QString, action);
    QFETCH(std::optional<std::u16string>, answer);
    sDeviceNaming naming;
    naming.Proposed = u"Котельная";
    naming.Known = {u"Насосная", u"Котельная", u"Склад"};
    for (const QString& name : recognised)
        naming.Recognised.push_back(name.toStdU16String());
    QStringList offered;
    QString recognisedText;
    bool recognisedShown = false;
    bool okEnabled = true;
    WhenDialogOpens<TDeviceNamingDialog>([&](TDeviceNamingDialog& dialog) {
        auto* names = Child<QComboBox>(dialog, "DeviceNameBox");
        for (int i = 0; i < names->count(); ++i)
            offered.append(names->itemText(i));
        auto* label = Child<QLabel>(dialog, "RecognisedLabel");
        recognisedText = label->text();
        recognisedShown = label->isVisible();
        if (action == "choose the second")
            names->setCurrentIndex(1);
        if (action == "type")
            names->setEditText(QStringLiteral(" Котельная 2 "));
        if (action == "blank")
            names->setEditText(QStringLiteral("   "));
        QPushButton* ok = StandardButton(dialog, QDialogButtonBox::Ok);
        okEnabled = ok->isEnabled();
        if (action == "decline" || !okEnabled)
            Child<QPushButton>(dialog, "SkipButton")->click();
        else
            ok->click();
    });
    const std::optional<std::u16string> given = AskDeviceName(nullptr, naming);

    QCOMPARE(offered, QStringList({"Котельная", "Насосная", "Склад"}));
    QCOMPARE(recognisedShown, !recognised.isEmpty());
    if (!recognised.isEmpty())
        QCOMPARE(recognisedText, QStringLiteral("Архив узнаёт это устройство: «Котельная»"));
    QCOMPARE(okEnabled, action != "blank");
    QVERIFY(given == answer);
}

// The settings dialog over the keeper: the default file shown when none is set; OK saves
// what is set in the user's settings and hands it to the keeper; "Отмена" changes nothing.
void ArchiveKeeperTest::settingsDialogSavesAndSetsWhatIsChosen_data() {
    QTest::addColumn<QString>("action"); // "choose", "off", "default", "cancel"
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("path"); // "<scratch>": the archive the test began with
    QTest::newRow("a file chosen") << "choose" << true << "/srv/архивы/котельная.sqlite";
    QTest::newRow("switched off") << "off" << false << "<scratch>";
    QTest::newRow("the default typed") << "default" << true << "";
    QTest::newRow("cancelled") << "cancel" << true << "<scratch>";
}

void ArchiveKeeperTest::settingsDialogSavesAndSetsWhatIsChosen() {
    QFETCH(QString, action);
    QFETCH(bool, enabled);
    QFETCH(QString, path);
    const sArchiveSettings before{.Enabled = true, .Path = ArchivePath};
    SaveArchiveSettings(before);
    Keeper->SetSettings(before);
    QSignalSpy changed(Keeper.get(), &TArchiveKeeper::ArchiveChanged);
    int fileDialogs = 0;
    QString shownAtFirst;
    bool placeEnabled = true;
    WhenDialogOpens<TArchiveSettingsDialog>([&](TArchiveSettingsDialog& dialog) {
        auto* file = Child<QLineEdit>(dialog, "ArchiveFileEdit");
        shownAtFirst = file->text();
        if (action == "choose")
            Child<QPushButton>(dialog, "ChooseArchiveFileButton")->click();
        if (action == "off")
            Child<QCheckBox>(dialog, "ArchiveEnabledBox")->setChecked(false);
        if (action == "default" || action == "cancel")
            file->setText(QString::fromStdString(DefaultArchivePath()));
        placeEnabled = Child<QWidget>(dialog, "ArchivePlaceGroup")->isEnabled();
        StandardButton(dialog, action == "cancel" ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok)->click();
    });
    EditArchiveSettings(nullptr, *Keeper, [&](QWidget*) {
        ++fileDialogs;
        return QStringLiteral("/srv/архивы/котельная.sqlite");
    });

    const sArchiveSettings expected{.Enabled = enabled,
                                    .Path = path == "<scratch>" ? ArchivePath : path.toStdString()};
    QCOMPARE(shownAtFirst, QString::fromStdString(ArchivePath));
    QCOMPARE(fileDialogs, action == "choose" ? 1 : 0);
    QCOMPARE(placeEnabled, enabled);
    QVERIFY(Keeper->Settings() == expected);
    QVERIFY(LoadArchiveSettings() == expected);
    QCOMPARE(changed.count(), action == "cancel" ? 0 : 1);

    // With none set, the default file is what the dialog shows.
    Keeper->SetSettings({});
    WhenDialogOpens<TArchiveSettingsDialog>([&](TArchiveSettingsDialog& dialog) {
        shownAtFirst = Child<QLineEdit>(dialog, "ArchiveFileEdit")->text();
        StandardButton(dialog, QDialogButtonBox::Cancel)->click();
    });
    EditArchiveSettings(nullptr, *Keeper);
    QCOMPARE(shownAtFirst, QString::fromStdString(DefaultArchivePath()));
}

QTEST_MAIN(ArchiveKeeperTest)

#include "test_archive_keeper.moc"
