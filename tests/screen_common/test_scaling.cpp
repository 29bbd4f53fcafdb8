// The screen-fitting rule and its application to a window's children.
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>
#include <QtTest>

#include "screen_common/scaling.h"

// Checks the calculation alone first, row by row from a table of screen sizes, then its effect on
// a real widget tree laid out at 2000 x 1000 and scaled in place. Qt Test runs the private slots
// and pairs the table with its test by the _data suffix. The widget test reads the actual primary
// screen, so its expected numbers hold for one size only.
class ScalingTest : public QObject {
    Q_OBJECT

  private slots:
    void ruleFollowsSinglePrecisionAndTruncation_data();
    void ruleFollowsSinglePrecisionAndTruncation();
    void childrenScaleByTheWidthFactor();
};

void ScalingTest::ruleFollowsSinglePrecisionAndTruncation_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<int>("divisor");

    const QSize journal(2000, 1000);
    QTest::newRow("reference") << QSize(1920, 1200) << journal << QSize(2000, 1000) << 1000;
    QTest::newRow("1920x1080 loses a pixel") << QSize(1920, 1080) << journal << QSize(2000, 899) << 1000;
    // All three results are truncated: 2000 * 1366 / 1920 = 1422.9, 1000 * 768 / 1200 = 640, 1000
    // * 1920 / 1366 = 1405.6.
    QTest::newRow("1366x768") << QSize(1366, 768) << journal << QSize(1422, 640) << 1405;
    QTest::newRow("1280x800") << QSize(1280, 800) << journal << QSize(1333, 666) << 1500;
    QTest::newRow("1600x900") << QSize(1600, 900) << journal << QSize(1666, 749) << 1200;
    QTest::newRow("2560x1600") << QSize(2560, 1600) << journal << QSize(2666, 1333) << 750;
    // Exact arithmetic gives 1000 * 1920 / 3000 = 640; the float falls just short and truncates to
    // 639.
    QTest::newRow("3000x2000 divisor 639") << QSize(3000, 2000) << journal << QSize(3125, 1666) << 639;
    QTest::newRow("3840x2160") << QSize(3840, 2160) << journal << QSize(4000, 1799) << 500;
    QTest::newRow("2400 wide gives 2499") << QSize(2400, 1200) << journal << QSize(2499, 1000) << 800;
}

void ScalingTest::ruleFollowsSinglePrecisionAndTruncation() {
    QFETCH(QSize, screen);
    QFETCH(QSize, window);
    QFETCH(QSize, expected);
    QFETCH(int, divisor);
    const sScaleResult result =
        ComputeScreenScaling(screen.width(), screen.height(), window.width(), window.height());
    QCOMPARE(QSize(result.Width, result.Height), expected);
    QCOMPARE(result.Divisor, divisor);
}

// Runs on a 1366 x 768 screen: D = 1405.
void ScalingTest::childrenScaleByTheWidthFactor() {
    QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.resize(2000, 1000);
    auto* panel = new QWidget(&window);
    panel->setGeometry(100, 200, 600, 400);
    auto* caption = new QLabel("Журналы", panel);
    caption->setGeometry(10, 20, 300, 40);
    QFont big = caption->font();
    big.setPixelSize(27);
    caption->setFont(big);
    auto* plain = new QLabel("Label", panel);
    plain->setGeometry(10, 80, 100, 25);
    auto* edit = new QLineEdit(panel);
    edit->setGeometry(10, 120, 200, 33);
    auto* spin = new QSpinBox(panel);
    spin->setGeometry(220, 120, 88, 33);
    // A fixed-height control with a font of its own: its height follows the font.
    auto* address = new QSpinBox(panel);
    address->setGeometry(220, 160, 88, 33);
    QFont addressFont = address->font();
    addressFont.setPixelSize(19);
    address->setFont(addressFont);
    // Two tiles of a column, the second starting where the first ends.
    auto* upperTile = new QWidget(panel);
    upperTile->setGeometry(5, 5, 250, 250);
    auto* lowerTile = new QWidget(panel);
    lowerTile->setGeometry(5, 255, 250, 250);
    const QFont inherited = plain->font();

    ApplyScreenScaling(&window);

    QCOMPARE(window.size(), QSize(1422, 640));
    // Children shrink by 1000 / 1405 on both axes, though the window's height followed the
    // screen's height: the bottom edge 600 becomes 427, and 427 - 142 = 285.
    QCOMPARE(panel->geometry(), QRect(71, 142, 427, 285));
    QCOMPARE(caption->geometry(), QRect(7, 14, 214, 29));
    QCOMPARE(caption->font().pixelSize(), 19);
    QCOMPARE(plain->font(), inherited);
    QCOMPARE(edit->geometry(), QRect(7, 85, 142, 33));
    // Edges are rounded, not sizes: 220 gives 157 and 308 gives 219, so the width is 62, where 88
    // alone would give 63.
    QCOMPARE(spin->geometry(), QRect(157, 85, 62, 33));
    QCOMPARE(address->font().pixelSize(), 14);
    QCOMPARE(address->geometry().topLeft(), QPoint(157, 114));
    // The font's 19 pixels became 14, which takes the height to 24 unless the style's minimum is
    // larger.
    QCOMPARE(address->height(), std::max(24, address->minimumSizeHint().height())); // 33 * 14 / 19
    QVERIFY(address->height() < 33);
    QCOMPARE(upperTile->geometry(), QRect(4, 4, 177, 177));
    // The shared edge 255 rounds to 181 for both tiles; rounding the height 250 alone would give
    // 178 and a one-pixel overlap.
    QCOMPARE(lowerTile->geometry().top(), upperTile->geometry().bottom() + 1);
}

QTEST_MAIN(ScalingTest)
#include "test_scaling.moc"
