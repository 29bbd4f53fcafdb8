// The journal screen showing a device's whole archived history: an archive file built from
// three visits to a device whose ring ran on between them (by less than the free records,
// by exactly the rest of them, and by more than a ring, with a signal renamed), read
// beside the screen through the archive keeper. The table is the union of what the visits
// saw, with a marked row where events were lost; the filters and the analysis say what
// tavrenix-cli says over the same archive; "Образ" shows the image as it was.

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <map>
#include <set>
#include <utility>

#include "archive/archive.h"
#include "journal_fixture.h"
#include "journal_view/analysis_view.h"
#include "model/journal_table.h"
#include "model/utf8.h"
#include "ring_device.h"
#include "screen_common/archive_keeper.h"
#include "support/scratch_dir.h"

namespace {

const std::u16string Boiler = u"Котельная 3 / шкаф 1";
const QString BoilerText = QString::fromStdU16String(Boiler);
const std::string RenamedSignal = "Н-1: пуск насоса";
const QString OldName = QStringLiteral("Н-1: вход 1");

// What the three visits read, and the events lost between the second and the third.
struct sVisits {
    std::vector<std::vector<uint8_t>> Images;
    // The last event the second visit saw and the first the third did: events between
    // them were overwritten unseen.
    sLogTime LastBeforeLoss, FirstAfterLoss;
};

sVisits ThreeVisits() {
    std::vector<ImageBuilder::Block> blocks = RingDeviceBlocks();
    RingDevice device(blocks);
    sVisits visits;
    device.Run(1000); // fits in the free records
    visits.Images.push_back(device.Read());
    device.Run(520); // fills the ring exactly: nothing lost, nothing overwritten
    visits.Images.push_back(device.Read());
    visits.LastBeforeLoss = device.History().back().Time;
    blocks[1].Inputs[0] = RenamedSignal;
    device.SetBlocks(blocks);
    device.Run(1600); // more than a ring: 80 events lost
    visits.Images.push_back(device.Read());
    visits.FirstAfterLoss = device.History()[device.OldestHeld()].Time;
    return visits;
}

QString RowText(const sLogRecord& record) {
    const sLogRowCells cells = LogRowCells(record);
    return QStringList{QString::fromStdU16String(cells.Number), QString::fromStdU16String(cells.Time),
                       QString::fromStdU16String(cells.Signal), QString::fromStdU16String(cells.EventType)}
        .join(u'|');
}

// Every event any visit saw, once, as the table's rows, earliest first.
QStringList UnionOfVisits(const std::vector<std::vector<uint8_t>>& images) {
    std::map<std::pair<int64_t, int32_t>, QString> rows;
    for (const std::vector<uint8_t>& image : images) {
        TUdz model;
        model.HoldImage(image, ImageOrigin::File);
        model.DecodeLog();
        model.SortLog();
        for (const sLogRecord& record : LogEvents(model.Log()))
            rows.emplace(std::pair{LogTimeKey(record.Time), record.Number}, RowText(record));
    }
    QStringList ordered;
    for (const auto& [key, row] : rows)
        ordered.append(row);
    return ordered;
}

// The table's rows as text; gap rows as "gap|<text>".
QStringList TableRows(TJournalScreen& form) {
    QStringList rows;
    QTableView* grid = Grid(form);
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        if (grid->columnSpan(row, 1) > 1) {
            rows.append(QStringLiteral("gap|") + CellText(grid, row, 1));
            continue;
        }
        QStringList cells;
        for (int column = 0; column < grid->model()->columnCount(); ++column)
            cells.append(CellText(grid, row, column));
        rows.append(cells.join(u'|'));
    }
    return rows;
}

QStringList EventRows(TJournalScreen& form) {
    QStringList rows = TableRows(form);
    rows.removeIf([](const QString& row) { return row.startsWith(QStringLiteral("gap|")); });
    return rows;
}

QString TimeOf(const QString& row) {
    return row.section(u'|', 1, 1);
}

QString TimeText(const sLogTime& time) {
    return QString::fromStdU16String(FormatLogTime(time));
}

