// The gaps of an archived history on the timeline and in the report, and the report of a
// journal, whichever source made it.
#include <memory>
#include <optional>
#include <set>

#include <QPainter>
#include <QRegularExpression>
#include <QtTest>

#include "image_builder.h"
#include "model/event_journal.h"
#include "report/journal_report.h"
#include "report/timeline.h"
#include "report_fixture.h"

namespace {

// Pixels are compared with this value exactly, so it has to stay equal to the colour PaintTimeline
// fills the middle of a bar with.
const QRgb BarFill = qRgb(0x2F, 0x6F, 0xB0);
// The band's colours: its ground, its hatch and its edges.
const std::set<QRgb> BandColours = {qRgb(0xE6, 0xE1, 0xEE), qRgb(0x8C, 0x80, 0xA6), qRgb(0x6A, 0x5E, 0x88)};

// The small journal's window: 01.08.2025 01:00 to 09:00.
sLogTime At(int hour, int minute = 0, int second = 0, int day = 1) {
    // Year and month are fixed at August 2025, so only the day can carry a time past the journal's
    // one day: At(3, 0, 0, 2) is 03:00 on 2 August.
    return MakeLogTime(25, 8, day, hour, minute, second, 0);
}

// The optional is dereferenced unchecked, so `time` must be one that LogTimeMilliseconds can
// convert, as the fixed dates of these tests are.
LogMilliseconds Ms(const sLogTime& time) {
    return *LogTimeMilliseconds(time);
}

QImage Painted(const TimelineLayout& layout, const sJournalAnalysis& analysis,
               const std::vector<sArchiveGap>& gaps) {
    // The canvas has the size of the rectangle the layouts here are built for, 800 by 130: three
    // rows of 30 and an axis of 40. A layout of another size would be cut off or leave blank
    // ground.
    QImage picture(800, 130, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // Font and pixel size are set alike for each picture, so that two pictures of one layout can
    // be compared whole and differ only by their gaps.
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    painter.setFont(font);
    PaintTimeline(painter, layout, analysis, gaps);
    return picture;
}

// The first and last column of the band's colours along a line of the picture.
std::optional<std::pair<int, int>> BandColumns(const QImage& picture, int y) {
    std::optional<std::pair<int, int>> columns;
    for (int x = 0; x < picture.width(); ++x) {
        // Other colours are skipped and don't end the span, so a bar lying over the band doesn't
        // split it: band colours in columns 5, 6 and 9 give (5, 9). Only exact matches count, so a
        // blended edge pixel is left out.
        if (!BandColours.count(picture.pixel(x, y)))
            continue;
        if (!columns)
            columns = std::pair(x, x);
        columns->second = x;
    }
    return columns;
}

// Tries the picture line by line with BandColumns and stops at the first line that holds a band
// colour.
bool HasBandColour(const QImage& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        if (BandColumns(picture, y))
            return true;
    }
    return false;
}

// The report's HTML without the line that dates it.
QString Undated(QString html) {
    // Two reports built one after the other may carry different times in this paragraph, which
    // would make equal reports compare unequal. The pattern runs up to the next tag, so nothing
    // beyond the paragraph is removed.
    return html.remove(QRegularExpression(QStringLiteral("<p>Составлен [^<]*</p>\n")));
}

class TestReportGaps : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this once before the other slots. They share the model and only read it, each
    // making its own analysis, so none depends on another having run.
    void initTestCase() { Model = SmallModel(); }
    void bandLiesOverTheGapClippedToTheWindow();
    void legendNamesTheFirstGaps();
    void reportOfTheJournalIsTheReportOfTheImage();
    void reportListsAndBandsTheGapsInsideItsPeriod();

  private:
    std::unique_ptr<TUdz> Model;
};

