// The configuration screen beside the archive: the line telling which of the device's
// configuration versions the image is, and the view of what changed between two versions,
// which must say what `tavrenix-cli archive diff` prints. Real widgets on the offscreen
// platform, an archive in a scratch folder holding three visits of a device whose
// configuration changed between them.
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "config_view/block_type_text.h"
#include "config_view/config_diff_dialog.h"
#include "config_view/config_screen.h"
#include "device_simulator.h"
#include "link/mbus.h"
#include "model/udz.h"
#include "model/utf8.h"
#include "ring_device.h"
#include "screen_common/archive_keeper.h"
#include "screen_common/device_operations.h"
#include "screen_common/fonts.h"
#include "screen_common/progress_window.h"
#include "screen_common/scaling.h"
#include "support/device_operations.h"
#include "support/scratch_dir.h"
#include "tools/program_run.h"

namespace {

using Row = QStringList;
using Rows = QList<QStringList>;

const std::u16string Boiler = u"Котельная 3 / шкаф 1";
const QString BoilerText = QString::fromStdU16String(Boiler);

// Keeps what the archive reported, so that a test sees it and no box stops the test.
class KeptReports : public IErrorReporter {
  public:
    void ShowError(std::u16string_view caption, std::u16string_view text) override {
        Texts << QString::fromStdU16String(std::u16string(caption)) + QStringLiteral(": ") +
                     QString::fromStdU16String(std::u16string(text));
    }
    QStringList Texts;
};

// The device's configurations, one per version: as made; an input and an output renamed;
// a block added, and another block's type and description changed.
std::vector<std::vector<ImageBuilder::Block>> ThreeConfigurations() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    std::vector<std::vector<ImageBuilder::Block>> configurations = {blocks};
    blocks[1].Inputs[0] = "Н-1: пуск насоса";
    blocks[2].Outputs[1] = "З-1: закрыта";
    configurations.push_back(blocks);
    blocks[3].Type = 2;
    blocks[3].Description = "Вентилятор В-1 (резерв)";
    blocks.push_back({9, 1, "Вентилятор В-2", {"В-2: вход 1"}, {"В-2: выход 1"}});
    configurations.push_back(blocks);
    return configurations;
}

// What the CLI prints in its English words, as the screen says them in Russian.
QString ScreenWhat(const QString& what) {
    if (what == "type")
        return QStringLiteral("тип");
    if (what == "description")
        return QStringLiteral("описание");
    const QStringList words = what.split(u' ');
    if (words.size() == 2 && words[0] == "input")
        return QStringLiteral("вход ") + words[1];
    if (words.size() == 2 && words[0] == "output")
        return QStringLiteral("выход ") + words[1];
    return QStringLiteral("? ") + what;
}

// One line of `archive diff` as the view's row: added and removed blocks give their type
// (by the name the screens give a type code) and description; a changed type its codes
// named the same way.
Row ScreenRowOf(const QString& line) {
    const QStringList fields = line.split(u'\t');
    if (fields.size() == 4 && (fields[0] == "added" || fields[0] == "removed")) {
        const QString type = BlockTypeText(fields[2].toInt());
        return fields[0] == "added" ? Row{"добавлен", fields[1], type, "", fields[3]}
                                    : Row{"удалён", fields[1], type, fields[3], ""};
    }
    if (fields.size() == 5 && fields[0] == "changed") {
        const bool type = fields[2] == "type";
        return {"изменён", fields[1], ScreenWhat(fields[2]),
                type ? BlockTypeText(fields[3].toInt()) : fields[3],
                type ? BlockTypeText(fields[4].toInt()) : fields[4]};
    }
    return {"? " + line};
}

Rows TableRows(const QTableWidget* table) {
    Rows rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        Row cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QString());
        }
        rows << cells;
    }
    return rows;
}

} // namespace

