// The timeline picture and the report's document, drawn as the tool and the screen draw them.
#include <memory>

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "image_builder.h"
#include "report/journal_report.h"
#include "report/timeline.h"
#include "report_fixture.h"
#include "support/outside_texts.h"

namespace {

const QRgb BarFill = qRgb(0x2F, 0x6F, 0xB0);
const QRgb BarEdge = qRgb(0x15, 0x3A, 0x63);
const QRgb ChatterShade = qRgb(0xFF, 0xE9, 0xD6);

class TestReport : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { Model = SmallModel(); }
    void windowIsTheRangeOrTheJournal();
    void timelinePaintsRunsOpenEndsAndChattering();
    void runUnderAPoint();
    void reportIsWellFormedHtmlWithTheFigures();
    void textFromTheImageIsEscaped();
    void outsideTextsPrintAsTheyStand();
    void noHeadingIsLeftAtAPageFoot();
    void axisLabelsStayInsideTheDrawing();

  private:
    std::unique_ptr<TUdz> Model;
};

void TestReport::windowIsTheRangeOrTheJournal() {
    const sJournalAnalysis whole = AnalyseJournal(*Model);
    const sTimelineWindow all = WholeTimelineWindow(whole);
    QCOMPARE(all.From, *LogTimeMilliseconds(MakeLogTime(25, 8, 1, 1)));
    QCOMPARE(all.To, *LogTimeMilliseconds(MakeLogTime(25, 8, 1, 9)));
    const sAnalysisRange day = sAnalysisRange::Days({2025, 8, 1}, {2025, 8, 1});
    const sTimelineWindow ranged = WholeTimelineWindow(AnalyseJournal(*Model, day));
    QCOMPARE(ranged.From, day.First);
    QCOMPARE(ranged.To, day.Last + 1);
}

