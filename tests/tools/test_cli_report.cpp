// tavrenix-cli report, run as a user runs it: the PDF and HTML files it writes, read back.
#include <gtest/gtest.h>

#include <map>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QXmlStreamReader>

#include "image_builder.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;

// Text() returns its characters without blanks, so whatever is searched for in it must pass
// through here too: "Блоков: 14" can be found only as "Блоков:14".
QString Blankless(QString text) {
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// A PDF read back as far as the test needs: its objects, their streams inflated, and the
// text its pages draw, mapped back to characters through the fonts' ToUnicode maps.
class PdfFile {
  public:
    // Indexes the objects by number. A body runs from just after "obj" to the next "endobj", and a
    // start with no "endobj" after it is left out. Only generation 0 is matched, and a number met
    // twice keeps the later body.
    explicit PdfFile(const QByteArray& bytes) : Bytes(bytes) {
        static const QRegularExpression start(QStringLiteral("(?:^|\\s)(\\d+) 0 obj\\b"));
        const QString text = QString::fromLatin1(Bytes); // one character a byte: offsets agree
        for (auto match = start.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            const qsizetype from = m.capturedEnd();
            const qsizetype end = Bytes.indexOf("endobj", from);
            if (end > from)
                Bodies[m.captured(1).toInt()] = Bytes.mid(from, end - from);
        }
    }

    // Header, trailer, and a cross-reference table whose every entry points at its object.
    QString StructureError() const {
        // An empty string means the structure holds; otherwise the first mismatch found is
        // described and the later checks are not made.
        if (!Bytes.startsWith("%PDF-1."))
            return "no PDF header";
        if (!Bytes.trimmed().endsWith("%%EOF"))
            return "no %%EOF at the end";
        // The 9 is the length of "startxref". When the word is absent the number read here means
        // nothing, which is why startxref < 0 is tested before the offset is used. Text that is no
        // number reads as 0, where the file has its header and not "xref".
        const qsizetype startxref = Bytes.lastIndexOf("startxref");
        const qsizetype xref = Bytes.mid(startxref + 9).trimmed().split('\n').front().trimmed().toLongLong();
        if (startxref < 0 || Bytes.mid(xref, 4) != "xref")
            return "startxref does not point at the table";
        const QList<QByteArray> lines = Bytes.mid(xref).split('\n');
        // The line after "xref" holds the first object number and the entry count. The count
        // includes the free entry of object 0, hence the +1: 12 objects need a count of 13.
        const QList<QByteArray> section = lines.value(1).trimmed().split(' ');
        const int count = section.value(1).toInt();
        if (count < 2 || count != static_cast<int>(Bodies.size()) + 1)
            return QStringLiteral("the table lists %1 objects for %2").arg(count - 1).arg(Bodies.size());
        for (int n = 1; n < count; ++n) {
            const qsizetype offset = lines.value(2 + n).left(10).toLongLong();
            if (!Bytes.mid(offset).startsWith(QByteArray::number(n) + " 0 obj"))
                return QStringLiteral("entry %1 points elsewhere").arg(n);
        }
        return {};
    }

    // Counts the objects that contain `what`, not its occurrences: two in one body add 1. Streams
    // are searched as stored, still deflated.
    int Count(const QByteArray& what) const {
        int n = 0;
        for (const auto& [number, body] : Bodies)
            n += body.contains(what);
        return n;
    }

    // The characters the pages draw, blanks left out: a text object may end at a line
    // wrapped in a table cell or where the script changes, and Qt's fonts map the blank's
    // glyph to a tab.
    QString Text() const {
        // One match is either a font choice (first capture) or a drawn hex string (second
        // capture). The number in /F7 is taken as the number of the font's object, so Bodies must
        // hold it, or at() throws.
        static const QRegularExpression operation(QStringLiteral("/F(\\d+) [\\d.]+ Tf|<([0-9A-Fa-f]+)> Tj"));
        QString text;
        for (const auto& [number, body] : Bodies) {
            const QString content = QString::fromLatin1(Stream(number));
            // The font is forgotten between objects; a string drawn before its own stream has
            // chosen a font adds nothing.
            const std::map<int, QString>* font = nullptr;
            for (auto match = operation.globalMatch(content); match.hasNext();) {
                const auto m = match.next();
                if (!m.captured(1).isEmpty())
                    font = &Unicode(m.captured(1).toInt());
                else if (!m.captured(2).isEmpty() && font)
                    text += GlyphText(*font, m.captured(2));
            }
        }
        return Blankless(text);
    }

  private:
    // The stream of object `number`, inflated when it is deflated.
    QByteArray Stream(int number) const {
        const QByteArray body = Bodies.at(number);
        const qsizetype at = body.indexOf("stream");
        // Objects with no stream and images give empty bytes, so Text() finds no drawing
        // operations in them.
        if (at < 0 || body.left(at).contains("/Subtype /Image"))
            return {};
        static const QRegularExpression lengthPattern(QStringLiteral("/Length (\\d+)( 0 R)?"));
        const auto length = lengthPattern.match(QString::fromLatin1(body.left(at)));
        qsizetype size = length.captured(1).toLongLong();
        // The length may stand in an object of its own: for "/Length 8 0 R" size first holds 8,
        // the object number, and is then replaced by the number in the body of object 8.
        if (!length.captured(2).isEmpty())
            size = Bodies.at(static_cast<int>(size)).trimmed().toLongLong();
        qsizetype from = at + 6;
        while (body[from] == '\r' || body[from] == '\n')
            ++from;
        const QByteArray data = body.mid(from, size);
        if (!body.left(at).contains("/FlateDecode"))
            return data;
        // qUncompress wants four big-endian bytes of expected size before the zlib data, which a
        // PDF stream lacks. 32 times the deflated size, at most 64 MiB, is put there: 1000 bytes
        // give 32000, written as 00 00 7D 00. It is a starting size for the output buffer, not an
        // exact length.
        QByteArray sized(4, '\0');
        const quint32 guess = static_cast<quint32>(std::min<qsizetype>(data.size() * 32, 64 << 20));
        for (int i = 0; i < 4; ++i)
            sized[i] = static_cast<char>(guess >> (24 - 8 * i));
        return qUncompress(sized + data);
    }

    // Glyph to text of the font object `number`, from its ToUnicode map.
    const std::map<int, QString>& Unicode(int number) const {
        // Filled at the first request and reused after that. A font with no ToUnicode reference
        // keeps an empty map, so GlyphText() turns each of its glyphs into the replacement
        // character.
        auto& map = Maps[number];
        static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
        const auto reference = toUnicode.match(QString::fromLatin1(Bodies.at(number)));
        if (!map.empty() || !reference.hasMatch())
            return map;
        const QString cmap = QString::fromLatin1(Stream(reference.captured(1).toInt()));
        // A range comes in two forms. <0001> <0003> [<0041> <0042> <0043>] lists a code for each
        // glyph: 1 is A, 2 is B, 3 is C. <0010> <0012> <0430> gives only the first code and counts
        // on, so glyph 0x12 is U+0432.
        static const QRegularExpression range(
            QStringLiteral("<([0-9A-Fa-f]+)> <([0-9A-Fa-f]+)> (?:\\[([^\\]]*)\\]|<([0-9A-Fa-f]+)>)"));
        for (auto match = range.globalMatch(cmap); match.hasNext();) {
            const auto m = match.next();
            const int first = m.captured(1).toInt(nullptr, 16);
            const int last = m.captured(2).toInt(nullptr, 16);
            if (!m.captured(3).isEmpty()) {
                const QStringList codes =
                    m.captured(3).remove(u'<').remove(u'>').split(u' ', Qt::SkipEmptyParts);
                // Stops at the shorter of the list and the range, so neither a short list nor a
                // surplus code maps a glyph outside them.
                for (int i = 0; i < codes.size() && first + i <= last; ++i)
                    map[first + i] = QChar(codes[i].toInt(nullptr, 16));
            } else {
                for (int g = first; g <= last; ++g)
                    map[g] = QChar(m.captured(4).toInt(nullptr, 16) + g - first);
            }
        }
        return map;
    }

    // Four hex digits make one glyph: "00010003" is glyphs 1 and 3, and a shorter remainder is
    // dropped. An unmapped glyph leaves a visible mark, so the characters on either side of it
    // can't join into a text the page does not show.
    static QString GlyphText(const std::map<int, QString>& font, const QString& hex) {
        QString text;
        for (int i = 0; i + 4 <= hex.size(); i += 4) {
            const auto glyph = font.find(hex.mid(i, 4).toInt(nullptr, 16));
            text += glyph == font.end() ? QString(QChar::ReplacementCharacter) : glyph->second;
        }
        return text;
    }

    QByteArray Bytes;
    std::map<int, QByteArray> Bodies;
    // Keyed by the font's object number; mutable because the const Text() fills it through
    // Unicode().
    mutable std::map<int, std::map<int, QString>> Maps;
};

// Empty for well-formed text. atEnd() also turns true at an error, so the loop stops at the first
// one. The page is held to XML rules, stricter than HTML: an unclosed <br> fails.
QString XmlError(const QString& html) {
    QXmlStreamReader xml(html);
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber())
                          : QString();
}