class TestConfigArchive : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionLineTellsTheVersionOfEachImage_data();
    void versionLineTellsTheVersionOfEachImage();
    void versionLineFollowsTheArchivedDeviceAndTheSettings();
    void aReadOfTheDeviceTellsItsVersionOnceArchived();
    void changesViewDefaultsToTheChangeThatMadeTheImagesVersion();
    void changesViewShowsWhatTheToolPrints_data();
    void changesViewShowsWhatTheToolPrints();
    void changesViewFitsTheScreenForAFinger();

  private:
    std::string ArchivePath() const { return (Scratch->Path / "archive.sqlite").string(); }
    QString WriteImage(const QString& name, const std::vector<uint8_t>& image);
    void LoadFile(const QString& path);
    // Archives the image the model holds, as the end of a read does, naming the device as
    // the operator would in the naming dialog.
    void NameTheDevice();
    void WaitForArchive();
    QString VersionLine() const { return Form->findChild<QLabel*>("ConfigVersionLabel")->text(); }
    QPushButton* ChangesButton() const { return Form->findChild<QPushButton*>("ConfigChangesButton"); }
    TConfigDiffDialog* OpenChangesView();
    // Picks the versions in the view's lists, as the operator does.
    void PickVersions(TConfigDiffDialog* view, int from, int to);
    Rows ToolDiff(int from, int to);

    std::unique_ptr<ScratchDir> Scratch;
    std::vector<std::vector<uint8_t>> Visits; // an image of each version, in order
    std::vector<uint8_t> NeverArchived;
    KeptReports Reports;
    std::unique_ptr<TArchiveKeeper> Keeper;
    std::unique_ptr<TMBus> Bus;
    std::unique_ptr<TUdz> Model;
    std::unique_ptr<TProgressWindow> Progress;
    std::unique_ptr<TDeviceOperations> Operations;
    std::unique_ptr<TConfigScreen> Form;
};

void TestConfigArchive::initTestCase() {
    InstallFontFallbacks();
}

void TestConfigArchive::init() {
    Scratch = std::make_unique<ScratchDir>();
    const auto configurations = ThreeConfigurations();
    RingDevice device(configurations[0]);
    Visits.clear();
    KeptReports building;
    auto archive = TArchive::Open(ArchivePath(), TArchive::OpenMode::CreateIfMissing, &building);
    QVERIFY(archive);
    for (const auto& blocks : configurations) {
        device.SetBlocks(blocks);
        device.Run(200);
        Visits.push_back(device.Read());
        const auto added = archive->AddImage(Boiler, Visits.back());
        QVERIFY2(added, qPrintable(building.Texts.join(u'\n')));
        QCOMPARE(added->ConfigVersion, int(Visits.size()));
    }
    archive.reset();
    std::vector<ImageBuilder::Block> other = configurations[2];
    other[0].Description = "Шкаф управления ШУ-2";
    device.SetBlocks(other);
    NeverArchived = device.Read();

    Reports.Texts.clear();
    Keeper = std::make_unique<TArchiveKeeper>(&Reports);
    Keeper->SetSettings({true, ArchivePath()});
    Keeper->SetNameDialog(
        [](QWidget*, const sDeviceNaming&) { return std::optional<std::u16string>(Boiler); });
    Bus = std::make_unique<TMBus>();
    Model = std::make_unique<TUdz>();
    Model->SetBus(Bus.get());
    Form = std::make_unique<TConfigScreen>();
    Form->SetModel(Model.get());
    Form->SetArchiveKeeper(Keeper.get());
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
}

void TestConfigArchive::cleanup() {
    Form.reset();
    Keeper.reset();
    Operations.reset();
    Progress.reset();
    Model.reset();
    Bus.reset();
    QVERIFY2(Reports.Texts.isEmpty(), qPrintable(Reports.Texts.join(u'\n')));
    Scratch.reset();
}