// What tavrenix-cli prints for `args`; fails the test when it does not succeed.
QString RunTool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral(TAVRENIX_CLI), args);
    if (!tool.waitForFinished(60'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("tavrenix-cli %s: %s", qPrintable(args.join(u' ')), tool.readAllStandardError().constData());
        return QStringLiteral("<tavrenix-cli failed>");
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The tool's CSV lines (no field of these journals holds a separator or a quote) as the
// table's rows, the titles left out.
QStringList ToolRows(const QString& csv) {
    QStringList rows;
    for (const QString& line : csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1))
        rows.append(QString(line).replace(u',', u'|'));
    return rows;
}

void ChooseRange(TJournalScreen& form, QDate start, QDate end) {
    Control<QDateEdit>(form, "StartDatePicker")->setDate(start);
    Control<QDateEdit>(form, "EndDatePicker")->setDate(end);
    if (!Control<QToolButton>(form, "DateRangeButton")->isChecked())
        QTest::mouseClick(Control(form, "DateRangeButton"), Qt::LeftButton);
}


// A reporter that keeps what the keeper was told to show.
class KeptReports : public IErrorReporter {
  public:
    void ShowError(std::u16string_view, std::u16string_view text) override {
        Texts.append(QString::fromStdU16String(std::u16string(text)));
    }
    QStringList Texts;
};

} // namespace

class TestJournalArchive : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void archivedJournalIsTheUnionOfTheVisits();
    void gapRowStandsBetweenTheEventsWhereEventsWereLost_data();
    void gapRowStandsBetweenTheEventsWhereEventsWereLost();
    void gapRowShowsWhereTheRangeMeetsTheGap_data();
    void gapRowShowsWhereTheRangeMeetsTheGap();
    void filtersShowWhatTheToolPrints_data();
    void filtersShowWhatTheToolPrints();
    void analysisShowsWhatTheToolPrints_data();
    void analysisShowsWhatTheToolPrints();
    void chosenEventsAreSelectedByTheirPlaceNotTheirRecord();
    void imageIsShownAgainAsItWas();
    void unknownDeviceIsRefused();
    void refillTellsTheViewsOfEveryCell();
    void fillOfOtherRowsStartsTheViewsOver();
    void gapRowHasAShadeOfItsOwn();
    void rangeChosenBeforeTheSwitchEndsAsChosenAfter_data();
    void rangeChosenBeforeTheSwitchEndsAsChosenAfter();

  private:
    // Shows the boiler's history and waits for it.
    bool ShowBoiler();
    QStringList ArchiveArgs(const QString& command) const;

    ScratchDir Scratch;
    QString ArchivePath;
    sVisits Visits;
    QStringList Union;
    ImageFolder Files;
    std::unique_ptr<KeptReports> Reports;
    std::unique_ptr<TArchiveKeeper> Keeper;
    std::unique_ptr<JournalScreen> Screen;
};

void TestJournalArchive::initTestCase() {
    Visits = ThreeVisits();
    Union = UnionOfVisits(Visits.Images);
    ArchivePath = QString::fromStdString((Scratch.Path / "archive.sqlite").string());
    KeptReports reports;
    auto archive = TArchive::Open(ArchivePath.toStdString(), TArchive::OpenMode::CreateIfMissing, &reports);
    QVERIFY(archive);
    for (const std::vector<uint8_t>& image : Visits.Images)
        QVERIFY(archive->AddImage(Boiler, image));
    QCOMPARE(archive->Gaps(Boiler)->size(), size_t(1));
    QVERIFY(archive->AddImage(u"Насосная", JournalBuilder().Build()));
    QCOMPARE(reports.Texts, QStringList());
}

void TestJournalArchive::init() {
    Reports = std::make_unique<KeptReports>();
    Keeper = std::make_unique<TArchiveKeeper>(Reports.get());
    Keeper->SetSettings({true, ArchivePath.toStdString()});
    Screen = std::make_unique<JournalScreen>();
    Screen->Form.SetArchiveKeeper(Keeper.get());
    Screen->Form.show();
    QVERIFY(RunEventsUntil([&] { return !Keeper->Busy(); }));
}

void TestJournalArchive::cleanup() {
    QCOMPARE(Reports->Texts, QStringList());
    Screen.reset();
    Keeper.reset();
}

bool TestJournalArchive::ShowBoiler() {
    return Screen->Form.ShowArchivedDevice(Boiler) && RunEventsUntil([&] { return !Keeper->Busy(); }) &&
           Screen->Form.ArchivedDevice() == Boiler;
}

QStringList TestJournalArchive::ArchiveArgs(const QString& command) const {
    return {QStringLiteral("archive"),   command,    QStringLiteral("--device"), BoilerText,
            QStringLiteral("--archive"), ArchivePath};
}

