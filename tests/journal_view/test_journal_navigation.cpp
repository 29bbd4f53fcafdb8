// The journal screen's design on the screen it runs on, its way back, the action bar with
// its keys and gestures, and what a second visit shows.

#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

#include "journal_fixture.h"
#include "screen_common/scaling.h"

namespace {

// Checks the journal window's layout against design coordinates, and how its action bar answers
// resizing, keys, swipes and leaving. The helpers turn design pixels into expected ones and send
// synthetic touch points; the test methods build their own window, so no method relies on what
// another left behind. Most expectations read widgets by object name after an action. The bar's
// visibility is a toggle, so the order of key presses and swipes inside a test matters: each step
// starts from the state the previous one left.
constexpr int ActionBarHeight = 75;

// The divisor is in thousandths, so 1000 leaves a length unchanged and a larger one shrinks it:
// with 1406, a design width of 321 gives 228.3 and so 228. Multiplying by 1000.0 keeps the
// division in floating point, so that only the final result is rounded.
int Scaled(int design, int divisor) {
    return qRound(design * 1000.0 / divisor);
}

// Scaling moves a control's edges, so neighbours stay adjacent after rounding.
QRect ScaledRect(int left, int top, int width, int height, int divisor) {
    const int x = Scaled(left, divisor);
    const int y = Scaled(top, divisor);
    // Width and height are differences of rounded edges, not rounded lengths. With divisor 1406,
    // left 36 and width 53 give edges 26 and 63, hence a width of 37, where rounding 53 on its own
    // would give 38.
    return QRect(x, y, Scaled(left + width, divisor) - x, Scaled(top + height, divisor) - y);
}

QWidget* ActionBar(TJournalScreen& form) {
    return Control(form, "AppBar");
}

// A three-finger swipe over the empty strip right of the table, `offset` from the start.
void Swipe(TJournalScreen& form, QPointingDevice* touch, QPoint offset) {
    const QList<QPoint> starts = {{1900, 600}, {1920, 600}, {1940, 600}};
    QTest::QTouchEventWidgetSequence press = QTest::touchEvent(&form, touch);
    for (int id = 0; id < starts.size(); ++id) {
        press.press(id, starts[id], &form);
    }
    // The press has to be delivered here: the sequence object lives to the end of the function,
    // and left to its destructor the press would arrive after the moves and the release.
    press.commit();
    // Two moves, half way and then the full offset: for {0, -200} the fingers go from y 600 to 500
    // and then 400. The ids match those of the press, which is what ties each move to its finger.
    for (int step = 1; step <= 2; ++step) {
        QTest::QTouchEventWidgetSequence move = QTest::touchEvent(&form, touch);
        for (int id = 0; id < starts.size(); ++id) {
            move.move(id, starts[id] + offset * step / 2, &form);
        }
        move.commit();
    }
    QTest::QTouchEventWidgetSequence release = QTest::touchEvent(&form, touch);
    for (int id = 0; id < starts.size(); ++id) {
        release.release(id, starts[id] + offset, &form);
    }
    release.commit();
}

} // namespace

class TestJournalNavigation : public QObject {
    Q_OBJECT

  private slots:
    void formCreateLaysOutTheDesign();
    void actionBarFollowsEveryResize_data();
    void actionBarFollowsEveryResize();
    void escapeTogglesOtherKeysHideAndStillReachTheFocus_data();
    void escapeTogglesOtherKeysHideAndStillReachTheFocus();
    void upwardSwipeTogglesOtherSwipesHide();
    void leavingAndReopeningShowsTheSameTable_data();
    void leavingAndReopeningShowsTheSameTable();

  private:
    ImageFolder Files;
};

