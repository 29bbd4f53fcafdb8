// The journal archive as the program keeps it: every whole read made with "Получить" on the
// journal screen, through the program's own windows, device operations and archive keeper,
// goes to the archive under the device's name, asked once per connection; a device whose
// ring ran on between visits leaves in the archive exactly what the visits saw, with a gap
// where events were lost unseen. An archive that cannot be written says why in the error
// box, and the read is shown and the file left as it was.
//
// Each visit is a simulator of its own, connected through the connection panel, as an
// engineer comes back to the device another day. The archive is read back with TArchive.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "archive_fixtures.h"
#include "device_simulator.h"
#include "journal_view/journal_screen.h"
#include "link/mbus.h"
#include "model/udz.h"
#include "ring_device.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/archive_settings_dialog.h"
#include "screen_common/device_operations.h"
#include "shell/application.h"
#include "shell/main_screen.h"
#include "shell/port_list.h"
#include "shell/program.h"
#include "support/device_operations.h"
#include "support/message_boxes.h"
#include "support/modal_dialogs.h"

namespace {

constexpr int HangGuardMs = 120000;
const std::u16string DeviceName = u"Котельная №1";

// Set in main, before any thread: the test's own mount namespace, where it may mount a
// read-only folder and a small full file system without touching the machine's.
bool OwnMounts = false;

bool EnterOwnMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

std::string Reason() {
    return std::strerror(errno);
}

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The rows as a set: what several images saw together, each event once.
std::vector<JournalRow> Union(std::vector<JournalRow> rows, const std::vector<JournalRow>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<JournalRow> Sorted(std::vector<JournalRow> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString Describe(const std::vector<JournalRow>& rows) {
    return rows.empty() ? QStringLiteral("none")
                        : QStringLiteral("%1 rows, %2 .. %3")
                              .arg(rows.size())
                              .arg(QString::fromStdString(std::get<1>(rows.front())),
                                   QString::fromStdString(std::get<1>(rows.back())));
}

QString FirstBoxText(const MessageBoxCatcher& boxes) {
    return boxes.Boxes().isEmpty() ? QString() : boxes.Boxes().front().Text;
}

// The naming dialog as the operator answers it: the name proposed, or the one scripted;
// each opening and what it offered kept.
struct ScriptedNaming {
    std::optional<std::u16string> Answer; // none: "Не добавлять в архив"
    bool TakeProposed = false;
    std::vector<sDeviceNaming> Offered;

    TArchiveKeeper::NameDialog Get() {
        return [this](QWidget*, const sDeviceNaming& naming) -> std::optional<std::u16string> {
            Offered.push_back(naming);
            return TakeProposed ? std::optional(naming.Proposed) : Answer;
        };
    }
};

// What makes an archive file unwritable for a case, and undoes it.
enum class Unwritable { Foreign, Corrupt, ReadOnlyMount, FullFileSystem };

} // namespace

class ArchivingTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void visitsOfARunningRingArchiveWhatTheySaw();
    void journalRefreshIsArchived();
    void unwritableArchiveLosesNothingOfTheRead_data();
    void unwritableArchiveLosesNothingOfTheRead();
    void archiveOffAddsNothingAndAsksNothing();

  private:
    // A new simulator serving `image`, connected to through the connection panel.
    bool Visit(const std::vector<uint8_t>& image);
    // "Получить" on the journal screen, the read and what the archive does with it waited for.
    bool Fetch();
    void UseArchive(const std::string& path, bool enabled = true);
    int ShownRows() const { return Windows.Journal->findChild<QTableView*>("JournalTable")->model()->rowCount(); }
    std::unique_ptr<TArchive> OpenArchive();
    // Prepares `file` as `how` asks; an empty string, or why it cannot be done here.
    std::string MakeUnwritable(Unwritable how, const std::string& file);

    sShellWindows Windows;
    std::unique_ptr<DeviceSimulator> Device;
    std::unique_ptr<ArchiveScratch> Scratch;
    std::string ArchivePath;
    ScriptedNaming Naming;
    std::vector<std::string> Mounts;
};

void ArchivingTest::initTestCase() {
    Windows = CreateShellWindows();
    Windows.Main->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(Windows.Main));
    QVERIFY(Windows.Archive != nullptr);
    Windows.Archive->SetNameDialog(Naming.Get());
}

