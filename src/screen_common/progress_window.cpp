#include "screen_common/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>

#include "link/progress.h"
#include "screen_common/error_box.h"
#include "screen_common/fonts.h"
#include "ui_progress_window.h"

namespace {

// The top line: the operation's text at the left, the time line at the right, each as
// wide as its text needs, so that neither is cut.
constexpr int TopLineMargin = 8;
constexpr int TopLineGap = 16;
constexpr int TextPadding = 4;
constexpr qint64 MillisecondsPerSecond = 1000;
constexpr qint64 SecondsPerMinute = 60;
constexpr qint64 SecondsPerHour = 3600;
constexpr int TimeTickMilliseconds = 250;

} // namespace

QString DurationText(qint64 milliseconds) {
    const qint64 seconds = std::max<qint64>(0, milliseconds) / MillisecondsPerSecond;
    const qint64 hours = seconds / SecondsPerHour;
    const qint64 minutes = seconds % SecondsPerHour / SecondsPerMinute;
    const qint64 rest = seconds % SecondsPerMinute;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QChar('0'))
            .arg(rest, 2, 10, QChar('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QChar('0'));
}

QString RetriesText(uint64_t retries) {
    return retries == 0 ? QString() : QStringLiteral("Повторов: %1").arg(retries);
}

QString ProgressTimeText(qint64 elapsedMilliseconds, int percent, int startPercent) {
    const QString spent = QStringLiteral("Прошло %1").arg(DurationText(elapsedMilliseconds));
    const qint64 left = EstimatedTimeLeft(elapsedMilliseconds, percent, startPercent);
    if (left < 0) {
        return spent;
    }
    return spent + QStringLiteral(", осталось ~%1").arg(DurationText(left));
}

TProgressWindow::TProgressWindow(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TProgressWindow>()) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    ui->setupUi(this);
    ApplyFontPixelSizes(this);
    setFixedSize(size());
    DesignWidth = width();
    ui->StopButton->hide();
    connect(ui->CancelButton, &QPushButton::clicked, this, &TProgressWindow::CancelClicked);
    connect(ui->StopButton, &QPushButton::clicked, this, &TProgressWindow::StopClicked);
    TimeTick.setInterval(TimeTickMilliseconds);
    connect(&TimeTick, &QTimer::timeout, this, [this] { ShowTimes(ui->Gauge->value()); });
}

TProgressWindow::~TProgressWindow() = default;

void TProgressWindow::CancelClicked() {
    emit CancelPressed();
}

void TProgressWindow::StopClicked() {
    if (StopOffered())
        emit StopPressed();
}

void TProgressWindow::Show(std::u16string_view text) {
    const bool shown = ReadRunning && isVisible();
    ReadRunning = true;
    ui->StopButton->hide();
    if (!shown)
        RestoreDesignWidth();
    ui->Gauge->setValue(0);
    ui->OperationLabel->setText(ToQString(text));
    Elapsed.start();
    StartPercent.reset();
    ui->TimeLabel->clear();
    ui->RetriesLabel->clear();
    ShowTimes(0);
    TimeTick.start();
    if (isVisible())
        return; // a further read of the same operation: the window stays as it was placed
    ActiveBeforeShow = QApplication::activeWindow();
    setWindowModality(Qt::ApplicationModal);
    CentreOnScreen();
    show();
    raise();
    activateWindow();
}

void TProgressWindow::SetPercent(int percent) {
    if (!StartPercent) {
        StartPercent = percent;
    }
    if (percent != ui->Gauge->value()) {
        ui->Gauge->setValue(percent);
    }
    ShowTimes(percent);
}

// Beside "Отменить", which keeps its place.
void TProgressWindow::OfferStop(std::u16string_view text) {
    if (!ReadRunning)
        return;
    ui->OperationLabel->setText(ToQString(text));
    PlaceTopLine();
    ui->StopButton->show();
}

bool TProgressWindow::StopOffered() const {
    return ReadRunning && !ui->StopButton->isHidden();
}

void TProgressWindow::Close() {
    if (!ReadRunning)
        return;
    ReadRunning = false;
    TimeTick.stop();
    ui->StopButton->hide();
    hide();
    setWindowModality(Qt::NonModal);
    GiveBackActivation();
}

// A line that needs retries is worth knowing about while the read goes on: the operator
// may then check the cable or lower the speed.
void TProgressWindow::SetRetries(uint64_t retries) {
    ui->RetriesLabel->setText(::RetriesText(retries));
}

int TProgressWindow::Percent() const {
    return ui->Gauge->value();
}

QString TProgressWindow::Text() const {
    return ui->OperationLabel->text();
}

QString TProgressWindow::TimeText() const {
    return ui->TimeLabel->text();
}

QString TProgressWindow::RetriesText() const {
    return ui->RetriesLabel->text();
}

// Hidden, the window would let the screens take commands while the read goes on unseen.
void TProgressWindow::closeEvent(QCloseEvent* event) {
    if (!ReadRunning) {
        QWidget::closeEvent(event);
        return;
    }
    CancelClicked();
    event->ignore();
}

void TProgressWindow::ShowTimes(int percent) {
    const QString text =
        ProgressTimeText(Elapsed.isValid() ? Elapsed.elapsed() : 0, percent, StartPercent.value_or(percent));
    if (text != ui->TimeLabel->text()) {
        ui->TimeLabel->setText(text);
        PlaceTopLine();
    }
}

// The window widens for a top line longer than its design allows (the text once the journal
// is in), so that neither text is cut, and stays centred.
void TProgressWindow::FitWidthToTopLine() {
    const int textWidth = ui->OperationLabel->fontMetrics().horizontalAdvance(ui->OperationLabel->text()) + TextPadding;
    const int timeWidth = ui->TimeLabel->fontMetrics().horizontalAdvance(ui->TimeLabel->text()) + TextPadding;
    const int needed = std::max(DesignWidth, 2 * TopLineMargin + textWidth + TopLineGap + timeWidth);
    if (needed <= width())
        return;
    setFixedWidth(needed);
    ui->Gauge->setGeometry(ui->Gauge->x(), ui->Gauge->y(), needed, ui->Gauge->height());
    if (isVisible())
        CentreOnScreen();
}

void TProgressWindow::RestoreDesignWidth() {
    if (width() == DesignWidth)
        return;
    setFixedWidth(DesignWidth);
    ui->Gauge->setGeometry(ui->Gauge->x(), ui->Gauge->y(), DesignWidth, ui->Gauge->height());
}

void TProgressWindow::PlaceTopLine() {
    FitWidthToTopLine();
    const int right = width() - TopLineMargin;
    const int timeWidth = ui->TimeLabel->fontMetrics().horizontalAdvance(ui->TimeLabel->text()) + TextPadding;
    const QRect line = ui->OperationLabel->geometry();
    ui->TimeLabel->setGeometry(right - timeWidth, line.top(), timeWidth, line.height());
    ui->OperationLabel->setGeometry(TopLineMargin, line.top(), right - timeWidth - TopLineGap - TopLineMargin,
                            line.height());
}

// Hiding the active window leaves the choice of the next one to the window system, which
// may pick none or the main screen behind; the operator's keys belong to the screen that
// started the read.
void TProgressWindow::GiveBackActivation() {
    if (ActiveBeforeShow && ActiveBeforeShow != this && ActiveBeforeShow->isVisible()) {
        ActiveBeforeShow->activateWindow();
    }
    ActiveBeforeShow = nullptr;
}

void TProgressWindow::CentreOnScreen() {
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