// Every event of every visit, once, in date order, the renamed signal under its old name
// on the events logged before the rename; the gap row is no event of the status line.
void TestJournalArchive::archivedJournalIsTheUnionOfTheVisits() {
    auto* source = Control<QComboBox>(Screen->Form, "SourceChoice");
    QStringList choices;
    for (int i = 0; i < source->count(); ++i)
        choices.append(source->itemText(i));
    QCOMPARE(choices, (QStringList{QStringLiteral("Образ"), QStringLiteral("Архив: Котельная 3 / шкаф 1"),
                                   QStringLiteral("Архив: Насосная")}));

    QVERIFY(ShowBoiler());
    QCOMPARE(source->currentText(), QStringLiteral("Архив: ") + BoilerText);
    QCOMPARE(EventRows(Screen->Form), Union);
    QCOMPARE(Screen->Form.StatusPanelText(0), QStringLiteral("Событий всего:  %1").arg(Union.size()));
    QCOMPARE(Screen->Form.StatusPanelText(1).right(24), TimeOf(Union.front()));
    QCOMPARE(Screen->Form.StatusPanelText(2).right(24), TimeOf(Union.back()));

    // Renamed right after the second visit: the events up to its last carry the old name.
    const QStringList rows = EventRows(Screen->Form);
    const auto named = [&](const QString& name) {
        return QRegularExpression(QStringLiteral("^[^|]*\\|[^|]*\\|") + QRegularExpression::escape(name) +
                                  QStringLiteral("\\|.*"));
    };
    const qsizetype lastOld = rows.lastIndexOf(named(OldName));
    const qsizetype firstRenamed = rows.indexOf(named(QString::fromStdString(RenamedSignal)));
    const qsizetype loss = rows.indexOf(QRegularExpression(
        QStringLiteral(".*") + QRegularExpression::escape(TimeText(Visits.LastBeforeLoss)) +
        QStringLiteral(".*")));
    QVERIFY(lastOld > 0 && firstRenamed > 0 && loss > 0);
    QVERIFY(lastOld <= loss);
    QVERIFY(firstRenamed > loss);
    QVERIFY(rows.indexOf(named(OldName), loss + 1) < 0);
}

void TestJournalArchive::gapRowStandsBetweenTheEventsWhereEventsWereLost_data() {
    QTest::addColumn<bool>("descending");
    QTest::newRow("ascending") << false;
    QTest::newRow("descending") << true;
}

// The gap's text between the last event seen before the loss and the first seen after
// it; it is not selectable, and the CSV export holds the events alone.
void TestJournalArchive::gapRowStandsBetweenTheEventsWhereEventsWereLost() {
    QFETCH(bool, descending);
    QVERIFY(ShowBoiler());
    if (descending)
        QTest::mouseClick(Control(Screen->Form, "DescendingButton"), Qt::LeftButton);
    const QStringList rows = TableRows(Screen->Form);
    const QString gap = QStringLiteral("gap|события между %1 и %2 могли быть перезаписаны до этого чтения")
                            .arg(TimeText(Visits.LastBeforeLoss), TimeText(Visits.FirstAfterLoss));
    QCOMPARE(rows.count(gap), 1);
    const qsizetype at = rows.indexOf(gap);
    QVERIFY(at > 0 && at + 1 < rows.size());
    const QString above = TimeText(descending ? Visits.FirstAfterLoss : Visits.LastBeforeLoss);
    const QString below = TimeText(descending ? Visits.LastBeforeLoss : Visits.FirstAfterLoss);
    QCOMPARE(TimeOf(rows[at - 1]), above);
    QCOMPARE(TimeOf(rows[at + 1]), below);
    QStringList expected = Union;
    if (descending)
        std::reverse(expected.begin(), expected.end());
    QCOMPARE(EventRows(Screen->Form), expected);

    QTableView* grid = Grid(Screen->Form);
    const auto flags = [grid](int row, int column) { return grid->model()->index(row, column).flags(); };
    for (int column = 0; column < grid->model()->columnCount(); ++column)
        QVERIFY(!(flags(int(at), column) & Qt::ItemIsSelectable));
    QVERIFY(flags(int(at) + 1, 1) & Qt::ItemIsSelectable);
    grid->selectAll();
    QVERIFY(!grid->selectionModel()->isRowSelected(int(at), QModelIndex()));

    Screen->ExportDialog.Answer = Files.Path(QStringLiteral("archived.csv"));
    QTest::mouseClick(Control(Screen->Form, "ExportCsvButton"), Qt::LeftButton);
    const QString csv = QString::fromUtf8(ReadWholeFile(Screen->ExportDialog.Answer)).remove(QChar(0xFEFF));
    QStringList exported;
    for (const QString& line : csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts).mid(1))
        exported.append(QString(line).replace(u';', u'|'));
    QCOMPARE(exported, expected);
}

