// Every screen at the sizes the tool is used at (1920 x 1200, 1366 x 768, 1280 x 1024; the
// test runs once per size): no two controls overlap, the connection panel is shown whole
// in a maximised window under a window manager's title bar, the tables show every title
// whole without scrolling sideways, and the journal screen uses the screen's height.
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "image_builder.h"
#include "model/image_read.h"
#include "model/udz.h"
#include "screen_common/progress_window.h"
#include "screen_common/scaling.h"

#include "config_view/config_screen.h"
#include "journal_view/journal_screen.h"
#include "shell/main_screen.h"
#include "shell/program.h"

namespace {

// Room a window manager takes from a maximised window: a title bar and a frame.
constexpr int WindowManagerFrame = 40;

// A caption strip lies over the lower part of its tile's picture by design.
bool OverlapsByDesign(const QWidget* a, const QWidget* b) {
    static const QList<QPair<QString, QString>> strips = {{"EventJournalPicture", "EventJournalCaption"},
                                                          {"FaultJournalPicture", "FaultJournalCaption"},
                                                          {"OverviewPicture", "OverviewCaption"},
                                                          {"ConfigurationPicture", "ConfigurationCaption"}};
    for (const auto& [picture, strip] : strips) {
        if ((a->objectName() == picture && b->objectName() == strip) ||
            (a->objectName() == strip && b->objectName() == picture)) {
            return true;
        }
    }
    return false;
}

// Controls that lay out their own inner parts, or are laid out by a layout.
bool LaysOutItsOwnParts(const QWidget* widget) {
    return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || widget->layout() != nullptr;
}

// The controls placed in `parent`: a scroll box's are those of its content.
QList<QWidget*> PlacedChildren(QWidget* parent) {
    if (auto* scrollBox = qobject_cast<QScrollArea*>(parent)) {
        return scrollBox->widget() ? QList<QWidget*>{scrollBox->widget()} : QList<QWidget*>{};
    }
    if (LaysOutItsOwnParts(parent)) {
        return {};
    }
    return parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

QString Describe(const QWidget* widget) {
    QString text;
    QDebug(&text) << widget->objectName() << widget->geometry();
    return text;
}

// Pairs of visible sibling controls that overlap, anywhere in `window`.
QStringList Overlaps(QWidget* window) {
    QStringList found;
    QList<QWidget*> parents = {window};
    while (!parents.isEmpty()) {
        QWidget* parent = parents.takeFirst();
        QList<QWidget*> children;
        for (QWidget* child : PlacedChildren(parent)) {
            if (!child->isWindow() && child->isVisibleTo(window) && !child->objectName().startsWith("qt_")) {
                children.append(child);
            }
        }
        for (qsizetype i = 0; i < children.size(); ++i) {
            for (qsizetype j = i + 1; j < children.size(); ++j) {
                if (children[i]->geometry().intersects(children[j]->geometry()) &&
                    !OverlapsByDesign(children[i], children[j])) {
                    found.append(Describe(children[i]) + " / " + Describe(children[j]));
                }
            }
        }
        parents.append(children);
    }
    return found;
}

// As a maximised frameless window fills the screen; the tables fit their columns from the
// event loop, after their rows and their size.
void ShowFilling(QWidget* window) {
    window->showMaximized();
    window->setGeometry(window->screen()->geometry());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
}

// The width a title is painted whole in: its longest line between the header's margins,
// and the sort indicator (half the header's height and its margins) on the sorted column.
int TitleNeeds(const QTableView* table, int column) {
    const QHeaderView* header = table->horizontalHeader();
    int widest = 0;
    for (const QString& line : table->model()->headerData(column, Qt::Horizontal).toString().split(u'\n')) {
        widest = std::max(widest, header->fontMetrics().horizontalAdvance(line));
    }
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const bool sorted = header->isSortIndicatorShown() && header->sortIndicatorSection() == column;
    return widest + 2 * margin + (sorted ? header->height() / 2 + 2 * margin : 0);
}

// Columns whose title is cut, and a table that has to scroll sideways.
QStringList CutColumns(const QTableView* table) {
    QStringList found;
    const QHeaderView* header = table->horizontalHeader();
    int total = 0;
    for (int column = 0; column < header->count(); ++column) {
        total += header->sectionSize(column);
        if (header->sectionSize(column) < TitleNeeds(table, column)) {
            found.append(
                QStringLiteral("%1: the title \"%2\" needs %3, has %4")
                    .arg(table->objectName(),
                         table->model()->headerData(column, Qt::Horizontal).toString().replace(u'\n', u' '))
                    .arg(TitleNeeds(table, column))
                    .arg(header->sectionSize(column)));
        }
    }
    if (total > table->viewport()->width()) {
        found.append(QStringLiteral("%1: columns %2 wide in %3")
                         .arg(table->objectName())
                         .arg(total)
                         .arg(table->viewport()->width()));
    }
    return found;
}

// How far below `control` the window's status line begins.
int GapAboveStatusLine(QWidget* window, const QWidget* control) {
    const int bottom = control->mapTo(window, QPoint(0, control->height())).y();
    return window->findChild<QStatusBar*>()->y() - bottom;
}

// The sample image's journal and configuration: seven signals, 1520 events, every block.
void LoadSample(TUdz& model) {
    const std::vector<uint8_t> image = MakeSampleImage();
    model.HoldImage(image, ImageOrigin::File);
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void noControlsOverlap_data();
    void noControlsOverlap();
    void connectionPanelIsShownWhole();
    void journalTableShowsItsTitlesAndUsesTheHeight();
    void analysisShowsEverySignalAndUsesTheHeight();
    void configurationListsFitAndUseTheScreen();

  private:
    sShellWindows Windows;
};

void LayoutTest::initTestCase() {
    Windows = CreateShellWindows();
}

void LayoutTest::noControlsOverlap_data() {
    QTest::addColumn<QWidget*>("window");
    QTest::newRow("main") << static_cast<QWidget*>(Windows.Main);
    QTest::newRow("journal") << static_cast<QWidget*>(Windows.Journal);
    QTest::newRow("configuration") << static_cast<QWidget*>(Windows.Config);
    QTest::newRow("progress") << static_cast<QWidget*>(Windows.Progress);
}

void LayoutTest::noControlsOverlap() {
    QFETCH(QWidget*, window);
    if (window == Windows.Progress) {
        // Everything it can show at once: the retries, and "Остановить" beside "Отменить".
        Windows.Progress->Show(u"Загрузка образа памяти");
        Windows.Progress->SetPercent(50);
        Windows.Progress->SetRetries(12);
        Windows.Progress->OfferStop(JournalInText);
    } else {
        window->showMaximized();
        window->setGeometry(window->screen()->geometry());
    }
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    const QStringList overlaps = Overlaps(window);
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u'\n')));
    if (window == Windows.Progress) {
        Windows.Progress->Close();
    } else {
        window->hide();
    }
}