QString TestConfigArchive::WriteImage(const QString& name, const std::vector<uint8_t>& image) {
    const QString path = QString::fromStdString((Scratch->Path / name.toStdString()).string());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(image.data()), qint64(image.size())) != qint64(image.size()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestConfigArchive::LoadFile(const QString& path) {
    Form->SetOpenDialog([path](QWidget*) { return path; });
    QTest::mouseClick(Form->findChild<QPushButton*>("OpenFileButton"), Qt::LeftButton);
    WaitForArchive();
}

void TestConfigArchive::NameTheDevice() {
    const auto held = Model->ImageBytes();
    Keeper->ArchiveImage(std::vector<uint8_t>(held.begin(), held.end()), Form.get());
    WaitForArchive();
    QCOMPARE(Keeper->ConnectedDevice(), std::optional<std::u16string>(Boiler));
}

void TestConfigArchive::WaitForArchive() {
    QVERIFY(RunEventsUntil([this] { return !Keeper->Busy(); }, 30000));
}

TConfigDiffDialog* TestConfigArchive::OpenChangesView() {
    if (!ChangesButton()->isEnabled())
        return nullptr;
    QTest::mouseClick(ChangesButton(), Qt::LeftButton);
    WaitForArchive();
    TConfigDiffDialog* view = Form->ConfigChangesView();
    if (view && !QTest::qWaitForWindowExposed(view))
        return nullptr;
    return view;
}

void TestConfigArchive::PickVersions(TConfigDiffDialog* view, int from, int to) {
    for (const auto& [name, version] : {std::pair{"FromVersionBox", from}, std::pair{"ToVersionBox", to}}) {
        auto* choice = view->findChild<QComboBox*>(name);
        QVERIFY(choice);
        const int index = choice->findData(version);
        QVERIFY2(index >= 0, name);
        choice->setCurrentIndex(index);
    }
    WaitForArchive();
}

Rows TestConfigArchive::ToolDiff(int from, int to) {
    ScratchDir runDir;
    const ProgramOutcome run =
        RunProgram(TAVRENIX_CLI,
                   {"archive", "diff", "--device", ToUtf8(Boiler), "--from-version", std::to_string(from),
                    "--to-version", std::to_string(to), "--archive", ArchivePath()},
                   runDir.Path);
    if (run.Status != 0)
        qWarning("tavrenix-cli: %s", run.Err.c_str());
    Rows rows;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);)
        rows << ScreenRowOf(QString::fromStdString(line));
    return rows;
}

void TestConfigArchive::versionLineTellsTheVersionOfEachImage_data() {
    QTest::addColumn<int>("visit"); // -1: an image the archive never had
    QTest::addColumn<QString>("line");
    QTest::newRow("as made") << 0 << "Версия конфигурации 1 из 3 («" + BoilerText + "»)";
    QTest::newRow("signals renamed") << 1 << "Версия конфигурации 2 из 3 («" + BoilerText + "»)";
    QTest::newRow("a block added") << 2 << "Версия конфигурации 3 из 3 («" + BoilerText + "»)";
    QTest::newRow("never archived") << -1 << QString();
}

// The device the connection's images are archived under, and an image of each version
// loaded from a file: the line follows each image loaded.
void TestConfigArchive::versionLineTellsTheVersionOfEachImage() {
    QFETCH(int, visit);
    QFETCH(QString, line);
    // Another version first, so that the line must change with the image.
    LoadFile(WriteImage("before.img", visit == 0 ? Visits[1] : Visits[0]));
    NameTheDevice();
    QVERIFY(!VersionLine().isEmpty());
    LoadFile(WriteImage("shown.img", visit >= 0 ? Visits[size_t(visit)] : NeverArchived));
    QCOMPARE(VersionLine(), line);
}

