// The tables' column fit on real widgets: every text of a fitted column shows whole, wherever
// in the table the widest one stands and whatever its length in characters, after a change
// of the texts and after a resize alone.
#include <QFontMetrics>
#include <QTableWidget>
#include <QtTest>

#include "screen_common/column_fit.h"

namespace {

constexpr int Rows = 1520;

// Narrow texts by the thousand, one wide one at `wideRow`: fewer characters than the others,
// but wider.
void FillColumn(QTableWidget& table, int wideRow, const QString& wide) {
    table.setRowCount(Rows);
    for (int row = 0; row < Rows; ++row) {
        table.setItem(row, 0, new QTableWidgetItem(row == wideRow ? wide : QStringLiteral("iiiiiiiiii.%1").arg(row % 10)));
        table.setItem(row, 1, new QTableWidgetItem(QStringLiteral("rest")));
    }
}

int WidestText(const QTableWidget& table, int column) {
    const QFontMetrics metrics(table.font());
    int widest = 0;
    for (int row = 0; row < table.rowCount(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(table.item(row, column)->text()));
    return widest;
}

} // namespace

class ColumnFitTest : public QObject {
    Q_OBJECT

  private slots:
    void widestTextSetsTheWidth_data();
    void widestTextSetsTheWidth();
    void followsNewTextsAndResizes();
    void noteAcrossARowSetsNoWidth();
};

void ColumnFitTest::widestTextSetsTheWidth_data() {
    QTest::addColumn<int>("wideRow");
    QTest::newRow("first") << 0;
    QTest::newRow("middle") << Rows / 2;
    QTest::newRow("last") << Rows - 1;
}

void ColumnFitTest::widestTextSetsTheWidth() {
    QFETCH(int, wideRow);
    QTableWidget table(0, 2);
    FillColumn(table, wideRow, QStringLiteral("WWWWWWWWW"));
    QVERIFY(ColumnContentWidth(&table, 0) >= WidestText(table, 0));
}

void ColumnFitTest::followsNewTextsAndResizes() {
    QTableWidget table(0, 2);
    new ColumnFit(&table, 1);
    table.resize(800, 600);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    FillColumn(table, 7, QStringLiteral("WWWWWWWWW"));
    QTRY_VERIFY(table.columnWidth(0) >= WidestText(table, 0));
    // A wider text later: measured anew.
    table.item(Rows - 3, 0)->setText(QStringLiteral("WWWWWWWWWWWWWWWW"));
    QTRY_VERIFY(table.columnWidth(0) >= WidestText(table, 0));
    // A resize alone keeps the column and gives the stretch column the rest.
    const int fitted = table.columnWidth(0);
    table.resize(1000, 600);
    QTRY_COMPARE(table.columnWidth(1), table.viewport()->width() - fitted);
    QCOMPARE(table.columnWidth(0), fitted);
}

// A note laid across a row (a journal's gap) is as wide as the row, not as its first column:
// the column keeps the width of its own texts.
void ColumnFitTest::noteAcrossARowSetsNoWidth() {
    QTableWidget table(0, 2);
    FillColumn(table, 0, QStringLiteral("WWWWWWWWW"));
    const int own = ColumnContentWidth(&table, 0);
    table.item(Rows / 2, 0)->setText(QString(200, u'W'));
    table.setSpan(Rows / 2, 0, 1, 2);
    QCOMPARE(ColumnContentWidth(&table, 0), own);
}

QTEST_MAIN(ColumnFitTest)
#include "test_column_fit.moc"