void LayoutTest::connectionPanelIsShownWhole() {
    QWidget* grid = Windows.Main;
    const QRect screen = grid->screen()->geometry();
    grid->setGeometry(screen.adjusted(0, WindowManagerFrame, 0, 0));
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid));
    QCoreApplication::processEvents();
    auto* panel = grid->findChild<QWidget*>("ConnectionGroup");
    auto* scrollBox = grid->findChild<QScrollArea*>("ScrollBox");
    const QRect visible = scrollBox->viewport()->rect();
    for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisibleTo(grid)) {
            continue;
        }
        const QRect inViewport(control->mapTo(scrollBox->viewport(), QPoint(0, 0)), control->size());
        QVERIFY2(visible.contains(inViewport), qPrintable(Describe(control)));
        QVERIFY2(panel->rect().contains(control->geometry()), qPrintable(Describe(control)));
    }
}

// Room the content keeps below it: the design's margin, and a few pixels of rounding.
int ContentFoot(QWidget* window) {
    return ScaledLength(16, ScreenDivisor(window)) + 4;
}

void LayoutTest::journalTableShowsItsTitlesAndUsesTheHeight() {
    LoadSample(*Windows.Model);
    QWidget* journal = Windows.Journal;
    Windows.Main->EventJournalClicked(); // hands the model over
    ShowFilling(journal);
    auto* table = journal->findChild<QTableView*>("JournalTable");
    QVERIFY(table->model()->rowCount() > 1000);
    const QStringList cut = CutColumns(table);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    QVERIFY2(GapAboveStatusLine(journal, table) <= ContentFoot(journal),
             qPrintable(QString::number(GapAboveStatusLine(journal, table))));
    QVERIFY(GapAboveStatusLine(journal, journal->findChild<QGroupBox*>("ActionsBox")) <=
            ContentFoot(journal));
    journal->hide();
}

