// The journal table on the screen: its start state, the order buttons, the date range,
// the status line and the CSV export, on journals loaded from image files.

#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "journal_fixture.h"
#include "journal_view/date_picker.h"

namespace {

// Neither stands for both order buttons up, a state the operator can reach by releasing the one
// that is down. The table then shows the ascending order.
enum class Order { Ascending, Descending, Neither };

// Event numbers of SevenEventImage sorted by time, which differs from the order of the numbers:
// event 5 is the earliest and event 1 the latest. Events 6 and 7 carry the same time, so their
// places also fix how ties are ordered.
const QStringList SevenInTimeOrder = {"5", "3", "6", "7", "2", "4", "1"};

// Brings the order buttons from their start state (ascending down) to `order` by clicks.
void ChooseOrder(TJournalScreen& form, Order order) {
    if (order == Order::Descending) {
        // One click is enough, since pressing this button releases the ascending one.
        QTest::mouseClick(Control(form, "DescendingButton"), Qt::LeftButton);
    } else if (order == Order::Neither) {
        // The button is already down, so this click releases it and leaves both up.
        QTest::mouseClick(Control(form, "AscendingButton"), Qt::LeftButton);
    }
}

// Sets both dates and then clicks the range button. That button toggles, so the function expects
// it to be up: called while a range is in use, it would switch the range off.
void ChooseRange(TJournalScreen& form, QDate start, QDate end) {
    Control<QDateEdit>(form, "StartDatePicker")->setDate(start);
    Control<QDateEdit>(form, "EndDatePicker")->setDate(end);
    QTest::mouseClick(Control(form, "DateRangeButton"), Qt::LeftButton);
}

// Takes the list by value, so the caller's list keeps its order.
QStringList Reversed(QStringList list) {
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

// Lets Order travel through the QVariant-based columns of the test data. The macro specialises a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Order)

class TestJournalTable : public QObject {
    Q_OBJECT

  private slots:
    void startStateShowsTitlesOneEmptyRowAndLabels();
    void orderButtonsReleaseEachOther();
    void orderAndRangeChooseTheRows_data();
    void orderAndRangeChooseTheRows();
    void rowsCarryTheirOwnEvent();
    void pickerChangeRebuildsInTheCurrentOrder();
    void typedDateIsTheDateUsedOrRefused_data();
    void typedDateIsTheDateUsedOrRefused();
    void pickersStartOnTheJournalsFirstAndLastDates();
    void emptyJournal();
    void statusLineDescribesTheWholeLatestJournal();
    void exportWritesTheTableAsShown();
    void exportFailureNamesTheFile();
    void numberColumnStaysWhenScrolledSideways();
    void numberColumnResizesByDraggingItsBorder();

  private:
    // Shared by all the tests, which reuse names such as seven.bin. That works because each test
    // writes its files again before loading them.
    ImageFolder Files;
};

void TestJournalTable::startStateShowsTitlesOneEmptyRowAndLabels() {
    JournalScreen screen;
    screen.Form.show();
    QTableView* grid = Grid(screen.Form);
    QCOMPARE(grid->model()->columnCount(), 4);
    QStringList titles;
    for (int column = 0; column < 4; ++column) {
        titles.append(grid->model()->headerData(column, Qt::Horizontal).toString());
    }
    QCOMPARE(titles, QStringList({"Номер", "Метка времени", "Сигнал", "Тип"}));
    // ShownState gives one string per table row, with the cells joined by "|", followed by the
    // three status texts. Four empty cells therefore read "|||", and the four strings here are one
    // row plus the status line.
    QCOMPARE(ShownState(screen.Form),
             QStringList({"|||", "Событий всего: ", "Дата первого события:", "Дата последенего события:"}));
    QVERIFY(Control<QToolButton>(screen.Form, "AscendingButton")->isChecked());
    QVERIFY(!Control<QToolButton>(screen.Form, "DescendingButton")->isChecked());
    QVERIFY(!Control<QToolButton>(screen.Form, "DateRangeButton")->isChecked());
    QCOMPARE(Control<QDateEdit>(screen.Form, "StartDatePicker")->date(), QDate(2018, 4, 5));
    QCOMPARE(Control<QDateEdit>(screen.Form, "EndDatePicker")->date(), QDate(2018, 4, 5));
    QVERIFY(Control<QDateEdit>(screen.Form, "StartDatePicker")->calendarPopup());
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The buttons exclude each other but are not a strict radio group: clicking the one that is down
// leaves both up. The clicks walk through each of those transitions.
void TestJournalTable::orderButtonsReleaseEachOther() {
    JournalScreen screen;
    screen.Form.show();
    auto* ascending = Control<QToolButton>(screen.Form, "AscendingButton");
    auto* descending = Control<QToolButton>(screen.Form, "DescendingButton");
    auto state = [&] { return std::pair{ascending->isChecked(), descending->isChecked()}; };

    QTest::mouseClick(descending, Qt::LeftButton);
    QCOMPARE(state(), std::pair(false, true));
    QTest::mouseClick(ascending, Qt::LeftButton);
    QCOMPARE(state(), std::pair(true, false));
    QTest::mouseClick(ascending, Qt::LeftButton);
    QCOMPARE(state(), std::pair(false, false));
    // From both up, the first click puts the button down and the second releases it again.
    QTest::mouseClick(descending, Qt::LeftButton);
    QTest::mouseClick(descending, Qt::LeftButton);
    QCOMPARE(state(), std::pair(false, false));
}

void TestJournalTable::orderAndRangeChooseTheRows_data() {
    QTest::addColumn<Order>("order");
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    // The expected number column. A list with one empty string stands for the single blank row
    // shown when no event fits.
    QTest::addColumn<QStringList>("numbers");

    const QDate day(2018, 4, 5);
    const QStringList dayInTimeOrder = {"3", "6", "7", "2"};
    // With ranged false the pickers are not touched, so the dates in this row and the next two
    // only fill the columns.
    QTest::newRow("ascending") << Order::Ascending << false << day << day << SevenInTimeOrder;
    QTest::newRow("descending") << Order::Descending << false << day << day << Reversed(SevenInTimeOrder);
    QTest::newRow("neither shows ascending") << Order::Neither << false << day << day << SevenInTimeOrder;
    // 00:00:00:0000 and 23:59:59:0999 are in, 23:59:59:1000 and the day before are out.
    QTest::newRow("one day ascending") << Order::Ascending << true << day << day << dayInTimeOrder;
    QTest::newRow("one day descending")
        << Order::Descending << true << day << day << Reversed(dayInTimeOrder);
    QTest::newRow("one day neither") << Order::Neither << true << day << day << dayInTimeOrder;
    // From 4 to 6 April, which takes in the whole journal, the first and last event included.
    QTest::newRow("three days") << Order::Ascending << true << day.addDays(-1) << day.addDays(1)
                                << SevenInTimeOrder;
    // A reversed range is not swapped round: it simply matches no event.
    QTest::newRow("start after end") << Order::Ascending << true << day.addDays(1) << day
                                     << QStringList({""});
    QTest::newRow("no event in range")
        << Order::Descending << true << QDate(2019, 1, 1) << QDate(2019, 12, 31) << QStringList({""});
}

void TestJournalTable::orderAndRangeChooseTheRows() {
    QFETCH(Order, order);
    QFETCH(bool, ranged);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QStringList, numbers);

    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    ChooseOrder(screen.Form, order);
    if (ranged) {
        ChooseRange(screen.Form, start, end);
    }
    QCOMPARE(Column(screen.Form, 0), numbers);
    // The check above looks at the number column only. For an empty result the other cells must be
    // blank as well.
    if (numbers == QStringList({""})) {
        QCOMPARE(ShownState(screen.Form).first(), QStringLiteral("|||"));
    }
}

// Every cell of a row belongs to the row's own event, also after switching the order
// and with both order buttons up.
void TestJournalTable::rowsCarryTheirOwnEvent() {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    // The first seven strings are the table rows; the three status texts after them are left out.
    const QStringList ascending = ShownState(screen.Form).mid(0, 7);
    QCOMPARE(ascending.first(), QStringLiteral("5|04.04.2018 23:59:59:0999|Давление|ПУСК"));
    QCOMPARE(ascending.at(1), QStringLiteral("3|05.04.2018 00:00:00:0000|Насос 1|ПУСК"));
    QCOMPARE(ascending.last(), QStringLiteral("1|06.04.2018 12:00:00:0000|Давление|ПУСК"));

    ChooseOrder(screen.Form, Order::Descending);
    QCOMPARE(ShownState(screen.Form).mid(0, 7), Reversed(ascending));
    // A second click on the same button releases it, so both are up and the rows must match the
    // ascending list exactly.
    QTest::mouseClick(Control(screen.Form, "DescendingButton"), Qt::LeftButton);
    QCOMPARE(ShownState(screen.Form).mid(0, 7), ascending);
}

void TestJournalTable::pickerChangeRebuildsInTheCurrentOrder() {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    ChooseOrder(screen.Form, Order::Descending);
    auto* end = Control<QDateEdit>(screen.Form, "EndDatePicker");

    end->setDate(QDate(2018, 4, 1)); // no range: the whole journal still
    QCOMPARE(Column(screen.Form, 0), Reversed(SevenInTimeOrder));
    ChooseRange(screen.Form, QDate(2018, 4, 5), QDate(2018, 4, 5));
    // With the range in use, setting a date is enough to rebuild the table, without another click.
    // The wider range lets in events 1 and 4 of the following day; event 5 of 4 April stays out.
    end->setDate(QDate(2018, 4, 6));
    QCOMPARE(Column(screen.Form, 0), QStringList({"1", "4", "2", "7", "6", "3"}));
    // Clicking the range button again switches the range off, and the descending order remains.
    QTest::mouseClick(Control(screen.Form, "DateRangeButton"), Qt::LeftButton);
    QCOMPARE(Column(screen.Form, 0), Reversed(SevenInTimeOrder));
}

void TestJournalTable::typedDateIsTheDateUsedOrRefused_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("used"); // invalid: refused
    // The picker shows April, which has 30 days. The typed 31 must not be cut or refused before
    // the month has been typed.
    QTest::newRow("day past the shown month's end") << "31.12.2019" << QDate(2019, 12, 31);
    QTest::newRow("digits only") << "31122019" << QDate(2019, 12, 31);
    QTest::newRow("far year") << "31122099" << QDate(2099, 12, 31);
    QTest::newRow("short day and month") << "5.6.2021" << QDate(2021, 6, 5);
    QTest::newRow("leap day") << "29022020" << QDate(2020, 2, 29);
    // Two dates typed in one go: 01.01.2018 is complete after eight digits, and the next eight
    // replace it with 06.04.2018.
    QTest::newRow("typed over by the next date") << "0101201806042018" << QDate(2018, 4, 6);
    // QDate() is invalid, and the test takes that to mean that the input must be refused.
    QTest::newRow("no 31 April") << "31042019" << QDate();
    QTest::newRow("no 29 February") << "29.02.2021" << QDate();
    QTest::newRow("no month 13") << "01132019" << QDate();
}

// Typed into a picker whose range is in use, a date is the date the table takes; a date
// that does not exist is refused where the operator sees it, and changes nothing.
void TestJournalTable::typedDateIsTheDateUsedOrRefused() {
    QFETCH(QString, typed);
    QFETCH(QDate, used);
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    ChooseRange(screen.Form, QDate(2018, 4, 5), QDate(2018, 4, 5));
    auto* picker = Control<TDatePicker>(screen.Form, "StartDatePicker");
    screen.Form.activateWindow();
    // Keyboard focus needs an active window, so the test waits for it before giving the focus to
    // the picker.
    QVERIFY(QTest::qWaitForWindowActive(&screen.Form));
    picker->setFocus();
    const QStringList before = ShownState(screen.Form);

    QTest::keyClicks(picker, typed);
    // Return finishes the entry; the date is taken or refused at this point.
    QTest::keyClick(picker, Qt::Key_Return);

    if (used.isValid()) {
        QCOMPARE(picker->date(), used);
        QVERIFY(!picker->Refusing());
        // Whatever form was typed, the editor shows the date in full afterwards: "5.6.2021"
        // becomes "05.06.2021".
        QCOMPARE(picker->findChild<QLineEdit*>()->text(), used.toString("dd.MM.yyyy"));
        QVERIFY(ShownState(screen.Form) != before || used > QDate(2018, 4, 5));
    } else {
        // On refusal the picker keeps its former date, so the range and the table stay as they
        // were.
        QCOMPARE(picker->date(), QDate(2018, 4, 5));
        QVERIFY(picker->Refusing());
        QVERIFY2(picker->toolTip().contains(QStringLiteral("Нет такой даты")), qPrintable(picker->toolTip()));
        QCOMPARE(ShownState(screen.Form), before);
        // Leaving the picker shows the date in use again.
        Control(screen.Form, "JournalTable")->setFocus();
        QVERIFY(!picker->Refusing());
        QCOMPARE(picker->findChild<QLineEdit*>()->text(), QStringLiteral("05.04.2018"));
    }
}

// Once a journal is shown, the pickers offer its first and last dates; a range in use is
// the operator's and stays when another journal comes.
void TestJournalTable::pickersStartOnTheJournalsFirstAndLastDates() {
    JournalScreen screen;
    screen.Form.show();
    auto* start = Control<QDateEdit>(screen.Form, "StartDatePicker");
    auto* end = Control<QDateEdit>(screen.Form, "EndDatePicker");
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    // The dates come from event 5, the earliest, and event 1, the latest, and not from the first
    // and last event numbers.
    QCOMPARE(start->date(), QDate(2018, 4, 4));
    QCOMPARE(end->date(), QDate(2018, 4, 6));
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 7);

