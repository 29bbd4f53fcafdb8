// The journal screen's analysis view, filters, export and report on real widgets: the
// figures and the rows are those of tavrenix-cli on the same image, a click on a bar
// selects its events, the timeline zooms and pans.

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QWheelEvent>
#include <QtTest>

#include "journal_fixture.h"
#include "journal_view/analysis_view.h"
#include "journal_view/timeline_widget.h"
#include "support/outside_texts.h"

namespace {

// What tavrenix-cli prints for `args`, as text; fails the test when it does not succeed.
QString RunTool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral(TAVRENIX_CLI), args);
    if (!tool.waitForFinished(60'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("tavrenix-cli %s: %s", qPrintable(args.join(u' ')), tool.readAllStandardError().constData());
        return QStringLiteral("<tavrenix-cli failed>");
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// RFC 4180 records: quoted fields may hold separators, doubled quotes and line ends.
QList<QStringList> ParseCsv(QString text, QChar separator) {
    text.remove(QChar(0xFEFF));
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == separator) {
            record.append(std::exchange(field, QString()));
        } else if (c == u'\n') {
            record.append(std::exchange(field, QString()));
            records.append(std::exchange(record, QStringList()));
        } else if (c != u'\r') {
            field += c;
        }
    }
    return records;
}

AnalysisView* Analysis(TJournalScreen& form) {
    return Control<AnalysisView>(form, "JournalAnalysis");
}

TimelineWidget* Timeline(TJournalScreen& form) {
    return Analysis(form)->Timeline();
}

void ChooseRange(TJournalScreen& form, QDate start, QDate end) {
    Control<QDateEdit>(form, "StartDatePicker")->setDate(start);
    Control<QDateEdit>(form, "EndDatePicker")->setDate(end);
    QTest::mouseClick(Control(form, "DateRangeButton"), Qt::LeftButton);
}

// Opens the analysis view and lets its layout settle, as it has before anyone can click it.
void OpenAnalysis(TJournalScreen& form) {
    QTest::mouseClick(Control(form, "AnalysisButton"), Qt::LeftButton);
    QApplication::processEvents();
}


// Events of block 1 ("Насос 1" is kind 6, "Насос 2" kind 7, "Давление" kind 2), 1 March 2019:
//   record 0: Насос 1 ПУСК 10:00   record 1: Насос 2 ПУСК 10:30   record 2: Насос 1 СТОП 11:00
//   record 3: Насос 2 СТОП 12:00   record 4: Насос 1 ПУСК 13:00   record 5: Давление ПУСК 14:00
// Насос 1 runs twice (the second still open), Насос 2 once, Давление is open from 14:00.
std::vector<uint8_t> TwoPumpsImage() {
    ImageBuilder builder = JournalBuilder();
    builder.AddEvent({1, 6, true, ShownLogTime(1, 3, 2019, 10, 0, 0, 0)})
        .AddEvent({1, 7, true, ShownLogTime(1, 3, 2019, 10, 30, 0, 0)})
        .AddEvent({1, 6, false, ShownLogTime(1, 3, 2019, 11, 0, 0, 0)})
        .AddEvent({1, 7, false, ShownLogTime(1, 3, 2019, 12, 0, 0, 0)})
        .AddEvent({1, 6, true, ShownLogTime(1, 3, 2019, 13, 0, 0, 0)})
        .AddEvent({1, 2, true, ShownLogTime(1, 3, 2019, 14, 0, 0, 0)});
    return builder.Build();
}

// The row of the analysis that shows `name`.
int SignalIndex(TJournalScreen& form, const QString& name) {
    const auto& signals_ = Analysis(form)->Analysis().Signals;
    for (size_t i = 0; i < signals_.size(); ++i) {
        if (QString::fromStdU16String(signals_[i].Name) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The middle of a run's bar as the timeline draws it now.
QPoint BarMiddle(TJournalScreen& form, int signal, int run) {
    const TimelineLayout layout = Timeline(form)->CurrentLayout();
    const sSignalRun& chosen =
        Analysis(form)->Analysis().Signals[static_cast<size_t>(signal)].RunList[static_cast<size_t>(run)];
    return QPointF(layout.X((chosen.Start + chosen.Stop) / 2), layout.RowRect(signal).center().y()).toPoint();
}

// The number column of the selected rows, top to bottom.
QStringList SelectedNumbers(TJournalScreen& form) {
    QStringList numbers;
    QTableView* grid = Grid(form);
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        if (grid->selectionModel()->isRowSelected(row)) {
            numbers.append(CellText(grid, row, 0));
        }
    }
    return numbers;
}

void SendWheel(QWidget* widget, QPointF at, int delta) {
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

void SendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent mouse(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &mouse);
}

} // namespace

class TestJournalAnalysis : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void analysisShowsTheFiguresOfTheTool_data();
    void analysisShowsTheFiguresOfTheTool();
    void signalTableSortsByTheFigures();
    void filteredExportEqualsTheTool_data();
    void filteredExportEqualsTheTool();
    void filterThatMatchesNothingLeavesABlankRow();
    void outsideTextsAndOddTimesAsTheyStand();
    void clickOnABarSelectsItsRows_data();
    void clickOnABarSelectsItsRows();
    void clickOnAFadedStopSelectsItsRow();
    void timelineZoomsAndPans();
    void timelineFollowsTheDateRange();
    void reportCommandWritesTheReport();

  private:
    ImageFolder Files;
    QString Sample;
};