// Rows in address order: 3/6 Н-1 работа, 4/2 Контакт (chattering), 7/6 Лампа (open).
void TestReport::timelinePaintsRunsOpenEndsAndChattering() {
    const sJournalAnalysis analysis = AnalyseJournal(*Model);
    QCOMPARE(analysis.Signals.size(), size_t(3));
    QImage picture(800, 3 * 30 + 40, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    painter.setFont(font);
    const TimelineLayout layout =
        TimelineLayout(picture.rect(), analysis, WholeTimelineWindow(analysis), 200, 40);
    PaintTimeline(painter, layout, analysis);
    painter.end();
    const auto pixel = [&](int row, LogMilliseconds at) {
        return picture.pixel(QPointF(layout.X(at), layout.RowRect(row).center().y()).toPoint());
    };
    const auto time = [](int hour, int minute = 0) {
        return *LogTimeMilliseconds(MakeLogTime(25, 8, 1, hour, minute));
    };
    QCOMPARE(pixel(0, time(2)), BarFill);          // inside the first run
    QVERIFY(pixel(0, time(4, 30)) != BarFill);     // between the runs
    QCOMPARE(pixel(0, time(5, 30)), BarFill);      // the second run
    QCOMPARE(pixel(1, time(4, 30)), ChatterShade); // the chattering row's ground
    QCOMPARE(pixel(2, time(8)), BarFill);          // the lamp from 07:00, still on
    // Its open end fades into the ground; a closed end stays solid up to its edge.
    const int openEnd = qRound(layout.X(time(9)));
    const int y = qRound(layout.RowRect(2).center().y());
    QVERIFY(qBlue(picture.pixel(openEnd - 2, y)) > qBlue(BarFill) + 20);
    const int closedEnd = qRound(layout.X(time(3)));
    const int y0 = qRound(layout.RowRect(0).center().y());
    QCOMPARE(picture.pixel(closedEnd - 3, y0), BarFill);
    QCOMPARE(picture.pixel(closedEnd, y0), BarEdge);
}

void TestReport::runUnderAPoint() {
    const sJournalAnalysis analysis = AnalyseJournal(*Model);
    const TimelineLayout layout(QRectF(0, 0, 800, 130), analysis, WholeTimelineWindow(analysis), 200, 40);
    const auto at = [&](int row, int hour, int minute = 0) {
        return QPointF(layout.X(*LogTimeMilliseconds(MakeLogTime(25, 8, 1, hour, minute))),
                       layout.RowRect(row).center().y());
    };
    const std::optional<sTimelineHit> second = TimelineRunAt(layout, analysis, at(0, 5, 30));
    QVERIFY(second);
    QCOMPARE(second->Signal, 0);
    QCOMPARE(second->Run, 1);
    const sSignalRun& run = analysis.Signals[0].RunList[1];
    QCOMPARE(run.StartNumber, 2); // records 2 and 3: the rows to select in the journal table
    QCOMPARE(run.StopNumber, 3);
    QVERIFY(!TimelineRunAt(layout, analysis, at(0, 4, 30)));
    QVERIFY(
        !TimelineRunAt(layout, analysis, QPointF(100, layout.RowRect(0).center().y()))); // the name column
    const std::optional<sTimelineHit> open = TimelineRunAt(layout, analysis, at(2, 8));
    QVERIFY(open);
    QVERIFY(analysis.Signals[2].RunList[open->Run].Open);
    // Н-1's last stop has no start: its faded bar ends at the stop and names that record.
    const QPointF stop = at(0, 9);
    const std::optional<sTimelineHit> faded = TimelineRunAt(layout, analysis, stop - QPointF(12, 0));
    QVERIFY(faded);
    QCOMPARE(faded->Signal, 0);
    QCOMPARE(faded->Run, -1);
    QCOMPARE(faded->UnmatchedStop, 0);
    QCOMPARE(analysis.Signals[0].UnmatchedStopNumbers, std::vector<int32_t>{11});
    QVERIFY(!TimelineRunAt(layout, analysis, stop - QPointF(40, 0)));
}

void TestReport::reportIsWellFormedHtmlWithTheFigures() {
    const sJournalReport report =
        BuildJournalReport(*Model, AnalyseJournal(*Model), QStringLiteral("насос.img"));
    QCOMPARE(report.Timelines.size(), size_t(1));
    const QString html = SelfContainedReportHtml(report);
    QCOMPARE(XmlError(html), QString());
    for (const char* text : {"насос.img", "Блоков: 2", "<td>3–4</td><td>18</td><td>Насос</td>",
                             "<td>3</td><td>6</td><td>Н-1 работа</td><td>2</td><td>2</td><td>10800.000</td>"
                             "<td>7200.000</td><td>0</td><td>1</td><td>нет</td><td>нет</td>",
                             "<td>7</td><td>6</td><td>Лампа</td><td>1</td><td>1</td><td>7200.000</td>",
                             "<li>Контакт (адрес 4, вид 2): пусков 3</li>", "<td>не учтено</td><td>0</td>",
                             "<td>Учтено событий</td><td>12</td>", "01.08.2025 01:00:00:0000",
                             "src=\"data:image/png;base64,iVBOR"}) {
        QVERIFY2(html.contains(QString::fromUtf8(text)), text);
    }
}

void TestReport::textFromTheImageIsEscaped() {
    const auto model = SmallModel("<b>Насос & \"К\"\x1b[2J</b>");
    const QString html =
        SelfContainedReportHtml(BuildJournalReport(*model, AnalyseJournal(*model), "a<b>.img"));
    QCOMPARE(XmlError(html), QString());
    QVERIFY(html.contains(QString::fromUtf8("&lt;b&gt;Насос &amp; &quot;К&quot;\uFFFD[2J&lt;/b&gt;")));
    QVERIFY(html.contains("a&lt;b&gt;.img"));

    // C1 controls: U+0098 is what the code page's one unassigned byte decodes to; a file
    // name may bring any of them (U+0085 ends a line, U+009B starts a terminal sequence).
    const auto c1 = SmallModel("Насос\u0098A");
    const QString c1Html = SelfContainedReportHtml(
        BuildJournalReport(*c1, AnalyseJournal(*c1), QString::fromUtf8("a\u0085b\u009B\u0080.img")));
    QCOMPARE(XmlError(c1Html), QString());
    QVERIFY(c1Html.contains(QString::fromUtf8("<td>Насос\uFFFDA</td>")));
    QVERIFY(c1Html.contains(QString::fromUtf8("a\uFFFDb\uFFFD\uFFFD.img")));
    for (const QChar c : c1Html)
        QVERIFY2(c.unicode() < 0x80 || c.unicode() > 0x9F, qPrintable(QString::number(c.unicode(), 16)));
}

// Markup in a description or a signal name is printed as the text it is, never obeyed.
void TestReport::outsideTextsPrintAsTheyStand() {
    for (const std::string& outside : OutsideTexts()) {
        const auto model = SmallModel(outside);
        const sJournalReport report = BuildJournalReport(*model, AnalyseJournal(*model), "a.img");
        QString text = QString::fromStdString(outside);
        for (QChar& c : text) {
            if (c.unicode() < 0x20)
                c = QChar::ReplacementCharacter;
        }
        QCOMPARE(XmlError(SelfContainedReportHtml(report)), QString());
        QVERIFY2(PagedReportDocument(report)->toPlainText().contains(text), outside.c_str());
    }
}

// The page that `block` starts on in the laid-out report.
int PageOf(const QTextDocument& document, const QTextBlock& block) {
    return static_cast<int>(document.documentLayout()->blockBoundingRect(block).top() /
                            document.pageSize().height());
}

// Configurations of growing length move each later heading down the pages; wherever one
// comes to a page's foot, it goes to the next page with the text it heads.
void TestReport::noHeadingIsLeftAtAPageFoot() {
    int brokenBefore = 0;
    for (int blocks = 20; blocks <= 60; ++blocks) {
        ImageBuilder builder;
        for (int address = 1; address <= blocks; ++address)
            builder.AddBlock(
                {static_cast<uint8_t>(address), 1, "Блок " + std::to_string(address), {"Вход"}, {}});
        builder.AddEvent({1, 2, true, MakeLogTime(25, 8, 1, 1)})
            .AddEvent({1, 2, false, MakeLogTime(25, 8, 1, 2)});
        TUdz model;
        model.HoldImage(builder.Build(), ImageOrigin::File);
        model.DecodeLog();
        const auto document = PagedReportDocument(BuildJournalReport(model, AnalyseJournal(model), "a.img"));
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().headingLevel() == 0)
                continue;
            QVERIFY2(PageOf(*document, block) == PageOf(*document, block.next()),
                     qPrintable(QStringLiteral("%1 blocks: \"%2\"").arg(blocks).arg(block.text())));
            brokenBefore += block.blockFormat().pageBreakPolicy() == QTextFormat::PageBreak_AlwaysBefore;
        }
    }
    QVERIFY(brokenBefore > 0); // some heading did come to a page's foot
}

// The ticks at the window's ends lie on the plot's edges; their labels stay inside the
// drawing's area (the picture's right edge in the report), whatever the font.
void TestReport::axisLabelsStayInsideTheDrawing() {
    const sJournalAnalysis analysis =
        AnalyseJournal(*Model, sAnalysisRange::Days({2025, 8, 1}, {2025, 8, 3}));
    for (int pixels : {11, 16, 24}) {
        QImage picture(900, 200, QImage::Format_RGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        QFont font("DejaVu Sans");
        font.setPixelSize(pixels);
        painter.setFont(font);
        const QRectF area(0, 0, 700, 200);
        const TimelineLayout layout =
            FitTimelineLayout(painter, area, analysis, WholeTimelineWindow(analysis));
        PaintTimeline(painter, layout, analysis);
        painter.end();
        for (int x = static_cast<int>(area.right()) + 1; x < picture.width(); ++x) {
            for (int y = 0; y < picture.height(); ++y)
                QVERIFY2(picture.pixel(x, y) == qRgb(255, 255, 255),
                         qPrintable(QStringLiteral("%1 px: %2, %3").arg(pixels).arg(x).arg(y)));
        }
    }
}

} // namespace

QTEST_MAIN(TestReport)
#include "test_report.moc"