    screen.Load(Files.Write("minutes.bin", MinuteEvents(3).Build()));
    // The three events are minutes apart on one day, so both pickers move to the same date.
    QCOMPARE(start->date(), QDate(2019, 3, 1));
    QCOMPARE(end->date(), QDate(2019, 3, 1));

    ChooseRange(screen.Form, QDate(2018, 4, 5), QDate(2018, 4, 5));
    // Without the range in use, this load would set the pickers to 4 and 6 April again. As it is,
    // they stay on the 5th, and the new journal is filtered by that day at once.
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    QCOMPARE(start->date(), QDate(2018, 4, 5));
    QCOMPARE(end->date(), QDate(2018, 4, 5));
    QCOMPARE(Column(screen.Form, 0), QStringList({"3", "6", "7", "2"}));
}

void TestJournalTable::emptyJournal() {
    JournalScreen screen;
    screen.Form.show();
    // A filled journal is loaded first, so the empty one has to clear rows that are really there.
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    screen.Load(Files.Write("empty.bin", EmptyJournalImage()));
    // Only the three status texts come back: an empty journal leaves the table with no rows at
    // all, unlike the start state with its one blank row.
    QCOMPARE(ShownState(screen.Form),
             QStringList({"Событий всего:  0", "Дата первого события:", "Дата последенего события:"}));
    // Once the range is switched on, the same empty journal is shown as a single blank row, as for
    // any range without events.
    QTest::mouseClick(Control(screen.Form, "DateRangeButton"), Qt::LeftButton);
    QCOMPARE(ShownState(screen.Form).first(), QStringLiteral("|||"));
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 1);
}