void TestJournalAnalysis::initTestCase() {
    Sample = Files.Write(QStringLiteral("sample.img"), MakeSampleImage());
}

void TestJournalAnalysis::analysisShowsTheFiguresOfTheTool_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::newRow("whole journal") << QDate() << QDate();
    QTest::newRow("two days, runs across both edges") << QDate(2025, 8, 1) << QDate(2025, 8, 2);
    QTest::newRow("the last day, runs still going") << QDate(2025, 8, 14) << QDate(2025, 8, 14);
}

void TestJournalAnalysis::analysisShowsTheFiguresOfTheTool() {
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    JournalScreen screen;
    screen.Load(Sample);
    QStringList args = {QStringLiteral("runtime"), Sample};
    if (from.isValid()) {
        ChooseRange(screen.Form, from, to);
        args << QStringLiteral("--from") << from.toString(Qt::ISODate) << QStringLiteral("--to")
             << to.toString(Qt::ISODate);
    }
    OpenAnalysis(screen.Form);
    QVERIFY(Analysis(screen.Form)->isVisibleTo(&screen.Form));
    QVERIFY(!Grid(screen.Form)->isVisibleTo(&screen.Form));
    QCOMPARE(ShownFigures(screen.Form), RunTool(args).split(u'\n', Qt::SkipEmptyParts));
}

// Totals in seconds sort as numbers (278.400 before 1800.000), and each row keeps its signal.
void TestJournalAnalysis::signalTableSortsByTheFigures() {
    JournalScreen screen;
    screen.Load(Sample);
    OpenAnalysis(screen.Form);
    QTableWidget* table = Analysis(screen.Form)->SignalTable();
    constexpr int TotalColumn = 5;
    constexpr int NameColumn = 2;
    table->horizontalHeader()->setSortIndicator(TotalColumn, Qt::AscendingOrder);
    QList<double> totals;
    for (int row = 0; row < table->rowCount(); ++row) {
        totals.append(table->item(row, TotalColumn)->text().toDouble());
    }
    QVERIFY(std::is_sorted(totals.begin(), totals.end()));
    QCOMPARE(table->item(0, NameColumn)->text(), QStringLiteral("К-1: давление низкое"));
    QCOMPARE(table->item(0, TotalColumn)->text(), QStringLiteral("278.400"));
    table->horizontalHeader()->setSortIndicator(TotalColumn, Qt::DescendingOrder);
    QCOMPARE(table->item(0, NameColumn)->text(), QStringLiteral("Н-1: работа"));
}

void TestJournalAnalysis::filteredExportEqualsTheTool_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("block");   // the block's first address, as the screen offers it
    QTest::addColumn<int>("address"); // any address of it, as the tool takes it
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("iso");
    QTest::addColumn<bool>("range");
    QTest::newRow("wildcards, starts") << "н-?:*" << 0 << 0 << "start" << false << false;
    QTest::newRow("part of a name, ISO times") << "давление" << 0 << 0 << "" << true << false;
    QTest::newRow("a block by a further address, stops, in a range")
        << "" << 20 << 23 << "stop" << true << true;
    QTest::newRow("everything at once") << "*РАБОТА" << 34 << 34 << "start" << false << true;
}