void TestJournalArchive::gapRowShowsWhereTheRangeMeetsTheGap_data() {
    QTest::addColumn<int>("fromDays"); // the range's days, counted from the day of the gap's start
    QTest::addColumn<int>("toDays");
    QTest::addColumn<QString>("place"); // where the gap row stands: between, none
    QTest::newRow("both ends inside") << -2 << 3 << QStringLiteral("between");
    QTest::newRow("range ends before the gap") << -3 << -1 << QStringLiteral("none");
    QTest::newRow("range starts after the gap") << 2 << 4 << QStringLiteral("none");
}

// A gap with both ends inside the range stands between its events; one wholly outside the
// range does not show.
void TestJournalArchive::gapRowShowsWhereTheRangeMeetsTheGap() {
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    QFETCH(QString, place);
    QVERIFY(ShowBoiler());
    const QDate gapDay(2000 + Visits.LastBeforeLoss.Year, Visits.LastBeforeLoss.Month,
                       Visits.LastBeforeLoss.Day);
    const QDate gapEnd(2000 + Visits.FirstAfterLoss.Year, Visits.FirstAfterLoss.Month,
                       Visits.FirstAfterLoss.Day);
    QVERIFY(gapEnd.daysTo(gapDay.addDays(2)) > 0); // the lost events span less than two days
    ChooseRange(Screen->Form, gapDay.addDays(fromDays), gapDay.addDays(toDays));
    const QStringList rows = TableRows(Screen->Form);
    QVERIFY(rows.size() > 10);
    const qsizetype at = rows.indexOf(QRegularExpression(QStringLiteral("gap\\|.*")));
    if (place == QStringLiteral("none")) {
        QCOMPARE(at, qsizetype(-1));
        return;
    }
    QVERIFY(at > 0 && at + 1 < rows.size());
    QCOMPARE(TimeOf(rows[at - 1]), TimeText(Visits.LastBeforeLoss));
    QCOMPARE(TimeOf(rows[at + 1]), TimeText(Visits.FirstAfterLoss));
}

void TestJournalArchive::filtersShowWhatTheToolPrints_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("descending");
    QTest::newRow("old name of the renamed signal") << OldName << 0 << QString() << false;
    QTest::newRow("pattern over both names") << QStringLiteral("н-1*") << 0 << QString() << false;
    QTest::newRow("block of three, by its middle address") << QString() << 5 << QString() << true;
    QTest::newRow("stops of one block") << QString() << 2 << QStringLiteral("stop") << false;
    QTest::newRow("starts matching a pattern")
        << QStringLiteral("выход") << 0 << QStringLiteral("start") << true;
}

// The filters narrow the archived journal as `archive journal` does, and the status line
// counts the events shown.
void TestJournalArchive::filtersShowWhatTheToolPrints() {
    QFETCH(QString, pattern);
    QFETCH(int, block);
    QFETCH(QString, event);
    QFETCH(bool, descending);
    QVERIFY(ShowBoiler());
    QStringList args = ArchiveArgs(QStringLiteral("journal")) << QStringLiteral("--csv");
    if (!pattern.isEmpty()) {
        Control<QLineEdit>(Screen->Form, "SignalPattern")->setText(pattern);
        args << QStringLiteral("--signal") << pattern;
    }
    if (block != 0) {
        auto* blocks = Control<QComboBox>(Screen->Form, "BlockChoice");
        const int firstAddress = block == 5 ? 4 : block; // the block at 4 spans 4..6
        QVERIFY(blocks->findData(firstAddress) > 0);
        blocks->setCurrentIndex(blocks->findData(firstAddress));
        args << QStringLiteral("--block") << QString::number(block);
    }
    if (!event.isEmpty()) {
        Control<QComboBox>(Screen->Form, "EventChoice")
            ->setCurrentIndex(event == QStringLiteral("start") ? 1 : 2);
        args << QStringLiteral("--event") << event;
    }
    if (descending) {
        QTest::mouseClick(Control(Screen->Form, "DescendingButton"), Qt::LeftButton);
        args << QStringLiteral("--descending");
    }
    const QStringList tool = ToolRows(RunTool(args));
    QVERIFY(tool.size() > 20);
    QVERIFY(tool.size() < Union.size() / 2);
    QCOMPARE(EventRows(Screen->Form), tool);
    QCOMPARE(Screen->Form.StatusPanelText(0), QStringLiteral("Событий всего:  %1").arg(tool.size()));
}