// Runs at 1920 x 1200 (nothing changes) and at 1366 x 768 (everything shrinks by the
// width factor, the window's own height by the height factor).
void TestJournalNavigation::formCreateLaysOutTheDesign() {
    const QSize screenSize = QGuiApplication::primaryScreen()->geometry().size();
    const sScaleResult scale = ComputeScreenScaling(screenSize.width(), screenSize.height(), 2000, 1000);
    if (screenSize == QSize(1920, 1200)) {
        QCOMPARE(scale.Divisor, 1000);
    } else if (screenSize == QSize(1366, 768)) {
        // The width is 2000 * 1366 / 1920, cut to 1422; the height is 1000 * 768 / 1200 = 640. On
        // other screen sizes neither branch runs, and the checks below rest on the computed scale
        // alone.
        QCOMPARE(QSize(scale.Width, scale.Height), QSize(1422, 640));
    }
    const int d = scale.Divisor;
    // Neither a model nor a show() precedes the checks, so the constructor alone must have applied
    // the whole layout.
    TJournalScreen form;
    QCOMPARE(form.size(), QSize(scale.Width, scale.Height));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);

    auto* grid = Grid(form);
    QCOMPARE(grid->geometry(), ScaledRect(391, 16, 1441, 876, d));
    const QList<int> widths = {grid->columnWidth(0), grid->columnWidth(1), grid->columnWidth(2),
                               grid->columnWidth(3)};
    QCOMPARE(widths, QList<int>({Scaled(64, d), Scaled(367, d), Scaled(885, d), Scaled(216, d)}));
    QCOMPARE(grid->font().pixelSize(), Scaled(22, d));
    QCOMPARE(Control(form, "TitleLabel")->font().pixelSize(), Scaled(56, d));
    // QFont::family() returns the family asked for, not the one substituted, so this holds on a
    // machine without that font.
    QCOMPARE(Control(form, "TitleLabel")->font().family(), QStringLiteral("Segoe UI Light"));
    QCOMPARE(Control(form, "ActionsBox")->font().pixelSize(), Scaled(30, d));
    QCOMPARE(Control(form, "AscendingButton")->font().pixelSize(), Scaled(30, d));
    QCOMPARE(Control(form, "BackPicture")->geometry(), ScaledRect(36, 14, 53, 47, d));
    // The back picture shrinks with its place, so that none of it is cut off.
    QCOMPARE(Control<QLabel>(form, "BackPicture")->pixmap().size(), QSize(Scaled(40, d), Scaled(40, d)));

    const QStringList buttons = {"FetchButton",     "ContinueButton",   "WatchButton",
                                 "SaveButton",      "OpenFileButton",   "ExportCsvButton",
                                 "AscendingButton", "DescendingButton", "DateRangeButton"};
    // Paired by index with the names above, so the two lists must keep the same order and length.
    // Tops step by 55 for buttons 49 high, leaving gaps of 6; the jump from 331 to 490 separates
    // the last three buttons.
    const QList<int> designTops = {56, 111, 166, 221, 276, 331, 490, 545, 600};
    for (int i = 0; i < buttons.size(); ++i) {
        QCOMPARE(Control(form, qPrintable(buttons[i]))->geometry(),
                 ScaledRect(14, designTops[i], 321, 49, d));
    }
    QCOMPARE(Control<QPushButton>(form, "ExportCsvButton")->text(), QStringLiteral("Экспорт в CSV"));

    auto* status = Control<QStatusBar>(form, "StatusLine");
    QCOMPARE(status->geometry(), QRect(0, form.height() - Scaled(28, d), form.width(), Scaled(28, d)));
    // The bar's height stays 75 whatever the divisor, unlike the status line's 28. Both are
    // anchored to the bottom edge, so the visible bar covers the status line.
    QCOMPARE(ActionBar(form)->geometry(),
             QRect(0, form.height() - ActionBarHeight, form.width(), ActionBarHeight));
    // Coordinates are relative to the bar, hence top 0: the button fills the bar's height at its
    // right end.
    QCOMPARE(Control(form, "CloseButton")->geometry(), QRect(form.width() - 60, 0, 60, ActionBarHeight));
}

void TestJournalNavigation::actionBarFollowsEveryResize_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("design") << QSize(2000, 1000);
    QTest::newRow("smaller") << QSize(1422, 640);
    QTest::newRow("taller") << QSize(1200, 1900);
}

void TestJournalNavigation::actionBarFollowsEveryResize() {
    QFETCH(QSize, size);
    JournalScreen screen;
    screen.Form.show();
    // The bar starts hidden; this Escape shows it, so that the resize meets a visible bar. At 1200
    // x 1900 its top must then move to 1825.
    QTest::keyClick(Control(screen.Form, "JournalTable"), Qt::Key_Escape);
    screen.Form.resize(size);
    QCOMPARE(screen.Form.size(), size);
    QCOMPARE(ActionBar(screen.Form)->geometry(),
             QRect(0, size.height() - ActionBarHeight, size.width(), ActionBarHeight));
    QVERIFY(ActionBar(screen.Form)->isVisible());
}

void TestJournalNavigation::escapeTogglesOtherKeysHideAndStillReachTheFocus_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    // Three readings of the control: after the Escapes, after the first key and after the second.
    // Up moves the picker's date forward by a day, while Down moves the table to the next row.
    QTest::addColumn<QStringList>("states");
    QTest::newRow("table") << "JournalTable" << int(Qt::Key_Down) << QStringList({"0", "1", "2"});
    // The picker starts on the journal's first date.
    QTest::newRow("date picker") << "StartDatePicker" << int(Qt::Key_Up)
                                 << QStringList({"04.04.2018", "05.04.2018", "06.04.2018"});
}