void ArchivingTest::init() {
    Scratch = std::make_unique<ArchiveScratch>();
    ArchivePath = Scratch->PathOf("archive.sqlite");
    UseArchive(ArchivePath);
    Naming = ScriptedNaming{};
    Naming.Answer = DeviceName;
}

void ArchivingTest::cleanup() {
    Windows.Main->DisconnectClicked();
    Windows.Journal->BackClicked();
    Device.reset();
    for (auto mount = Mounts.rbegin(); mount != Mounts.rend(); ++mount)
        ::umount2(mount->c_str(), MNT_DETACH);
    Mounts.clear();
    Scratch.reset();
}

void ArchivingTest::cleanupTestCase() {
    DestroyShellWindows(Windows);
}

void ArchivingTest::UseArchive(const std::string& path, bool enabled) {
    Windows.Archive->SetSettings({.Enabled = enabled, .Path = path});
}

// The link goes from the earlier visit's port to this one's without "Отключено" between.
bool ArchivingTest::Visit(const std::vector<uint8_t>& image) {
    Device = std::make_unique<DeviceSimulator>(image);
    std::string error;
    if (!Device->Start(&error)) {
        qWarning("simulator: %s", error.c_str());
        return false;
    }
    qputenv(ExtraPortsVariable, QByteArray::fromStdString(Device->PortPath()));
    Windows.Main->PortListOpened();
    auto* ports = Windows.Main->findChild<QComboBox*>("PortList");
    ports->setCurrentIndex(ports->findText('(' + QString::fromStdString(Device->PortPath()) + ')'));
    Windows.Main->findChild<QToolButton*>("ConnectedButton")->click();
    return FinishDeviceOperations(*Windows.Operations, HangGuardMs) && Windows.Link->Port().Connected &&
           Windows.Link->Port().PortName == Device->PortPath();
}

bool ArchivingTest::Fetch() {
    Windows.Main->EventJournalClicked();
    QTest::mouseClick(Windows.Journal->findChild<QPushButton*>("FetchButton"), Qt::LeftButton);
    return FinishDeviceOperations(*Windows.Operations, HangGuardMs) &&
           RunEventsUntil([this] { return !Windows.Archive->Busy(); }, HangGuardMs);
}

std::unique_ptr<TArchive> ArchivingTest::OpenArchive() {
    return TArchive::Open(ArchivePath, TArchive::OpenMode::ReadOnly, &Scratch->Reporter);
}