void TestJournalArchive::analysisShowsWhatTheToolPrints_data() {
    QTest::addColumn<int>("fromDays"); // from the gap's day; 0 and 0: the whole history
    QTest::addColumn<int>("toDays");
    QTest::newRow("whole history") << 0 << 0;
    QTest::newRow("days across the gap") << -3 << 2;
}

void TestJournalArchive::analysisShowsWhatTheToolPrints() {
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    QVERIFY(ShowBoiler());
    QStringList args = ArchiveArgs(QStringLiteral("runtime"));
    if (fromDays != toDays) {
        const QDate gapDay(2000 + Visits.LastBeforeLoss.Year, Visits.LastBeforeLoss.Month,
                           Visits.LastBeforeLoss.Day);
        ChooseRange(Screen->Form, gapDay.addDays(fromDays), gapDay.addDays(toDays));
        args << QStringLiteral("--from") << gapDay.addDays(fromDays).toString(Qt::ISODate)
             << QStringLiteral("--to") << gapDay.addDays(toDays).toString(Qt::ISODate);
    }
    QTest::mouseClick(Control(Screen->Form, "AnalysisButton"), Qt::LeftButton);
    QApplication::processEvents();
    const QStringList shown = ShownFigures(Screen->Form);
    QVERIFY(shown.size() > 10);
    QCOMPARE(shown, RunTool(args).split(u'\n', Qt::SkipEmptyParts));
}

// Records repeat across the history (the ring wrapped): a run chosen in the analysis
// selects the rows of its own events, not every row with their record numbers.
void TestJournalArchive::chosenEventsAreSelectedByTheirPlaceNotTheirRecord() {
    QVERIFY(ShowBoiler());
    const QStringList rows = EventRows(Screen->Form);
    const QString firstRecord = rows.front().section(u'|', 0, 0);
    const QStringList sameRecord =
        rows.filter(QRegularExpression(u'^' + firstRecord + QStringLiteral("\\|")));
    QVERIFY(sameRecord.size() > 1);
    const int last = int(rows.size()) - 1;
    Screen->Form.SelectEventRows(0, last);
    QTableView* grid = Grid(Screen->Form);
    QStringList selected;
    for (const QModelIndex& index : grid->selectionModel()->selectedRows())
        selected.append(TableRows(Screen->Form).at(index.row()));
    selected.sort();
    QStringList expected{rows.front(), rows.back()};
    expected.sort();
    QCOMPARE(selected, expected);
}

// Back on "Образ" the screen shows the image exactly as before; loading a file while the
// archive is shown shows the file's image, and the choice says "Образ".
void TestJournalArchive::imageIsShownAgainAsItWas() {
    Screen->Load(Files.Write(QStringLiteral("third.img"), Visits.Images[2]));
    const QStringList before = ShownState(Screen->Form);
    QCOMPARE(before.size(), MaxLogRecords + 3);

    QVERIFY(ShowBoiler());
    QCOMPARE(EventRows(Screen->Form), Union);
    Screen->Form.ShowImageJournal();
    QCOMPARE(Screen->Form.ArchivedDevice(), std::nullopt);
    QCOMPARE(ShownState(Screen->Form), before);

    QVERIFY(ShowBoiler());
    Screen->Load(Files.Write(QStringLiteral("first.img"), Visits.Images[0]));
    QCOMPARE(Screen->Form.ArchivedDevice(), std::nullopt);
    QCOMPARE(Control<QComboBox>(Screen->Form, "SourceChoice")->currentText(), QStringLiteral("Образ"));
    QCOMPARE(ShownState(Screen->Form).size(), 1000 + 3);
}

void TestJournalArchive::unknownDeviceIsRefused() {
    QVERIFY(!Screen->Form.ShowArchivedDevice(u"Нет такого"));
    QVERIFY(!Keeper->Busy());
    QCOMPARE(Screen->Form.ArchivedDevice(), std::nullopt);
}