void TestJournalNavigation::escapeTogglesOtherKeysHideAndStillReachTheFocus() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QStringList, states);
    JournalScreen screen;
    screen.Form.show();
    screen.Load(Files.Write("seven.bin", SevenEventImage()));
    QTableView* grid = Grid(screen.Form);
    grid->setCurrentIndex(grid->model()->index(0, 0));
    auto* picker = Control<QDateEdit>(screen.Form, "StartDatePicker");
    Control(screen.Form, qPrintable(control))->setFocus();
    // Keys go to the widget the form itself reports as focused, which need not be the named
    // control if that one passes its focus on.
    QWidget* focused = screen.Form.focusWidget();
    QVERIFY(focused);
    auto state = [&] {
        return control == "JournalTable" ? QString::number(grid->currentIndex().row())
                                        : picker->date().toString("dd.MM.yyyy");
    };
    QVERIFY(!ActionBar(screen.Form)->isVisible());

    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(ActionBar(screen.Form)->isVisible());
    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(!ActionBar(screen.Form)->isVisible());
    // An odd number of Escapes leaves the bar visible, so the next key has something to hide. The
    // control must still be in its first state, as Escape may not act on it.
    QTest::keyClick(focused, Qt::Key_Escape);
    QVERIFY(ActionBar(screen.Form)->isVisible());
    QCOMPARE(state(), states[0]);

    QTest::keyClick(focused, Qt::Key(key));
    QVERIFY(!ActionBar(screen.Form)->isVisible());
    QCOMPARE(state(), states[1]);
    // With the bar already hidden, a second key must leave it hidden rather than toggle it, and
    // still move the control one step further.
    QTest::keyClick(focused, Qt::Key(key));
    QVERIFY(!ActionBar(screen.Form)->isVisible());
    QCOMPARE(state(), states[2]);
}

// Through Qt's gesture recognition from real touch points.
void TestJournalNavigation::upwardSwipeTogglesOtherSwipesHide() {
    JournalScreen screen;
    screen.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen.Form));
    // The test owns the device it registers.
    const std::unique_ptr<QPointingDevice> touchDevice(QTest::createTouchDevice());
    QPointingDevice* touch = touchDevice.get();

    Swipe(screen.Form, touch, {0, -200});
    QVERIFY(ActionBar(screen.Form)->isVisible());
    Swipe(screen.Form, touch, {0, -200});
    QVERIFY(!ActionBar(screen.Form)->isVisible());
    Swipe(screen.Form, touch, {0, -200});
    QVERIFY(ActionBar(screen.Form)->isVisible());
    Swipe(screen.Form, touch, {0, 200});
    QVERIFY(!ActionBar(screen.Form)->isVisible());
    // The downward swipe left the bar hidden, so it is shown again; otherwise the sideways swipe
    // would pass without hiding anything.
    screen.Form.ShowActionBar(1);
    Swipe(screen.Form, touch, {-200, 0});
    QVERIFY(!ActionBar(screen.Form)->isVisible());
}

void TestJournalNavigation::leavingAndReopeningShowsTheSameTable_data() {
    QTest::addColumn<QString>("wayBack");
    QTest::newRow("back image") << "BackPicture";
    QTest::newRow("close image of the action bar") << "CloseButton";
}

void TestJournalNavigation::leavingAndReopeningShowsTheSameTable() {
    QFETCH(QString, wayBack);
    QWidget owner;
    owner.show();
    TUdz model;
    TErrorBox errors;
    model.SetReporter(&errors);
    ScriptedDialog open;
    // Declared after its parent, the form is destroyed first and detaches itself; in the reverse
    // order the owner would delete a child that lives on the stack.
    TJournalScreen form(&owner);
    form.SetOpenDialog(open.Get());
    form.SetModel(&model);
    form.show();

    open.Answer = Files.Write("seven.bin", SevenEventImage());
    form.OpenFileClicked();
    // Descending order and the date range are switched on so that the reopened window has a chosen
    // view to preserve, which the two checks at the end confirm.
    QTest::mouseClick(Control(form, "DescendingButton"), Qt::LeftButton);
    QTest::mouseClick(Control(form, "DateRangeButton"), Qt::LeftButton);
    // Plants a wrong title in the table's model, so that finding "Номер" later proves that
    // reopening writes the titles again.
    Grid(form)->model()->setHeaderData(0, Qt::Horizontal, QStringLiteral("stale title"));
    const QStringList shown = ShownState(form);
    // The close image sits in the bar, so the bar must be up to click it. It also makes the later
    // check meaningful: a bar left visible has to be hidden on return.
    form.ShowActionBar(1);
    QVERIFY(ActionBar(form)->isVisible());

    QTest::mouseClick(Control(form, qPrintable(wayBack)), Qt::LeftButton);
    QVERIFY(form.isHidden());
    // Activation reaches the owner through the window system some time after the form hides, so
    // the check retries instead of comparing once.
    QTRY_COMPARE(QApplication::activeWindow(), &owner);

    // The second visit sets the same model again without loading a file, so the rows must come
    // from the image the model still holds.
    form.SetModel(&model);
    form.showMaximized();
    QCOMPARE(ShownState(form), shown);
    QCOMPARE(Grid(form)->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Номер"));
    QVERIFY(!ActionBar(form)->isVisible());
    QVERIFY(Control<QToolButton>(form, "DescendingButton")->isChecked());
    QVERIFY(Control<QToolButton>(form, "DateRangeButton")->isChecked());
}

QTEST_MAIN(TestJournalNavigation)
#include "test_journal_navigation.moc"