// Three visits, the ring running on between them: 600 events (the ring part full), 920
// more (full to the last record, nothing lost), then 1600 more (80 overwritten before the
// third visit saw them). After each the archive holds exactly the events the visits saw
// together; the name is asked once a visit, later visits proposed by the name given; the
// one gap lies between the last event seen and the first one the third visit still found.
void ArchivingTest::visitsOfARunningRingArchiveWhatTheySaw() {
    RingDevice ring(RingDeviceBlocks());
    std::vector<JournalRow> seen;
    struct Advance {
        int Events;
        bool Recognised; // the image's events overlap what the archive holds
    };
    const std::vector<Advance> advances = {{600, false}, {920, true}, {1600, false}};
    MessageBoxCatcher boxes;
    for (size_t visit = 0; visit < advances.size(); ++visit) {
        ring.Run(advances[visit].Events);
        const std::vector<uint8_t> image = ring.Read();
        QVERIFY(Visit(image));
        QVERIFY(Fetch());
        QVERIFY2(boxes.Boxes().isEmpty(), qPrintable(FirstBoxText(boxes)));
        QCOMPARE(ShownRows(), int(ImageRows(image).size()));

        QCOMPARE(Naming.Offered.size(), visit + 1);
        const sDeviceNaming& offered = Naming.Offered.back();
        if (visit > 0)
            QVERIFY(offered.Proposed == DeviceName);
        QCOMPARE(offered.Recognised.empty(), !advances[visit].Recognised);
        if (advances[visit].Recognised)
            QVERIFY(offered.Recognised == std::vector<std::u16string>{DeviceName});
        QVERIFY(Windows.Archive->ConnectedDevice() == DeviceName);

        seen = Union(seen, ImageRows(image));
        const auto archive = OpenArchive();
        QVERIFY2(archive, Scratch->LastError().c_str());
        const std::vector<JournalRow> archived = Sorted(ArchiveRows(*archive, DeviceName));
        QVERIFY2(archived == seen, qPrintable(QStringLiteral("visit %1: archived %2, seen %3")
                                                  .arg(visit + 1)
                                                  .arg(Describe(archived), Describe(seen))));
    }
    QCOMPARE(seen.size(), size_t(600 + 920 + 1520));

    const auto archive = OpenArchive();
    QVERIFY(archive);
    const auto gaps = archive->Gaps(DeviceName);
    QVERIFY(gaps.has_value());
    const auto& history = ring.History();
    const size_t firstHeld = ring.OldestHeld();
    QCOMPARE(firstHeld, size_t(1600));
    const std::vector<std::pair<std::string, std::string>> lost = {
        {Utf8(FormatLogTime(history[1519].Time)), Utf8(FormatLogTime(history[firstHeld].Time))}};
    QVERIFY2(GapTimes(*gaps) == lost, qPrintable(QStringLiteral("%1 gaps").arg(gaps->size())));
}

// "Получить" on the device whose image is held renews the journal alone: the events the
// device logged since reach the archive too, without asking the name again.
void ArchivingTest::journalRefreshIsArchived() {
    RingDevice ring(RingDeviceBlocks());
    ring.Run(100);
    const std::vector<uint8_t> first = ring.Read();
    QVERIFY(Visit(first));
    QVERIFY(Fetch());
    ring.Run(30);
    const std::vector<uint8_t> later = ring.Read();
    Device->WriteMemory(0, later);
    QVERIFY(Windows.Model->HoldsConnectedDeviceImage());
    QVERIFY(Fetch());

    QCOMPARE(Windows.Model->LastReadOutcome().Result, int(ResultOk));
    QCOMPARE(ShownRows(), 130);
    QCOMPARE(Naming.Offered.size(), size_t(1));
    const auto archive = OpenArchive();
    QVERIFY2(archive, Scratch->LastError().c_str());
    QVERIFY(Sorted(ArchiveRows(*archive, DeviceName)) == Union(ImageRows(first), ImageRows(later)));
    QCOMPARE(ArchiveRows(*archive, DeviceName).size(), size_t(130));

    // "Отключено": whatever is connected next is named anew.
    Windows.Main->DisconnectClicked();
    QVERIFY(!Windows.Archive->ConnectedDevice());
}

std::string ArchivingTest::MakeUnwritable(Unwritable how, const std::string& file) {
    const auto makeArchive = [this](const std::string& path) {
        RingDevice other(RingDeviceBlocks(), 7);
        other.Run(50);
        const auto archive = TArchive::Open(path, TArchive::OpenMode::CreateIfMissing, &Scratch->Reporter);
        return archive && archive->AddImage(u"Насосная", other.Read());
    };
    const std::string folder = std::filesystem::path(file).parent_path();
    switch (how) {
    case Unwritable::Foreign:
        WriteFile(file, "Список насосов: 1, 2, 3\n");
        return {};
    case Unwritable::Corrupt:
        WriteFile(file, std::string("SQLite format 3\0", 16) + std::string(4080, '\xA5'));
        return {};
    case Unwritable::ReadOnlyMount:
        if (!OwnMounts)
            return "no mount namespace of the test's own";
        if (!makeArchive(file))
            return "cannot make the archive: " + Scratch->LastError();
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "bind mount: " + Reason();
        Mounts.push_back(folder);
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return "read-only remount: " + Reason();
        return {};
    case Unwritable::FullFileSystem: {
        if (!OwnMounts)
            return "no mount namespace of the test's own";
        if (::mount("tavrenix-full", folder.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
            return "tmpfs: " + Reason();
        Mounts.push_back(folder);
        if (!makeArchive(file))
            return "cannot make the archive: " + Scratch->LastError();
        // Every block taken: the next write the archive makes fails with ENOSPC.
        const int filler = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<char> block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, block.data(), 1) > 0) {
        }
        ::close(filler);
        return {};
    }
    }
    return "unknown case";
}

