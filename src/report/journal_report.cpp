/*
 * Turns an analysed event journal into one HTML text with numbered timeline pictures, and writes
 * that as a PDF or as a single HTML file. BuildJournalReport joins the sections in reading order,
 * and the timeline section adds its pictures to the report while it writes the references to them.
 * From there the two formats part: PagedReportDocument lays the HTML out on pages, which PdfBytes
 * draws one by one, while SelfContainedReportHtml puts the pictures into the text as data. The
 * picture names tie the text to the images, so a report's Html and Timelines belong together.
 * WriteJournalReport picks the path by the file's ending and replaces the file with the finished
 * bytes.
 */
#include "journal_report.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "model/journal_table.h"
#include "model/safe_file.h"
#include "timeline.h"

namespace {

constexpr int PictureWidth = 980;  // fits a landscape A4 page's text width
constexpr int PictureScale = 2;    // pixels per point of the picture, for print
constexpr int RowsPerPicture = 36; // longer timelines continue in the next picture
constexpr int PictureRowHeight = 18;
constexpr int PictureFontPixels = 11;
constexpr double PageMarginMillimetres = 12;
constexpr double PageFooterPixels = 20; // the page number's band, at 96 pixels per inch
constexpr double ReportFontPoints = 9;
// Shared by the style sheet, the pictures and the paged document, so text has the same face in
// each of them.
const QString FontFamily = QStringLiteral("DejaVu Sans");

// C0, DEL and C1 (U+0080..U+009F, which a browser may take for Windows-1252 letters or
// drop): none of them is text.
bool IsControlCharacter(char16_t c) {
    // Tab (0x09) and line feed (0x0A) are below 0x20, so they count as control characters too.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Text from the image is outside input: escaped for HTML, control characters shown as
// the replacement character so that the file stays well-formed.
QString Escaped(const QString& text) {
    QString clean = text;
    for (QChar& c : clean) {
        if (IsControlCharacter(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return clean.toHtmlEscaped();
}

QString Escaped(const std::u16string& text) {
    return Escaped(QString::fromStdU16String(text));
}

QString Text(std::u16string_view text) {
    // A view need not end in a null character, so its length is passed along.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString TimeText(LogMilliseconds at) {
    return Text(FormatLogTime(LogTimeAt(at)));
}

QString YesNo(bool value) {
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

// The cells go in as they are, which lets a caller pass ready markup; text from outside must go
// through Escaped first.
QString Row(const QStringList& cells, const QString& tag = QStringLiteral("td")) {
    QString row = QStringLiteral("<tr>");
    for (const QString& cell : cells)
        row += u'<' + tag + u'>' + cell + QStringLiteral("</") + tag + u'>';
    return row + QStringLiteral("</tr>\n");
}

// The label is escaped here but the value is not: JournalSection escapes `source` itself before
// passing it.
QString Fact(const QString& label, const QString& value) {
    return Row({Escaped(label), value});
}

QString Style() {
    // The break rules for headings serve a browser that prints the HTML; for the PDF,
    // KeepHeadingsWithTheirText does that work.
    return QStringLiteral("<style>\n"
                          "body { font-family: '%1', sans-serif; font-size: 9pt; color: #202020; }\n"
                          "h1 { font-size: 16pt; } h2 { font-size: 12pt; margin-top: 14pt; }\n"
                          "h1, h2 { page-break-after: avoid; break-after: avoid; }\n"
                          "table { border-collapse: collapse; }\n"
                          "td, th { border: 1px solid #b0b6bf; padding: 2px 5px; }\n"
                          "th { background-color: #e6eaf0; text-align: left; }\n"
                          "td.n { text-align: right; }\n"
                          "</style>\n")
        .arg(FontFamily);
}

QString ConfigurationSection(const TUdz& model) {
    QString rows;
    int blocks = 0;
    // Addresses are tried from 1 up to and including LastBlockAddress; one without a block gives
    // no row and is not counted.
    for (int address = 1; address <= LastBlockAddress; ++address) {
        const sUDZNode* block = model.BlockAt(address);
        if (!block)
            continue;
        const sUDZNode& node = *block;
        ++blocks;
        // A block that takes several addresses is shown as a range with both ends included:
        // address 5 with a span of 4 gives "5–8".
        const int span = TUdz::AddressSpan(node.BlockType);
        const QString addresses = span > 1 ? QStringLiteral("%1–%2").arg(address).arg(address + span - 1)
                                           : QString::number(address);
        rows += Row({addresses, QString::number(node.BlockType), Escaped(node.Description),
                     QString::number(node.InputCount), QString::number(node.OutputCount)});
    }
    // The rows are joined on after arg has run on the heading, so a "%1" inside a block's
    // description is not taken for a place marker.
    return QStringLiteral("<h2>Конфигурация</h2>\n<p>Блоков: %1</p>\n").arg(blocks) +
           QStringLiteral("<table>\n<thead>") +
           Row({QStringLiteral("Адреса"), QStringLiteral("Тип"), QStringLiteral("Описание"),
                QStringLiteral("Входов"), QStringLiteral("Выходов")},
               QStringLiteral("th")) +
           QStringLiteral("</thead>\n<tbody>\n") + rows + QStringLiteral("</tbody>\n</table>\n");
}

QString JournalSection(const sEventJournal& journal, const sJournalAnalysis& analysis,
                       const QString& source) {
    const auto count = [](int n) { return QString::number(n); };
    // The analysis holds these two states per signal, so their totals are counted here; the other
    // totals come ready from the analysis or the journal.
    const int running = static_cast<int>(std::count_if(analysis.Signals.begin(), analysis.Signals.end(),
                                                       [](const sSignalAnalysis& s) { return s.Running; }));
    const int chattering =
        static_cast<int>(std::count_if(analysis.Signals.begin(), analysis.Signals.end(),
                                       [](const sSignalAnalysis& s) { return s.Chattering; }));
    // Without a range in the analysis the report covers the whole journal and says so in words
    // instead of two times.
    QString period = QStringLiteral("весь журнал");
    if (analysis.Range)
        period = TimeText(analysis.Range->First) + QStringLiteral(" — ") + TimeText(analysis.Range->Last);
    QString facts;
    facts += Fact(QStringLiteral("Образ"), Escaped(source));
    facts += Fact(QStringLiteral("Записей в журнале"), count(journal.Records()));
    // The first and last event are optional, as a journal may have none; a dash then stands in the
    // cell and the row remains.
    facts +=
        Fact(QStringLiteral("Первое событие"), analysis.FirstEvent ? TimeText(*analysis.FirstEvent) : "—");
    facts +=
        Fact(QStringLiteral("Последнее событие"), analysis.LastEvent ? TimeText(*analysis.LastEvent) : "—");
    facts += Fact(QStringLiteral("Период отчёта"), period);
    facts += Fact(QStringLiteral("Учтено событий"), count(analysis.CountedEvents));
    facts += Fact(QStringLiteral("из них ПУСК"), count(analysis.StartEvents));
    facts += Fact(QStringLiteral("из них СТОП"), count(analysis.StopEvents));
    facts += Fact(Text(NotCountedLabel), count(analysis.NotCounted));
    facts += Fact(QStringLiteral("Сигналов"), count(static_cast<int>(analysis.Signals.size())));
    facts += Fact(QStringLiteral("В работе"), count(running));
    facts += Fact(QStringLiteral("С дребезгом"), count(chattering));
    // The thresholds are taken from the analysis, so the report names the ones stored with the
    // results it shows.
    facts += Fact(QStringLiteral("Дребезг"), QStringLiteral("не менее %1 пусков за %2 с")
                                                 .arg(analysis.Chatter.Starts)
                                                 .arg(analysis.Chatter.Seconds));
    return QStringLiteral("<h2>Журнал</h2>\n<table>\n") + facts + QStringLiteral("</table>\n");
}

// Where the history may have been overwritten unseen, in time order; no section for a
// journal without gaps (an image's).
QString GapSection(const std::vector<sArchiveGap>& gaps) {
    // An empty string leaves out the heading as well, unlike ChatteringSection, which keeps its
    // heading and says that there is nothing.
    if (gaps.empty())
        return QString();
    QString items;
    for (const sArchiveGap& gap : gaps)
        items += QStringLiteral("<li>%1</li>\n").arg(Escaped(GapText(gap)));
    return QStringLiteral("<h2>Пропуски в истории</h2>\n<ul>\n") + items + QStringLiteral("</ul>\n");
}

QString SignalTable(const sJournalAnalysis& analysis) {
    QStringList titles;
    for (std::u16string_view title : SignalColumnTitles())
        titles << Escaped(Text(title));
    QString rows;
    const auto number = [](long long n) { return QString::number(n); };
    for (const sSignalAnalysis& s : analysis.Signals) {
        // The cells must keep the order of SignalColumnTitles, which supplies the heading row: a
        // column added or moved there needs the same change here.
        rows +=
            Row({number(s.Signal.Address), number(s.Signal.Kind), Escaped(s.Name), number(s.Starts),
                 number(s.Runs), Text(FormatSeconds(s.TotalRun)), Text(FormatSeconds(s.LongestRun)),
                 number(s.RepeatedStarts), number(s.UnmatchedStops), YesNo(s.Running), YesNo(s.Chattering)});
    }
    return QStringLiteral("<h2>Сигналы</h2>\n<table>\n<thead>") + Row(titles, QStringLiteral("th")) +
           QStringLiteral("</thead>\n<tbody>\n") + rows + QStringLiteral("</tbody>\n</table>\n");
}

QString ChatteringSection(const sJournalAnalysis& analysis) {
    QString items;
    for (const sSignalAnalysis& s : analysis.Signals) {
        if (s.Chattering)
            items += QStringLiteral("<li>%1 (адрес %2, вид %3): пусков %4</li>\n")
                         .arg(Escaped(s.Name))
                         .arg(s.Signal.Address)
                         .arg(s.Signal.Kind)
                         .arg(s.Starts);
    }
    // The section stays in the report when no signal chatters, so the reader sees that chattering
    // was looked for.
    const QString body = items.isEmpty() ? QStringLiteral("<p>Нет.</p>\n")
                                         : QStringLiteral("<ul>\n") + items + QStringLiteral("</ul>\n");
    return QStringLiteral("<h2>Дребезг</h2>\n") + body;
}

// Draws `rows` signals from `firstRow` on, with the axis below them. The caller keeps the range
// within the signals.
QImage TimelinePicture(const sJournalAnalysis& analysis, const std::vector<sArchiveGap>& gaps, int firstRow,
                       int rows) {
    QFont font(FontFamily);
    font.setPixelSize(PictureFontPixels);
    const QFontMetrics metrics(font);
    // The rows get 18 units apiece and the axis two font heights, the share FitTimelineLayout sets
    // aside for it. A full picture of 36 rows thus has 648 units of rows above its axis.
    const int height = rows * PictureRowHeight + 2 * metrics.height();
    QImage picture(PictureWidth * PictureScale, height * PictureScale, QImage::Format_RGB32);
    // Set before the painter starts, so that drawing is in units of a 980 wide picture while the
    // image holds 1960 pixels across.
    picture.setDevicePixelRatio(PictureScale);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // FitTimelineLayout measures the names and the axis with the painter's font, so the font has
    // to be set before that call.
    painter.setFont(font);
    const TimelineLayout layout = FitTimelineLayout(painter, QRectF(0, 0, PictureWidth, height), analysis,
                                                    WholeTimelineWindow(analysis), firstRow, rows);
    PaintTimeline(painter, layout, analysis, gaps);
    return picture;
}

// Index 0 gives "timeline-1.png". The same name is the image's src in the HTML, its resource name
// in the paged document and the text that SelfContainedReportHtml looks for, so these three must
// go on using this function.
QString PictureName(size_t index) {
    return QStringLiteral("timeline-%1.png").arg(index + 1);
}

// Adds its pictures to the end of `pictures` and names them by their place there, so the names
// stay right even if the vector is not empty at the start.
QString TimelineSection(const sJournalAnalysis& analysis, const std::vector<sArchiveGap>& gaps,
                        std::vector<QImage>& pictures) {
    QString section = QStringLiteral("<h2>Работа сигналов во времени</h2>\n");
    if (analysis.Signals.empty())
        return section + QStringLiteral("<p>Нет сигналов.</p>\n");
    const int signalCount = static_cast<int>(analysis.Signals.size());
    // The last picture takes what is left: 80 signals make pictures of 36, 36 and 8 rows.
    for (int first = 0; first < signalCount; first += RowsPerPicture) {
        pictures.push_back(
            TimelinePicture(analysis, gaps, first, std::min(RowsPerPicture, signalCount - first)));
        // The width is given in layout units, not in the image's pixels; without it the doubled
        // resolution would show as a doubled size.
        section += QStringLiteral("<p><img src=\"%1\" width=\"%2\" alt=\"\"/></p>\n")
                       .arg(PictureName(pictures.size() - 1))
                       .arg(PictureWidth);
    }
    // One legend follows the last picture, since the bands mean the same in each of them.
    if (!gaps.empty())
        section += QStringLiteral("<p>%1</p>\n").arg(Escaped(TimelineGapLegend(gaps)));
    return section;
}

QByteArray Png(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to take it from.
    picture.save(&buffer, "PNG");
    return bytes;
}

QString FileError(const QString& path, const QString& reason) {
    return QStringLiteral("cannot write \"%1\": %2").arg(path, reason);
}

// Used both for the layout of the document and for the PDF's pages. The two must have the same
// proportions, or the scaled pages would not fit the paper.
QPageLayout ReportPageLayout() {
    return QPageLayout(
        QPageSize(QPageSize::A4), QPageLayout::Landscape,
        QMarginsF(PageMarginMillimetres, PageMarginMillimetres, PageMarginMillimetres, PageMarginMillimetres),
        QPageLayout::Millimeter);
}

// The page of the document that `block` starts on.
int PageOf(const QTextDocument& document, const QTextBlock& block) {
    // The layout stacks the pages in one tall column, so dividing a block's top by the page height
    // gives its page, counted from 0: with pages 700 high, a top of 1450 lies on page 2.
    const double top = document.documentLayout()->blockBoundingRect(block).top();
    return static_cast<int>(top / document.pageSize().height());
}

// Qt's text layout has no "keep with next": a heading whose next block moves to the next
// page starts that page itself. Each break moves what follows, and the pages of later
// blocks are asked for only after it.
void KeepHeadingsWithTheirText(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlock next = block.next();
        // Level 0 is ordinary text, and a heading that ends the document has nothing to be kept
        // with. What counts is where the next block starts, so a long paragraph that merely runs
        // on to another page causes no break.
        if (block.blockFormat().headingLevel() == 0 || !next.isValid() ||
            PageOf(document, block) == PageOf(document, next))
            continue;
        QTextBlockFormat format = block.blockFormat();
        // The flag is added to the policy the block already has, so a break asked for after it is
        // kept.
        format.setPageBreakPolicy(format.pageBreakPolicy() | QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(block).setBlockFormat(format);
    }
}

// Each page of the laid-out document scaled to the page's text area, its number in the
// band below it: the document's own pages, so its breaks are the printed ones.
QByteArray PdfBytes(const sJournalReport& report) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<QTextDocument> document = PagedReportDocument(report);
    QPdfWriter writer(&buffer);
    writer.setTitle(QStringLiteral("Отчёт по журналу событий"));
    writer.setCreator(QStringLiteral("Tavrenix"));
    // The layout has to be set before the painter starts, because the painter opens the first page
    // with it.
    writer.setPageLayout(ReportPageLayout());
    QPainter painter(&writer);
    const QSizeF page = document->pageSize();
    // The width alone sets the scale for both directions. That fits the height too, because the
    // document's page plus the footer band has the proportions of the printable area. At a writer
    // resolution of 1200 dots per inch the scale is about 1200 / 96 = 12.5.
    const double scale = writer.width() / page.width();
    painter.scale(scale, scale);
    // In the layout's pixels, which the painter's scale takes to the page (a point size would
    // be taken at the writer's resolution and then scaled again).
    QFont numberFont = document->defaultFont();
    // 9 points at 96 pixels per inch make 12 pixels.
    numberFont.setPixelSize(qRound(ReportFontPoints * 96.0 / 72.0));
    painter.setFont(numberFont);
    for (int number = 0; number < document->pageCount(); ++number) {
        // The painter has already opened the first page, so a new one is asked for from the second
        // on; asking sooner would leave a blank page in front.
        if (number > 0)
            writer.newPage();
        const QRectF shown(0, number * page.height(), page.width(), page.height());
        painter.save();
        // The clip is set before the shift and so stays on the paper's page, while the shift
        // brings the wanted slice of the column under it. For the third page of a document with
        // pages 700 high, that slice runs from 1400 to 2100.
        painter.setClipRect(QRectF(QPointF(0, 0), page));
        painter.translate(0, -shown.top());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = shown;
        document->documentLayout()->draw(&painter, context);
        painter.restore();
        // Drawn after restore, since the page's clip ends where the footer band begins and would
        // cut the number off.
        painter.drawText(QRectF(0, page.height(), page.width(), PageFooterPixels),
                         Qt::AlignRight | Qt::AlignBottom, QString::number(number + 1));
    }
    // Ending the painter writes the closing part of the PDF, so it must come before the buffer is
    // closed and the bytes are returned.
    painter.end();
    buffer.close();
    return bytes;
}

} // namespace

sJournalReport BuildJournalReport(const sEventJournal& journal, const sJournalAnalysis& analysis,
                                  const QString& source, const std::vector<sArchiveGap>& gaps,
                                  const TUdz* configuration) {
    // The gaps are narrowed once for the list, the bands and the legend, so the three agree on
    // which gaps there are.
    const std::vector<sArchiveGap> shownGaps = GapsInWindow(gaps, WholeTimelineWindow(analysis));
    sJournalReport report;
    const QString title = QStringLiteral("Отчёт по журналу событий");
    QString html =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\"/>\n") +
        QStringLiteral("<title>%1</title>\n").arg(title) + Style() + QStringLiteral("</head>\n<body>\n");
    html += QStringLiteral("<h1>%1</h1>\n").arg(title);
    html += QStringLiteral("<p>Составлен %1</p>\n")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    if (configuration)
        html += ConfigurationSection(*configuration);
    html += JournalSection(journal, analysis, source);
    html += GapSection(shownGaps);
    html += SignalTable(analysis);
    html += ChatteringSection(analysis);
    // Fills report.Timelines as it returns its markup, so the pictures are in the report before
    // the text that names them is stored.
    html += TimelineSection(analysis, shownGaps, report.Timelines);
    html += QStringLiteral("</body>\n</html>\n");
    report.Html = html;
    return report;
}

sJournalReport BuildJournalReport(const TUdz& model, const sJournalAnalysis& analysis,
                                  const QString& source) {
    // An image's journal has no gaps to list. The model is read during the call alone; the report
    // holds finished text and pictures and does not refer to it.
    return BuildJournalReport(EventJournalOf(model), analysis, source, {}, &model);
}

// The order of the steps matters: the font and the pictures are given before the text that uses
// them, and the page size before the headings are checked, because PageOf divides by the page
// height.
std::unique_ptr<QTextDocument> PagedReportDocument(const sJournalReport& report) {
    auto document = std::make_unique<QTextDocument>();
    QFont font(FontFamily);
    font.setPointSizeF(ReportFontPoints);
    document->setDefaultFont(font);
    for (size_t i = 0; i < report.Timelines.size(); ++i)
        document->addResource(QTextDocument::ImageResource, QUrl(PictureName(i)), report.Timelines[i]);
    document->setHtml(report.Html);
    // Laid out at the screen's 96 pixels per inch on the page's text area; printing scales
    // the pages as they are, so the breaks found here are the printed ones.
    constexpr double LayoutPixelsPerPoint = 96.0 / 72.0;
    // Landscape A4 less margins of 12 mm is about 774 by 527 points, so 1032 by 703 pixels. The
    // footer's 20 pixels come off the height, which leaves pages about 683 high.
    const QSizeF textArea = ReportPageLayout().paintRect(QPageLayout::Point).size() * LayoutPixelsPerPoint;
    document->setPageSize(QSizeF(textArea.width(), textArea.height() - PageFooterPixels));
    KeepHeadingsWithTheirText(*document);
    return document;
}

QString SelfContainedReportHtml(const sJournalReport& report) {
    QString html = report.Html;
    for (size_t i = 0; i < report.Timelines.size(); ++i) {
        const QString address = QStringLiteral("data:image/png;base64,") +
                                QString::fromLatin1(Png(report.Timelines[i]).toBase64());
        // The pattern holds the closing quote, so "timeline-1.png" is not found inside
        // "timeline-11.png". Escaped turns quotes in journal texts into entities, so a name from
        // the journal cannot match it either.
        html.replace(QStringLiteral("src=\"%1\"").arg(PictureName(i)),
                     QStringLiteral("src=\"%1\"").arg(address));
    }
    return html;
}

std::optional<ReportFormat> ReportFormatOf(const QString& path) {
    if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        return ReportFormat::Pdf;
    // A name in ".html" does not end in ".htm", so both endings are tested.
    if (path.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive) ||
        path.endsWith(QStringLiteral(".htm"), Qt::CaseInsensitive))
        return ReportFormat::Html;
    return std::nullopt;
}

bool WriteJournalReport(const sJournalReport& report, const QString& path, QString& error,
                        const TLinkInterrupt* interrupt) {
    const std::optional<ReportFormat> format = ReportFormatOf(path);
    // The ending is checked before anything is rendered, so a path of another kind is refused
    // without touching the file.
    if (!format) {
        error = QStringLiteral("\"%1\": a report is a .pdf or .html file").arg(path);
        return false;
    }
    // Made whole in memory, then written as every file the tool writes by a name from
    // outside: beside and renamed over, or into a pipe as it is.
    const QByteArray bytes =
        *format == ReportFormat::Pdf ? PdfBytes(report) : SelfContainedReportHtml(report).toUtf8();
    // The span points into `bytes`, which must therefore live until the call returns. `error` is
    // set on failure and left as it was on success.
    const std::optional<sFileError> failure = ReplaceFileWith(
        QFile::encodeName(path).toStdString(),
        std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())),
        interrupt);
    if (failure) {
        error = FileError(path, QString::fromStdString(FileErrorReason(*failure)));
        return false;
    }
    return true;
}