// Rows: 3/6 Н-1 работа (runs 01:00–03:00 and 05:00–06:00), 4/2 Контакт, 7/6 Лампа.
void TestReportGaps::bandLiesOverTheGapClippedToTheWindow() {
    const sJournalAnalysis analysis = AnalyseJournal(*Model);
    const TimelineLayout layout(QRectF(0, 0, 800, 130), analysis, WholeTimelineWindow(analysis), 200, 40);
    const QRectF plot = layout.PlotRect();
    // The picture without gaps is the reference for the cases that must paint nothing.
    const QImage gapless = Painted(layout, analysis, {});
    struct Case {
        const char* Name;
        sArchiveGap Gap;
        std::optional<std::pair<double, double>> Band; // in x; none: no band at all
    };
    // Eight hours share fewer than 800 pixels, so one second takes less than 0.03 of a pixel. The
    // band expected for it is therefore given by its middle, with two pixels to either side.
    const double second = (layout.X(Ms(At(4, 0, 0))) + layout.X(Ms(At(4, 0, 1)))) / 2;
    // The window runs from 01:00 to 09:00 on 1 August. A gap that crosses one of its ends is
    // expected to stop at the plot's edge there, and one that ends at 00:59 or begins at 09:00:01
    // has no band.
    const std::vector<Case> cases = {
        {"inside, over a run",
         {At(4, 30), At(5, 30)},
         std::pair(layout.X(Ms(At(4, 30))), layout.X(Ms(At(5, 30))))},
        {"cut at the start",
         {MakeLogTime(25, 7, 31, 20), At(1, 30)},
         std::pair(plot.left(), layout.X(Ms(At(1, 30))))},
        {"cut at the end", {At(8, 30), At(3, 0, 0, 2)}, std::pair(layout.X(Ms(At(8, 30))), plot.right())},
        {"across the window", {At(0, 0), At(10, 0)}, std::pair(plot.left(), plot.right())},
        {"a second: a few pixels wide", {At(4, 0, 0), At(4, 0, 1)}, std::pair(second - 2, second + 2)},
        {"before the window", {At(0, 0), At(0, 59)}, std::nullopt},
        {"after the window", {At(9, 0, 1), At(12, 0)}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::pair<double, double>> span = TimelineGapSpan(layout, c.Gap);
        const QImage picture = Painted(layout, analysis, {c.Gap});
        // The point tested is the middle of the expected band; where none is expected it is the
        // middle of the plot, so that a miss isn't owed to a point outside the plot.
        const std::optional<size_t> hit =
            TimelineGapAt(layout, {c.Gap},
                          QPointF(c.Band ? (c.Band->first + c.Band->second) / 2 : plot.center().x(),
                                  layout.RowRect(1).center().y()));
        if (!c.Band) {
            QVERIFY2(!span, c.Name);
            QVERIFY2(!hit, c.Name);
            QVERIFY2(picture == gapless, c.Name);
            // The checks below read c.Band and the span, which are empty here.
            continue;
        }
        QVERIFY2(span, c.Name);
        // The span is in fractional pixels and is held to a hundredth; the painted columns further
        // down are whole pixels and get a looser bound.
        QVERIFY2(qAbs(span->first - c.Band->first) < 0.01 && qAbs(span->second - c.Band->second) < 0.01,
                 qPrintable(QStringLiteral("%1: %2–%3").arg(c.Name).arg(span->first).arg(span->second)));
        QVERIFY2(hit == size_t(0), c.Name);
        // Across every row, above the bars and between them.
        for (int row = 0; row < 3; ++row) {
            // Two pixels below the row's top the bars don't reach, so both edges of the band show
            // even where a run covers its middle. In the first case the run from 05:00 lies over
            // the band's right half in row 0.
            const int y = qRound(layout.RowRect(row).top() + 2);
            const std::optional<std::pair<int, int>> painted = BandColumns(picture, y);
            QVERIFY2(painted, c.Name);
            // Whole columns are compared with fractional edges, so rounding alone can shift them
            // by about a pixel.
            QVERIFY2(qAbs(painted->first - c.Band->first) <= 1.5 &&
                         qAbs(painted->second - c.Band->second) <= 1.5,
                     qPrintable(QStringLiteral("%1, row %2: %3–%4")
                                    .arg(c.Name)
                                    .arg(row)
                                    .arg(painted->first)
                                    .arg(painted->second)));
        }
        QVERIFY2(!BandColumns(picture, qRound(layout.AxisRect().center().y())), c.Name); // not on the axis
    }
    // The runs lie over the band: the second run of Н-1 from 05:00 within the first case's band.
    const QImage over = Painted(layout, analysis, {cases[0].Gap});
    // 05:15 lies both in the gap of 04:30–05:30 and in the run of 05:00–06:00, so the bar's colour
    // here shows which was painted last.
    QCOMPARE(over.pixel(QPointF(layout.X(Ms(At(5, 15))), layout.RowRect(0).center().y()).toPoint()), BarFill);
    // Beside the band the hit test finds nothing.
    QVERIFY(!TimelineGapAt(layout, {cases[0].Gap},
                           QPointF(layout.X(Ms(At(4, 20))), layout.RowRect(1).center().y())));
}

void TestReportGaps::legendNamesTheFirstGaps() {
    std::vector<sArchiveGap> gaps;
    QStringList texts;
    for (int hour = 1; hour <= 5; ++hour) {
        // Five separate half-hour gaps, 01:00–01:30 up to 05:00–05:30, so that each text differs
        // and the legend's order can be told.
        gaps.push_back({At(hour), At(hour, 30)});
        texts << QString::fromStdU16String(GapText(gaps.back()));
    }
    QCOMPARE(texts[0], QString::fromUtf8("события между 01.08.2025 01:00:00:0000 и 01.08.2025 01:30:00:0000 "
                                         "могли быть перезаписаны до этого чтения"));
    const QString lead = QString::fromUtf8("Штриховка — пропуски в истории: ");
    const struct {
        size_t Gaps;
        QString Legend;
    } cases[] = {
        {0, QString()},
        {1, lead + texts[0] + u'.'},
        {3, lead + texts.mid(0, 3).join("; ") + u'.'},
        {5, lead + texts.mid(0, 3).join("; ") + QString::fromUtf8("; и ещё 2.")},
    };
    // Three gaps are the most that are named in full. With five, the first three are named and the
    // rest are counted: 5 - 3 = 2.
    for (const auto& c : cases) {
        const std::vector<sArchiveGap> first(gaps.begin(), gaps.begin() + static_cast<long>(c.Gaps));
        QCOMPARE(TimelineGapLegend(first), c.Legend);
    }
}

// One code writes both: the image's report is its journal's, with its configuration.
void TestReportGaps::reportOfTheJournalIsTheReportOfTheImage() {
    const sJournalReport ofImage =
        BuildJournalReport(*Model, AnalyseJournal(*Model), QStringLiteral("насос.img"));
    const sEventJournal journal = EventJournalOf(*Model);
    const sJournalAnalysis analysis = AnalyseJournal(journal);
    // The empty list stands for no gaps, and the model is passed as the source of the
    // configuration section.
    const sJournalReport ofJournal =
        BuildJournalReport(journal, analysis, QStringLiteral("насос.img"), {}, Model.get());
    QCOMPARE(Undated(ofJournal.Html), Undated(ofImage.Html));
    QCOMPARE(ofJournal.Timelines.size(), ofImage.Timelines.size());
    for (size_t i = 0; i < ofImage.Timelines.size(); ++i)
        QVERIFY(ofJournal.Timelines[i] == ofImage.Timelines[i]);
    QVERIFY(!ofImage.Html.contains(QString::fromUtf8("Пропуски в истории")));
    // The fixture logs twelve events, and the unmatched last stop is counted among them.
    QVERIFY(ofImage.Html.contains(QString::fromUtf8("<td>Записей в журнале</td><td>12</td>")));

    // Without a configuration (an archived history of several): the same report, less its
    // configuration section.
    const sJournalReport bare = BuildJournalReport(journal, analysis, QStringLiteral("насос.img"));
    // The lazy match ends at the first closing table tag after the heading, so later tables stay.
    // The dot has to match line breaks too, as the section spans several lines.
    const QRegularExpression configuration(QString::fromUtf8("<h2>Конфигурация</h2>.*?</table>\n"),
                                           QRegularExpression::DotMatchesEverythingOption);
    // Without this check a pattern that matched nothing would remove nothing, and the comparison
    // below would pass for a bare report that still had the section.
    QVERIFY(ofImage.Html.contains(configuration));
    QCOMPARE(Undated(bare.Html), Undated(ofImage.Html).remove(configuration));
}

void TestReportGaps::reportListsAndBandsTheGapsInsideItsPeriod() {
    const sEventJournal journal = EventJournalOf(*Model);
    const sJournalAnalysis analysis = AnalyseJournal(journal);
    const sArchiveGap inside{At(3, 10), At(4, 50)};
    // 1 July lies a month before the journal's first record. It is passed first in the list below,
    // so the report has to filter the gaps and not merely take the leading ones.
    const sArchiveGap monthBefore{MakeLogTime(25, 7, 1, 1), MakeLogTime(25, 7, 1, 2)};
    const sArchiveGap alsoInside{At(6, 10), At(6, 40)};
    const sJournalReport report =
        BuildJournalReport(journal, analysis, QString::fromUtf8("Архив: Насосная станция №3"),
                           {monthBefore, inside, alsoInside});
    const QString html = SelfContainedReportHtml(report);
    QCOMPARE(XmlError(html), QString());
    const QString insideText = QString::fromStdU16String(GapText(inside));
    const QString alsoText = QString::fromStdU16String(GapText(alsoInside));
    // The list is matched as one piece from heading to closing tag, which fixes the order of the
    // two gaps and rules out a third entry.
    QVERIFY(report.Html.contains(QString::fromUtf8("<h2>Пропуски в истории</h2>\n<ul>\n<li>") + insideText +
                                 QStringLiteral("</li>\n<li>") + alsoText +
                                 QStringLiteral("</li>\n</ul>\n")));
    QVERIFY(!report.Html.contains(QString::fromStdU16String(GapText(monthBefore))));
    // The timeline's caption names them too, and its picture holds their bands.
    QVERIFY(report.Html.contains(QStringLiteral("<p>") + TimelineGapLegend({inside, alsoInside}) +
                                 QStringLiteral("</p>")));
    // Checked before the first picture is taken by index.
    QCOMPARE(report.Timelines.size(), size_t(1));
    QVERIFY(HasBandColour(report.Timelines[0]));
    // The same journal without gaps has none of the band's colours, so those found above come from
    // the bands and not from some other part of the drawing.
    QVERIFY(!HasBandColour(BuildJournalReport(journal, analysis, QStringLiteral("a.img")).Timelines[0]));
    // A gap outside the period leaves the report as it is without it.
    const sJournalReport outside =
        BuildJournalReport(journal, analysis, QStringLiteral("a.img"), {monthBefore});
    QCOMPARE(Undated(outside.Html),
             Undated(BuildJournalReport(journal, analysis, QStringLiteral("a.img")).Html));
    QVERIFY(!HasBandColour(outside.Timelines[0]));
}

} // namespace

// Generates this test's own main(), so the file builds into a program apart from the other test.
// The moc output is included after it because the Q_OBJECT class is declared in this source file
// and not in a header.
QTEST_MAIN(TestReportGaps)
#include "test_report_gaps.moc"