void TestJournalTable::statusLineDescribesTheWholeLatestJournal() {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    const QStringList sevenStatus = {"Событий всего:  7", "Дата первого события: 04.04.2018 23:59:59:0999",
                                     "Дата последенего события: 06.04.2018 12:00:00:0000"};
    QCOMPARE(ShownState(screen.Form).mid(7), sevenStatus);

    // Order and range change the table, never the status line.
    ChooseOrder(screen.Form, Order::Descending);
    ChooseRange(screen.Form, QDate(2018, 4, 6), QDate(2018, 4, 6));
    // Only event 1 falls on 6 April, so one table row comes before the status texts. They still
    // describe all seven events.
    QCOMPARE(ShownState(screen.Form).mid(1), sevenStatus);

    screen.Load(Files.Write("twelve.bin", MinuteEvents(12).Build()));
    // Two loads in a row show that the total is replaced and not added up: 15, not 27. The range
    // of 6 April 2018 is still in use and matches none of these events, yet the status line
    // describes them.
    screen.Load(Files.Write("fifteen.bin", MinuteEvents(15).Build()));
    QCOMPARE(screen.Form.StatusPanelText(0), QStringLiteral("Событий всего:  15"));
    QCOMPARE(screen.Form.StatusPanelText(1),
             QStringLiteral("Дата первого события: 01.03.2019 08:00:00:0000"));
    // The events are one minute apart from 08:00, so the fifteenth is at 08:14.
    QCOMPARE(screen.Form.StatusPanelText(2),
             QStringLiteral("Дата последенего события: 01.03.2019 08:14:00:0000"));
}