void TestJournalAnalysis::filteredExportEqualsTheTool() {
    QFETCH(QString, pattern);
    QFETCH(int, block);
    QFETCH(int, address);
    QFETCH(QString, event);
    QFETCH(bool, iso);
    QFETCH(bool, range);
    JournalScreen screen;
    screen.Load(Sample);
    QStringList args = {QStringLiteral("journal"), Sample, QStringLiteral("--csv")};
    if (range) {
        ChooseRange(screen.Form, QDate(2025, 8, 10), QDate(2025, 8, 11));
        args << "--from"
             << "2025-08-10"
             << "--to"
             << "2025-08-11";
    }
    if (!pattern.isEmpty()) {
        Control<QLineEdit>(screen.Form, "SignalPattern")->setText(pattern);
        args << "--signal" << pattern;
    }
    if (block != 0) {
        auto* blocks = Control<QComboBox>(screen.Form, "BlockChoice");
        QVERIFY(blocks->findData(block) > 0);
        blocks->setCurrentIndex(blocks->findData(block));
        args << "--block" << QString::number(address);
    }
    if (!event.isEmpty()) {
        Control<QComboBox>(screen.Form, "EventChoice")
            ->setCurrentIndex(event == QStringLiteral("start") ? 1 : 2);
        args << "--event" << event;
    }
    if (iso) {
        Control<QCheckBox>(screen.Form, "IsoTimeExport")->setChecked(true);
        args << "--iso-time";
    }
    screen.ExportDialog.Answer = Files.Path(QStringLiteral("filtered.csv"));
    QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton);

    const QList<QStringList> exported =
        ParseCsv(QString::fromUtf8(ReadWholeFile(screen.ExportDialog.Answer)), u';');
    const QList<QStringList> tool = ParseCsv(RunTool(args), u',');
    QVERIFY(tool.size() > 2); // the titles and some rows: the filter chose something
    QVERIFY(tool.size() < 1500);
    QCOMPARE(exported, tool);
    // The status line counts the rows shown.
    QCOMPARE(screen.Form.StatusPanelText(0), QStringLiteral("Событий всего:  %1").arg(tool.size() - 1));
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), tool.size() - 1);
}

// No row passes: one blank row, as a range that matches nothing; without the filter the
// table and the status line are those of the whole journal again.
void TestJournalAnalysis::filterThatMatchesNothingLeavesABlankRow() {
    JournalScreen screen;
    screen.Load(Sample);
    const QStringList whole = ShownState(screen.Form);
    auto* pattern = Control<QLineEdit>(screen.Form, "SignalPattern");
    pattern->setText(QStringLiteral("нет такого"));
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 1);
    QCOMPARE(Column(screen.Form, 1), QStringList({QString()}));
    QCOMPARE(screen.Form.StatusPanelText(0), QStringLiteral("Событий всего:  0"));
    pattern->clear();
    QCOMPARE(ShownState(screen.Form), whole);
}

// Names with markup and control characters, times that are no calendar time: the table
// shows both as they stand, the ISO export leaves such times empty as the tool does, and
// no label of the screen takes a name for markup.
void TestJournalAnalysis::outsideTextsAndOddTimesAsTheyStand() {
    ImageBuilder builder;
    const std::vector<std::string>& texts = OutsideTexts();
    for (size_t i = 0; i < texts.size(); ++i) {
        builder.AddBlock({static_cast<uint8_t>(i + 1), 1, texts[i], {texts[i]}, {}});
    }
    const std::vector<sOddTime>& odd = OddTimes();
    for (size_t i = 0; i < odd.size(); ++i) {
        builder.AddEvent({static_cast<uint8_t>(i % texts.size() + 1), 2, true, odd[i].Time});
    }
    const QString image = Files.Write(QStringLiteral("outside.img"), builder.Build());
    JournalScreen screen;
    screen.Load(image);

    QStringList shownTimes = Column(screen.Form, 1);
    QStringList journalTimes;
    for (const sOddTime& time : odd) {
        journalTimes << QString::fromStdString(time.Journal);
    }
    shownTimes.sort();
    journalTimes.sort();
    QCOMPARE(shownTimes, journalTimes);
    const QStringList names = Column(screen.Form, 2);
    for (const std::string& text : texts) {
        QVERIFY2(names.contains(QString::fromStdString(text)), text.c_str());
    }

    Control<QCheckBox>(screen.Form, "IsoTimeExport")->setChecked(true);
    screen.ExportDialog.Answer = Files.Path(QStringLiteral("outside.csv"));
    QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton);
    const QList<QStringList> exported =
        ParseCsv(QString::fromUtf8(ReadWholeFile(screen.ExportDialog.Answer)), u';');
    QCOMPARE(exported, ParseCsv(RunTool({QStringLiteral("journal"), image, QStringLiteral("--csv"),
                                         QStringLiteral("--iso-time")}),
                                u','));
    QCOMPARE(exported.size(), static_cast<qsizetype>(odd.size() + 1));
    for (const QStringList& row : exported.mid(1)) {
        const sOddTime& time = odd.at(static_cast<size_t>(row.at(0).toInt() - 1));
        QCOMPARE(row.at(1), QString::fromStdString(time.Iso));
    }

    Control<QToolButton>(screen.Form, "AnalysisButton")->click();
    for (const QLabel* label : screen.Form.findChildren<QLabel*>()) {
        QVERIFY2(label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()),
                 qPrintable(label->objectName() + ": " + label->text()));
    }
}