// A refill sets its cells quietly and then tells the views and the column fit once, of
// every cell: an order switch keeps the number of rows, so nothing else would tell them.
void TestJournalArchive::refillTellsTheViewsOfEveryCell() {
    QVERIFY(ShowBoiler());
    QAbstractItemModel* cells = Grid(Screen->Form)->model();
    QSignalSpy changes(cells, &QAbstractItemModel::dataChanged);
    QTest::mouseClick(Control(Screen->Form, "DescendingButton"), Qt::LeftButton);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].toModelIndex(), cells->index(0, 0));
    QCOMPARE(changes[0][1].toModelIndex(), cells->index(cells->rowCount() - 1, cells->columnCount() - 1));
}

// A fill of another number of rows than the table holds starts the views over, once; no
// cell is told of on its own.
void TestJournalArchive::fillOfOtherRowsStartsTheViewsOver() {
    QVERIFY(ShowBoiler());
    QAbstractItemModel* cells = Grid(Screen->Form)->model();
    const int before = cells->rowCount();
    const QDate gapDay(2000 + Visits.LastBeforeLoss.Year, Visits.LastBeforeLoss.Month,
                       Visits.LastBeforeLoss.Day);
    Control<QDateEdit>(Screen->Form, "StartDatePicker")->setDate(gapDay);
    Control<QDateEdit>(Screen->Form, "EndDatePicker")->setDate(gapDay);
    QSignalSpy resets(cells, &QAbstractItemModel::modelReset);
    QSignalSpy changes(cells, &QAbstractItemModel::dataChanged);
    QTest::mouseClick(Control(Screen->Form, "DateRangeButton"), Qt::LeftButton);
    QVERIFY(cells->rowCount() > 1 && cells->rowCount() < before);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(changes.count(), 0);
}

// A gap's row is shaded apart from the events', whose number cell keeps the fixed
// column's shade and whose other cells have none of their own.
void TestJournalArchive::gapRowHasAShadeOfItsOwn() {
    QVERIFY(ShowBoiler());
    const qsizetype at = TableRows(Screen->Form).indexOf(QRegularExpression(QStringLiteral("gap\\|.*")));
    QVERIFY(at > 0);
    QTableView* grid = Grid(Screen->Form);
    const auto shade = [grid](qsizetype row, int column) {
        return grid->model()->index(int(row), column).data(Qt::BackgroundRole);
    };
    const QPalette palette = Screen->Form.palette();
    for (int column = 0; column < grid->model()->columnCount(); ++column)
        QCOMPARE(shade(at, column).value<QBrush>(), palette.mid());
    QCOMPARE(shade(at + 1, 0).value<QBrush>(), palette.button());
    for (int column = 1; column < grid->model()->columnCount(); ++column)
        QVERIFY(!shade(at + 1, column).isValid());
}

void TestJournalArchive::rangeChosenBeforeTheSwitchEndsAsChosenAfter_data() {
    QTest::addColumn<int>("fromDays"); // from the gap's day
    QTest::addColumn<int>("toDays");
    QTest::newRow("days across the gap") << -3 << 2;
    QTest::newRow("the gap's first day") << 0 << 0;
}

// A history switched to under a range comes in two reads, the range's and the whole: once
// both are in, the table, the status line and the analysis (whose runs may begin before
// the range) are what they are when the range is chosen over the whole history shown.
void TestJournalArchive::rangeChosenBeforeTheSwitchEndsAsChosenAfter() {
    QFETCH(int, fromDays);
    QFETCH(int, toDays);
    const QDate gapDay(2000 + Visits.LastBeforeLoss.Year, Visits.LastBeforeLoss.Month,
                       Visits.LastBeforeLoss.Day);
    ChooseRange(Screen->Form, gapDay.addDays(fromDays), gapDay.addDays(toDays));
    QVERIFY(ShowBoiler());
    const QStringList rangeFirst = ShownState(Screen->Form);
    QTest::mouseClick(Control(Screen->Form, "AnalysisButton"), Qt::LeftButton);
    QApplication::processEvents();
    const QStringList figuresFirst = ShownFigures(Screen->Form);

    Screen->Form.ShowImageJournal();
    QTest::mouseClick(Control(Screen->Form, "DateRangeButton"), Qt::LeftButton);
    QVERIFY(ShowBoiler());
    ChooseRange(Screen->Form, gapDay.addDays(fromDays), gapDay.addDays(toDays));
    QApplication::processEvents();
    QVERIFY(rangeFirst.size() > 10);
    QCOMPARE(ShownState(Screen->Form), rangeFirst);
    QCOMPARE(ShownFigures(Screen->Form), figuresFirst);
}

QTEST_MAIN(TestJournalArchive)
#include "test_journal_archive.moc"