// Without a device named on this connection the image just archived still tells its
// version; the line goes with the archive switched off and with an image of no known device.
void TestConfigArchive::versionLineFollowsTheArchivedDeviceAndTheSettings() {
    LoadFile(WriteImage("second.img", Visits[1]));
    QCOMPARE(VersionLine(), QString());
    QVERIFY(!ChangesButton()->isEnabled());

    NameTheDevice(); // the image is in the archive already: the add tells its version
    QCOMPARE(VersionLine(), QString("Версия конфигурации 2 из 3 («" + BoilerText + "»)"));
    Keeper->ForgetConnectedDevice(); // a new connection
    Keeper->SetSettings({false, ArchivePath()});
    QCOMPARE(VersionLine(), QString());
    QVERIFY(!ChangesButton()->isEnabled());
    Keeper->SetSettings({true, ArchivePath()});
    WaitForArchive();
    QCOMPARE(VersionLine(), QString("Версия конфигурации 2 из 3 («" + BoilerText + "»)"));
    QVERIFY(ChangesButton()->isEnabled());

    LoadFile(WriteImage("first.img", Visits[0]));
    QCOMPARE(VersionLine(), QString());
    QVERIFY(!ChangesButton()->isEnabled());

    // Switched off while the archive is still asked about the image: its answer, coming
    // later, shows nothing.
    NameTheDevice();
    LoadFile(WriteImage("third.img", Visits[2]));
    QCOMPARE(VersionLine(), QString("Версия конфигурации 3 из 3 («" + BoilerText + "»)"));
    Form->SetOpenDialog([path = WriteImage("second.img", Visits[1])](QWidget*) { return path; });
    QTest::mouseClick(Form->findChild<QPushButton*>("OpenFileButton"), Qt::LeftButton);
    QVERIFY(Keeper->Busy());
    Keeper->SetSettings({false, ArchivePath()});
    WaitForArchive();
    QCOMPARE(VersionLine(), QString());
}

// As in the program: a whole read of the device beside the screen, archived as it ends
// under the name the operator gives; the line then tells the version of what was read.
void TestConfigArchive::aReadOfTheDeviceTellsItsVersionOnceArchived() {
    DeviceSimulator device(Visits[1]);
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    Progress = std::make_unique<TProgressWindow>();
    Operations = std::make_unique<TDeviceOperations>(*Bus, *Model, Progress.get());
    Bus->ForbidThread(std::this_thread::get_id());
    Keeper->ArchiveReadsOf(Operations.get(), Model.get());
    Form->SetDeviceOperations(Operations.get());
    int probed = -1;
    QVERIFY(Operations->Probe(device.PortPath(), {115200, sLineSettings::Parity::None, /*TwoStopBits*/ true},
                              1, EchoMode::Auto, [&probed](int result) { probed = result; }));
    QVERIFY(FinishDeviceOperations(*Operations));
    QCOMPARE(probed, int(ResultOk));

    QTest::mouseClick(Form->findChild<QPushButton*>("FetchButton"), Qt::LeftButton);
    QVERIFY(FinishDeviceOperations(*Operations));
    WaitForArchive();
    QVERIFY(Model->HoldsConnectedDeviceImage());
    QCOMPARE(Keeper->ConnectedDevice(), std::optional<std::u16string>(Boiler));
    QCOMPARE(VersionLine(), QString("Версия конфигурации 2 из 3 («" + BoilerText + "»)"));
    QVERIFY(ChangesButton()->isEnabled());
}