void ArchivingTest::unwritableArchiveLosesNothingOfTheRead_data() {
    QTest::addColumn<Unwritable>("how");
    QTest::addColumn<QString>("said");
    const QString notAnArchive = QStringLiteral("не является архивом журналов Tavrenix");
    QTest::newRow("a text file") << Unwritable::Foreign << notAnArchive;
    QTest::newRow("an SQLite header with garbage") << Unwritable::Corrupt << notAnArchive;
    QTest::newRow("on a read-only mount") << Unwritable::ReadOnlyMount << QStringLiteral("только для чтения");
    QTest::newRow("on a full file system")
        << Unwritable::FullFileSystem << QString::fromLocal8Bit(std::strerror(ENOSPC));
}

void ArchivingTest::unwritableArchiveLosesNothingOfTheRead() {
    QFETCH(Unwritable, how);
    QFETCH(QString, said);
    const std::string folder = Scratch->PathOf("place");
    std::filesystem::create_directory(folder);
    ArchivePath = folder + "/archive.sqlite";
    UseArchive(ArchivePath);
    const std::string unavailable = MakeUnwritable(how, ArchivePath);
    if (!unavailable.empty())
        QSKIP(unavailable.c_str());
    const std::vector<char> before = FileBytes(ArchivePath);
    RingDevice ring(RingDeviceBlocks());
    ring.Run(200);
    const std::vector<uint8_t> image = ring.Read();

    MessageBoxCatcher boxes;
    QVERIFY(Visit(image));
    QVERIFY(Fetch());

    QCOMPARE(ShownRows(), 200);
    QVERIFY(std::vector<uint8_t>(Windows.Model->ImageBytes().begin(), Windows.Model->ImageBytes().end()) ==
            image);
    QCOMPARE(boxes.Boxes().size(), 1);
    const MessageBoxCatcher::Box& box = boxes.Boxes().front();
    QCOMPARE(box.Icon, QMessageBox::Critical);
    QVERIFY2(box.Text.contains(QString::fromStdString(ArchivePath)) && box.Text.contains(said),
             qPrintable(box.Text));
    QVERIFY(FileBytes(ArchivePath) == before);
    QVERIFY(!Windows.Archive->ConnectedDevice());
}

// Switched off with "Архив…" on the main screen: a whole read adds nothing and asks nothing.
void ArchivingTest::archiveOffAddsNothingAndAsksNothing() {
    WhenDialogOpens<TArchiveSettingsDialog>([](TArchiveSettingsDialog& dialog) {
        dialog.findChild<QCheckBox*>("ArchiveEnabledBox")->setChecked(false);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(Windows.Main->findChild<QToolButton*>("ArchiveSettingsButton"), Qt::LeftButton);
    QVERIFY(!Windows.Archive->Enabled());
    QVERIFY(Windows.Archive->Settings().Path == ArchivePath);
    QVERIFY(!LoadArchiveSettings().Enabled);
    RingDevice ring(RingDeviceBlocks());
    ring.Run(40);
    QVERIFY(Visit(ring.Read()));
    MessageBoxCatcher boxes;
    QVERIFY(Fetch());

    QCOMPARE(ShownRows(), 40);
    QVERIFY(Naming.Offered.empty());
    QVERIFY(boxes.Boxes().isEmpty());
    QVERIFY(!std::filesystem::exists(ArchivePath));
}

int main(int argc, char** argv) {
    // Before the application's threads: they share the namespace from then on.
    OwnMounts = EnterOwnMountNamespace();
    TApplication application(argc, argv);
    ArchivingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_archiving.moc"