void TestJournalTable::exportWritesTheTableAsShown() {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    ChooseOrder(screen.Form, Order::Descending);
    ChooseRange(screen.Form, QDate(2018, 4, 5), QDate(2018, 4, 5));
    screen.ExportDialog.Answer = Files.Path("journal.csv");
    QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton);
    // The export has a dialog of its own; the one for saving the image must stay closed.
    QCOMPARE(screen.SaveDialog.Openings, 0);

    const QByteArray csv = ReadWholeFile(Files.Path("journal.csv"));
    // The file opens with the three-byte UTF-8 byte order mark. It is checked here and skipped
    // below with mid(3), or it would become part of the first title.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    // The title line, then the rows in the order and range on the screen. At equal times event 7
    // comes before event 6, since the descending order reverses ties as well. The empty last
    // string shows that the final row also ends with a line break.
    QCOMPARE(lines, QStringList({"Номер;Метка времени;Сигнал;Тип", "2;05.04.2018 23:59:59:0999;Уровень;СТОП",
                                 "7;05.04.2018 10:00:00:0000;Насос 1;СТОП",
                                 "6;05.04.2018 10:00:00:0000;Уровень;ПУСК",
                                 "3;05.04.2018 00:00:00:0000;Насос 1;ПУСК", ""}));
}