// Opened on an image of version 2: from version 1 to 2, the renamed input and output with
// their old and new names.
void TestConfigArchive::changesViewDefaultsToTheChangeThatMadeTheImagesVersion() {
    LoadFile(WriteImage("second.img", Visits[1]));
    NameTheDevice();
    TConfigDiffDialog* view = OpenChangesView();
    QVERIFY(view);
    QCOMPARE(view->findChild<QComboBox*>("FromVersionBox")->currentData().toInt(), 1);
    QCOMPARE(view->findChild<QComboBox*>("ToVersionBox")->currentData().toInt(), 2);
    QCOMPARE(view->findChild<QComboBox*>("ToVersionBox")->count(), 3);
    const Rows renamed = {{"изменён", "2", "вход 1", "Н-1: вход 1", "Н-1: пуск насоса"},
                          {"изменён", "4", "выход 2", "З-1: выход 2", "З-1: закрыта"}};
    QCOMPARE(TableRows(view->findChild<QTableWidget*>("ChangeTable")), renamed);
    QCOMPARE(view->findChild<QLabel*>("SummaryLabel")->text(), QStringLiteral("Изменений: 2"));
    QCOMPARE(ToolDiff(1, 2), renamed);
    // As a screenshot picks them.
    view->ChooseVersions(3, 1);
    WaitForArchive();
    QCOMPARE(view->findChild<QComboBox*>("FromVersionBox")->currentData().toInt(), 3);
    QCOMPARE(TableRows(view->findChild<QTableWidget*>("ChangeTable")), ToolDiff(3, 1));
    QTest::mouseClick(view->findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return Form->ConfigChangesView() == nullptr; }));
}

void TestConfigArchive::changesViewShowsWhatTheToolPrints_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("changes");
    QTest::newRow("1 to 2: signals renamed") << 1 << 2 << 2;
    QTest::newRow("2 to 3: a block added, a type and a description") << 2 << 3 << 3;
    QTest::newRow("3 to 1: a block removed") << 3 << 1 << 5;
    QTest::newRow("2 to 2: nothing") << 2 << 2 << 0;
}

// Each pair of versions picked in the view: its rows are those of the tool, field by
// field; a pair without a change says so.
void TestConfigArchive::changesViewShowsWhatTheToolPrints() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, changes);
    LoadFile(WriteImage("third.img", Visits[2]));
    NameTheDevice();
    TConfigDiffDialog* view = OpenChangesView();
    QVERIFY(view);
    // Away from the pair first, so that the table must change with the choice.
    PickVersions(view, from == 1 ? 2 : 1, 3);
    PickVersions(view, from, to);
    const Rows tool = ToolDiff(from, to);
    QCOMPARE(tool.size(), changes);
    QCOMPARE(TableRows(view->findChild<QTableWidget*>("ChangeTable")), tool);
    QCOMPARE(view->findChild<QLabel*>("SummaryLabel")->text(),
             changes == 0 ? QStringLiteral("Изменений нет") : QStringLiteral("Изменений: %1").arg(changes));
}

// On the screen it opens on (the test runs at several sizes): the view lies on the screen,
// its controls are as tall as the screens' buttons, and the table shows every title whole
// without scrolling sideways, for the longest change of the sample (a block removed).
void TestConfigArchive::changesViewFitsTheScreenForAFinger() {
    LoadFile(WriteImage("third.img", Visits[2]));
    NameTheDevice();
    Form->setGeometry(Form->screen()->geometry());
    TConfigDiffDialog* view = OpenChangesView();
    QVERIFY(view);
    PickVersions(view, 3, 1);
    QCoreApplication::processEvents();
    QVERIFY2(view->screen()->geometry().contains(view->frameGeometry()),
             qPrintable(QString("%1x%2").arg(view->width()).arg(view->height())));
    const int fingerHeight = ScaledLength(49, ScreenDivisor(Form.get()));
    for (const char* name : {"FromVersionBox", "ToVersionBox", "CloseButton"}) {
        const auto* control = view->findChild<QWidget*>(name);
        QVERIFY2(control->height() >= fingerHeight, name);
        QVERIFY2(view->rect().contains(QRect(control->mapTo(view, QPoint(0, 0)), control->size())), name);
    }
    const auto* table = view->findChild<QTableWidget*>("ChangeTable");
    QCOMPARE(table->rowCount(), 5);
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    const QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString title = table->horizontalHeaderItem(column)->text();
        QVERIFY2(header->sectionSize(column) >= header->fontMetrics().horizontalAdvance(title),
                 qPrintable(title));
    }
}

QTEST_MAIN(TestConfigArchive)
#include "test_config_archive.moc"