class CliReport : public testing::Test {
  protected:
    void SetUp() override {
        Image = Scratch.Path / "образ.img";
        const std::vector<uint8_t> image = MakeSampleImage();
        // The stream is a temporary, closed at the end of this statement, so the image is complete
        // on disk before a test starts the tool.
        std::ofstream(Image, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ProgramOutcome Run(const std::vector<std::string>& args) {
        return RunProgram(TAVRENIX_CLI, args, Scratch.Path);
    }

    // What the report must show of the sample: each signal's line of figures as
    // `runtime` prints them, the records left out, the chattering contact.
    static std::vector<QStringList> ExpectedSignals() {
        // The figures are stored, not computed here, so a change to the sample image that alters
        // them needs sample_runtime.tsv changed too.
        std::vector<QStringList> signalFields;
        const QString expected =
            QString::fromStdString(ReadWholeFile(fs::path(TAVRENIX_TOOL_TESTS) / "sample_runtime.tsv"));
        for (const QString& line : expected.split(u'\n', Qt::SkipEmptyParts))
            signalFields.push_back(line.split(u'\t'));
        return signalFields;
    }

    ScratchDir Scratch;
    fs::path Image;
};

TEST_F(CliReport, PdfIsWellFormedAndShowsTheFigures) {
    const fs::path out = Scratch.Path / "отчёт.pdf";
    const ProgramOutcome run = Run({"report", Image, "--out", out});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "");
    const PdfFile pdf(QByteArray::fromStdString(ReadWholeFile(out)));
    EXPECT_EQ(pdf.StructureError(), QString());
    // The newline keeps the page tree's "/Type /Pages" out of the count.
    EXPECT_GE(pdf.Count("/Type /Page\n"), 2);
    EXPECT_GE(pdf.Count("/Subtype /Image"), 1); // the timeline
    const QString text = pdf.Text();
    for (const QStringList& fields : ExpectedSignals()) {
        // Each figure is sought alone anywhere in the text; that figures share a row is checked
        // only on the HTML report.
        for (const QString& field : fields)
            EXPECT_TRUE(text.contains(Blankless(field))) << field.toStdString();
    }
    for (const char* shown : {"Отчёт по журналу событий", "образ.img", "Блоков: 14", "Насос подпитки Н-1",
                              "10.07.2025 11:02:00:0165", "14.08.2025 13:10:00:0040", "Записей в журнале",
                              "К-1: давление низкое (адрес 23, вид 3): пусков 14"})
        EXPECT_TRUE(text.contains(Blankless(QString::fromUtf8(shown)))) << shown;
}

TEST_F(CliReport, HtmlIsOneWellFormedFileWithTheFigures) {
    // The upper-case ending must select HTML just as ".html" would.
    const fs::path out = Scratch.Path / "отчёт.HTML";
    // The same day at both ends must cover that whole day, from 00:00:00:0000 to 23:59:59:0999.
    const ProgramOutcome run = Run({"report", Image, "--out", out, "--from", "2025-08-06", "--to",
                                    "2025-08-06", "--chatter-starts", "5"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const QString html = QString::fromStdString(ReadWholeFile(out));
    EXPECT_EQ(XmlError(html), QString());
    // Compared with blanks and tags intact, so the order and adjacency of cells count. In the
    // signal's row 12.800 over 4 gives the 3.200 beside it. The picture must be a data: URI, which
    // keeps the report in one file.
    for (const char* shown :
         {"<td>Период отчёта</td><td>06.08.2025 00:00:00:0000 — 06.08.2025 23:59:59:0999</td>",
          "<td>23</td><td>3</td><td>К-1: давление низкое</td><td>4</td><td>4</td><td>12.800</td>"
          "<td>3.200</td><td>0</td><td>0</td><td>нет</td><td>нет</td>",
          "<td>не учтено</td><td>0</td>", "не менее 5 пусков за 60 с", "<h2>Дребезг</h2>\n<p>Нет.</p>",
          "<img src=\"data:image/png;base64,iVBORw0KGgo"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(shown))) << shown;
}

TEST_F(CliReport, UsageAndFileErrors) {
    // Status is 2 when the command line itself is wrong and 1 when a file can't be read or
    // written; InError need only occur somewhere in the error output.
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string InError;
    };
    const std::string missingDir = (Scratch.Path / "нет" / "отчёт.pdf").string();
    const std::vector<Case> cases = {
        {{"report", Image}, 2, "--out FILE.pdf or FILE.html is needed"},
        {{"report", Image, "--out", "отчёт.txt"}, 2, "--out names a .pdf or .html file"},
        {{"report", "--out", "a.pdf"}, 2, "no image file given"},
        {{"report", Image, "--out", "a.pdf", "--from", "2025-08-01"}, 2, "--from and --to go together"},
        {{"report", Image, "--out", missingDir}, 1, "cannot write \"" + missingDir + "\""},
        {{"report", (Scratch.Path / "нет.img").string(), "--out", "a.pdf"}, 1, "No such file or directory"},
    };
    for (const Case& c : cases) {
        const ProgramOutcome run = Run(c.Args);
        EXPECT_EQ(run.Status, c.Status) << testing::PrintToString(c.Args);
        EXPECT_NE(run.Err.find(c.InError), std::string::npos) << run.Err;
    }
    // missingDir is the report's full path, in a folder that does not exist; the failed run must
    // not have created it.
    EXPECT_FALSE(fs::exists(missingDir));
}

} // namespace