void TestJournalTable::exportFailureNamesTheFile() {
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    const QStringList before = ShownState(screen.Form);
    // The folder is never created, so the file cannot be either.
    const QString path = Files.Path("missing-folder/journal.csv");
    screen.ExportDialog.Answer = path;
    BoxCatcher boxes;
    QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton);

    QCOMPARE(boxes.Boxes().size(), size_t(1));
    QCOMPARE(boxes.Boxes().front().Caption, QStringLiteral("Ошибка"));
    // Only the path and the system's reason are looked for, so the wording around them may change
    // without failing the test.
    QVERIFY2(boxes.Boxes().front().Text.contains(path), qPrintable(boxes.Boxes().front().Text));
    QVERIFY2(boxes.Boxes().front().Text.contains(QStringLiteral("No such file or directory")),
             qPrintable(boxes.Boxes().front().Text));
    QCOMPARE(ShownState(screen.Form), before);
}

// Scrolled to the far right and the bottom, the table still shows each row's number and
// the number title at its left edge, level with the row beside it.
void TestJournalTable::numberColumnStaysWhenScrolledSideways() {
    JournalScreen screen;
    screen.Form.show();
    // Forty rows are meant to be more than the window can show, so that there is something to
    // scroll vertically.
    screen.Load(Files.Write("forty.bin", MinuteEvents(40).Build()));
    QTableView* grid = Grid(screen.Form);
    // The scroll bars get their ranges when the window is laid out, so their maximum is read only
    // after it has been exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&screen.Form));
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    // Guards the test itself: if the table fitted without scrolling, the checks below would pass
    // without proving anything.
    QVERIFY(grid->horizontalScrollBar()->value() > 0);
    QVERIFY(grid->verticalScrollBar()->value() > 0);
    QApplication::processEvents();

    // childAt works in the grid's coordinates, while row positions count from the viewport, which
    // starts below the header. This offset turns one into the other.
    const QPoint viewportLeft = grid->viewport()->geometry().topLeft();
    const int rowMiddle = grid->rowHeight(0) / 2;
    // The view that shows what lies at the table's left edge, and the point there in it.
    auto leftView = [&](int y) {
        QWidget* shown = grid->childAt(viewportLeft + QPoint(2, y));
        auto* view = shown ? qobject_cast<QTableView*>(shown->parentWidget()) : nullptr;
        return std::pair{view, view ? shown->mapFrom(grid, viewportLeft + QPoint(2, y)) : QPoint()};
    };

    const auto [view, point] = leftView(rowMiddle);
    QVERIFY(view);
    const QModelIndex leftCell = view->indexAt(point);
    QCOMPARE(leftCell.column(), 0);
    // The cell at the left edge must be in the same row as the grid's own row at that height, or
    // the numbers would stand beside the wrong events after scrolling.
    QCOMPARE(leftCell.row(), grid->rowAt(rowMiddle));
    // MinuteEvents numbers its events in time order, so in the ascending table row 0 holds number
    // 1 and row 39 number 40.
    QCOMPARE(leftCell.data().toString(), QString::number(leftCell.row() + 1));
    QCOMPARE(view->columnWidth(0), grid->columnWidth(0));

    const QPoint titleLeft = grid->horizontalHeader()->geometry().topLeft() + QPoint(2, 2);
    QWidget* title = grid->childAt(titleLeft);
    auto* header = title ? qobject_cast<QHeaderView*>(title->parentWidget()) : nullptr;
    QVERIFY(header);
    // The header is asked which section lies under the point, and the title is then read from that
    // header's own model, so the check doesn't depend on which widget draws it.
    const int titleSection = header->logicalIndexAt(title->mapFrom(grid, titleLeft));
    QCOMPARE(header->model()->headerData(titleSection, Qt::Horizontal).toString(), QStringLiteral("Номер"));
}

void TestJournalTable::numberColumnResizesByDraggingItsBorder() {
    JournalScreen screen;
    screen.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.Form));
    QTableView* grid = Grid(screen.Form);
    const int width = grid->columnWidth(0);
    const int timeWidth = grid->columnWidth(1);
    // The last pixel inside the number column, where a header takes hold of a section's border.
    // With a column 80 pixels wide this is x = 79.
    const QPoint border = grid->horizontalHeader()->geometry().topLeft() + QPoint(width - 1, 5);
    // The mouse events must go to the widget that really lies on top at that point, so it is
    // looked up and the position is mapped into it.
    QWidget* title = grid->childAt(border);
    QVERIFY(title);
    const QPoint start = title->mapFrom(grid, border);

    QTest::mousePress(title, Qt::LeftButton, {}, start);
    QTest::mouseMove(title, start + QPoint(30, 0));
    QTest::mouseRelease(title, Qt::LeftButton, {}, start + QPoint(30, 0));
    QCOMPARE(grid->columnWidth(0), width + 30);
    // The neighbouring column is moved along and not squeezed: the time column keeps its width.
    QCOMPARE(grid->columnWidth(1), timeWidth);
}

QTEST_MAIN(TestJournalTable)
#include "test_journal_table.moc"
