// Every screen at the sizes the tool is used at (1920 x 1200, 1366 x 768, 1280 x 1024; the
// test runs once per size): no two controls overlap, and the connection panel is shown
// whole in a maximised window under a window manager's title bar.
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QScrollArea>
#include <QtTest>

#include "config_view/cfgItem.h"
#include "journal_view/itemDetail.h"
#include "shell/groupedItems.h"
#include "shell/process_indicator.h"

namespace {

// Room a window manager takes from a maximised window: a title bar and a frame.
constexpr int WindowManagerFrame = 40;

// A caption strip lies over the lower part of its tile's picture by design.
bool OverlapsByDesign(const QWidget* a, const QWidget* b) {
    static const QList<QPair<QString, QString>> strips = {
        {"Image4", "Panel2"}, {"Image5", "Panel3"}, {"Image1", "Panel6"}, {"Image2", "Panel9"}};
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

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void noControlsOverlap_data();
    void noControlsOverlap();
    void connectionPanelIsShownWhole();

  private:
    sShellWindows Windows;
};

void LayoutTest::initTestCase() {
    Windows = CreateShellWindows();
}

void LayoutTest::noControlsOverlap_data() {
    QTest::addColumn<QWidget*>("window");
    QTest::newRow("main") << static_cast<QWidget*>(Windows.Grid);
    QTest::newRow("journal") << static_cast<QWidget*>(Windows.Detail);
    QTest::newRow("configuration") << static_cast<QWidget*>(Windows.Config);
    QTest::newRow("progress") << static_cast<QWidget*>(Windows.Progress);
}

void LayoutTest::noControlsOverlap() {
    QFETCH(QWidget*, window);
    if (window == Windows.Progress) {
        Windows.Progress->Show(u"Загрузка данных из памяти");
        Windows.Progress->SetPercent(50);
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
    QWidget* grid = Windows.Grid;
    const QRect screen = grid->screen()->geometry();
    grid->setGeometry(screen.adjusted(0, WindowManagerFrame, 0, 0));
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid));
    QCoreApplication::processEvents();
    auto* panel = grid->findChild<QWidget*>("GroupPanel1");
    auto* scrollBox = grid->findChild<QScrollArea*>("ScrollBox2");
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

QTEST_MAIN(LayoutTest)
#include "test_layout.moc"