void TestJournalAnalysis::clickOnABarSelectsItsRows_data() {
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("run");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("numbers");
    QTest::newRow("a closed run") << "Насос 2" << 0 << false << QStringList{"2", "4"};
    QTest::newRow("runs interleaved, latest first") << "Насос 1" << 0 << true << QStringList{"3", "1"};
    QTest::newRow("a run still going: its start") << "Насос 1" << 1 << false << QStringList{"5"};
}

void TestJournalAnalysis::clickOnABarSelectsItsRows() {
    QFETCH(QString, signal);
    QFETCH(int, run);
    QFETCH(bool, descending);
    QFETCH(QStringList, numbers);
    JournalScreen screen;
    screen.Load(Files.Write(QStringLiteral("pumps.img"), TwoPumpsImage()));
    if (descending) {
        QTest::mouseClick(Control(screen.Form, "DescendingButton"), Qt::LeftButton);
    }
    screen.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.Form));
    OpenAnalysis(screen.Form);
    const int index = SignalIndex(screen.Form, signal);
    QVERIFY(index >= 0);

    // Beside every bar: nothing happens.
    const QRect plot = Timeline(screen.Form)->CurrentLayout().PlotRect().toRect();
    QTest::mouseClick(Timeline(screen.Form), Qt::LeftButton, {}, QPoint(plot.left() + 2, plot.top() + 2));
    QVERIFY(Analysis(screen.Form)->isVisible());
    QCOMPARE(SelectedNumbers(screen.Form), QStringList());

    QTest::mouseClick(Timeline(screen.Form), Qt::LeftButton, {}, BarMiddle(screen.Form, index, run));
    QVERIFY(Grid(screen.Form)->isVisible());
    QVERIFY(!Control<QToolButton>(screen.Form, "AnalysisButton")->isChecked());
    QCOMPARE(SelectedNumbers(screen.Form), numbers);
}

// Насос 2 stops at 10:00 with no start in the journal (the ring overwrote it), inside a
// run of Насос 1: the timeline shows the stop as a bar fading in from the left, and a click
// on it selects the stop's row as a click on a run selects its rows.
void TestJournalAnalysis::clickOnAFadedStopSelectsItsRow() {
    ImageBuilder builder = JournalBuilder();
    builder.AddEvent({1, 6, true, ShownLogTime(1, 3, 2019, 9, 0, 0, 0)})
        .AddEvent({1, 7, false, ShownLogTime(1, 3, 2019, 10, 0, 0, 0)})
        .AddEvent({1, 6, false, ShownLogTime(1, 3, 2019, 11, 0, 0, 0)});
    JournalScreen screen;
    screen.Load(Files.Write(QStringLiteral("faded.img"), builder.Build()));
    screen.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.Form));
    OpenAnalysis(screen.Form);
    const int index = SignalIndex(screen.Form, QStringLiteral("Насос 2"));
    QVERIFY(index >= 0);
    const sSignalAnalysis& pump = Analysis(screen.Form)->Analysis().Signals[static_cast<size_t>(index)];
    QCOMPARE(pump.UnmatchedStopTimes.size(), size_t(1));
    const TimelineLayout layout = Timeline(screen.Form)->CurrentLayout();
    const QPointF stop(layout.X(pump.UnmatchedStopTimes[0]), layout.RowRect(index).center().y());
    QTest::mouseClick(Timeline(screen.Form), Qt::LeftButton, {}, (stop - QPointF(8, 0)).toPoint());
    QVERIFY(Grid(screen.Form)->isVisible());
    QCOMPARE(SelectedNumbers(screen.Form), QStringList{"2"});
}