void LayoutTest::analysisShowsEverySignalAndUsesTheHeight() {
    LoadSample(*Windows.Model);
    QWidget* journal = Windows.Journal;
    Windows.Main->EventJournalClicked(); // hands the model over
    ShowFilling(journal);
    auto* analysis = journal->findChild<QToolButton*>("AnalysisButton");
    analysis->click();
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
    }
    auto* table = journal->findChild<QTableView*>("SignalTable");
    QVERIFY(table->isVisible());
    QVERIFY(table->model()->rowCount() >= 5);
    const QStringList cut = CutColumns(table);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    QVERIFY2(table->viewport()->height() >= table->verticalHeader()->length(),
             qPrintable(QStringLiteral("%1 rows need %2, shown %3")
                            .arg(table->model()->rowCount())
                            .arg(table->verticalHeader()->length())
                            .arg(table->viewport()->height())));
    const QWidget* timeline = journal->findChild<QWidget*>("Timeline");
    QVERIFY2(GapAboveStatusLine(journal, timeline) <= ContentFoot(journal),
             qPrintable(QString::number(GapAboveStatusLine(journal, timeline))));
    analysis->click();
    journal->hide();
}

// A click into a block's description must not scroll the list sideways under its
// addresses, also when so many blocks fill it that its vertical scroll bar takes room; the
// actions and the lists reach the window's foot (the design's margins and a page frame
// apart), the block's lists its right side.
void LayoutTest::configurationListsFitAndUseTheScreen() {
    ImageBuilder builder;
    for (int address = 1; address <= LastBlockAddress; ++address) {
        builder.AddBlock({static_cast<uint8_t>(address),
                          1,
                          "Модуль дискретных входов МДВ-" + std::to_string(address),
                          {"Вход"},
                          {}});
    }
    Windows.Model->HoldImage(builder.Build(), ImageOrigin::File);
    QWidget* configuration = Windows.Config;
    Windows.Main->ConfigurationClicked(); // hands the model over
    ShowFilling(configuration);
    auto* blocks = configuration->findChild<QTableView*>("BlockTable");
    QVERIFY(blocks->verticalScrollBar()->isVisible());
    const QModelIndex description = blocks->model()->index(0, 1);
    QTest::mouseClick(blocks->viewport(), Qt::LeftButton, {}, blocks->visualRect(description).center());
    QCoreApplication::processEvents();
    QCOMPARE(blocks->horizontalScrollBar()->value(), 0);
    for (const char* name : {"BlockTable", "InputSignalTable", "OutputSignalTable", "LogicCommandTable"}) {
        const QStringList cut = CutColumns(configuration->findChild<QTableView*>(name));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }
    const int divisor = ScreenDivisor(configuration);
    const auto gapBelow = [&](const char* name) {
        const auto* control = configuration->findChild<QWidget*>(name);
        return configuration->height() - control->mapTo(configuration, QPoint(0, control->height())).y();
    };
    const auto gapRight = [&](const char* name) {
        const auto* control = configuration->findChild<QWidget*>(name);
        return configuration->width() - control->mapTo(configuration, QPoint(control->width(), 0)).x();
    };
    const int frame = 8;
    QVERIFY2(gapBelow("ActionsBox") <= ScaledLength(51, divisor) + 4,
             qPrintable(QString::number(gapBelow("ActionsBox"))));
    for (const char* name : {"BlockTable", "LogicCommandTable"}) {
        QVERIFY2(gapBelow(name) <= ScaledLength(46 + 10, divisor) + frame,
                 qPrintable(QString::number(gapBelow(name))));
    }
    for (const char* name : {"InputSignalTable", "OutputSignalTable", "LogicCommandTable"}) {
        QVERIFY2(gapRight(name) <= ScaledLength(3 + 10, divisor) + frame,
                 qPrintable(QString::number(gapRight(name))));
    }
    configuration->hide();
}

QTEST_MAIN(LayoutTest)
#include "test_layout.moc"