void TestJournalAnalysis::timelineZoomsAndPans() {
    JournalScreen screen;
    screen.Load(Sample);
    screen.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.Form));
    OpenAnalysis(screen.Form);
    TimelineWidget* timeline = Timeline(screen.Form);
    const sTimelineWindow whole = timeline->Window();
    QCOMPARE(whole.From, timeline->WholeWindow().From);

    // A wheel notch towards the screen: a fifth closer, the time under the pointer stays.
    const QRectF plot = timeline->CurrentLayout().PlotRect();
    const QPointF at(plot.left() + plot.width() * 0.25, plot.center().y());
    const LogMilliseconds under = timeline->CurrentLayout().TimeAt(at.x());
    SendWheel(timeline, at, 120);
    const LogMilliseconds span = timeline->Window().To - timeline->Window().From;
    QVERIFY(qAbs(span - qRound64((whole.To - whole.From) / 1.25)) <= 1);
    QVERIFY(qAbs(timeline->CurrentLayout().TimeAt(at.x()) - under) <= span / 1000);

    // Dragging 100 pixels left brings later times into view by that much.
    const sTimelineWindow zoomed = timeline->Window();
    SendMouse(timeline, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(timeline, QEvent::MouseMove, at - QPointF(50, 0), Qt::LeftButton);
    SendMouse(timeline, QEvent::MouseMove, at - QPointF(100, 0), Qt::LeftButton);
    SendMouse(timeline, QEvent::MouseButtonRelease, at - QPointF(100, 0), Qt::NoButton);
    const LogMilliseconds shift = qRound64(100 / plot.width() * span);
    QVERIFY(qAbs(timeline->Window().From - zoomed.From - shift) <= span / 1000);
    QCOMPARE(timeline->Window().To - timeline->Window().From, span);
    QVERIFY(Analysis(screen.Form)->isVisible()); // a drag is no click

    // Out beyond the whole journal and past its start: the view stops at its edges.
    SendWheel(timeline, at, -120 * 5);
    QCOMPARE(timeline->Window().From, whole.From);
    QCOMPARE(timeline->Window().To, whole.To);
    for (int i = 0; i < 40; ++i) {
        SendWheel(timeline, at, 120 * 4);
    }
    QCOMPARE(timeline->Window().To - timeline->Window().From, 1000);
}

// With the range on, the timeline shows the range's days; changing them starts over there.
void TestJournalAnalysis::timelineFollowsTheDateRange() {
    JournalScreen screen;
    screen.Load(Sample);
    OpenAnalysis(screen.Form);
    ChooseRange(screen.Form, QDate(2025, 8, 3), QDate(2025, 8, 4));
    const LogMilliseconds day = 86'400'000;
    const LogMilliseconds august3 = CalendarDateMilliseconds({2025, 8, 3});
    QCOMPARE(Timeline(screen.Form)->Window().From, august3);
    QCOMPARE(Timeline(screen.Form)->Window().To, august3 + 2 * day);
    Control<QDateEdit>(screen.Form, "EndDatePicker")->setDate(QDate(2025, 8, 3));
    QCOMPARE(Timeline(screen.Form)->Window().To, august3 + day);
    QTest::mouseClick(Control(screen.Form, "DateRangeButton"), Qt::LeftButton);
    QCOMPARE(Timeline(screen.Form)->Window().To, *Analysis(screen.Form)->Analysis().LastEvent);
}

void TestJournalAnalysis::reportCommandWritesTheReport() {
    JournalScreen screen;
    ScriptedDialog reportDialog;
    screen.Form.SetReportDialog(reportDialog.Get());
    QTest::mouseClick(Control(screen.Form, "ReportButton"), Qt::LeftButton);
    QCOMPARE(reportDialog.Openings, 0); // no journal yet: nothing to report

    screen.Load(Sample);
    reportDialog.Answer = Files.Path(QStringLiteral("report.html"));
    QTest::mouseClick(Control(screen.Form, "ReportButton"), Qt::LeftButton);
    const QString html = QString::fromUtf8(ReadWholeFile(reportDialog.Answer));
    QVERIFY(html.contains(QStringLiteral("К-1: давление низкое")));
    QVERIFY(html.contains(QStringLiteral("1516217.420")));

    BoxCatcher boxes;
    reportDialog.Answer = Files.Path(QStringLiteral("no-such-folder/report.pdf"));
    QTest::mouseClick(Control(screen.Form, "ReportButton"), Qt::LeftButton);
    QCOMPARE(boxes.Boxes().size(), size_t{1});
    QCOMPARE(boxes.Boxes()[0].Caption, QStringLiteral("Ошибка"));
    QVERIFY(boxes.Boxes()[0].Text.contains(QStringLiteral("report.pdf")));
}

QTEST_MAIN(TestJournalAnalysis)
#include "test_journal_analysis.moc"
