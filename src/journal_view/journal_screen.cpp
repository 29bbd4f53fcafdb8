#include "journal_view/journal_screen.h"

#include "ui_journal_screen.h"

#include <algorithm>

#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QGestureEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSwipeGesture>

#include "journal_view/journal_table_model.h"
#include "model/image_file.h"
#include "model/safe_file.h"
#include "screen_common/device_operations.h"
#include "screen_common/error_box.h"
#include "screen_common/file_dialogs.h"
#include "screen_common/fonts.h"
#include "screen_common/image_read.h"
#include "screen_common/navigation.h"
#include "screen_common/pictures.h"
#include "screen_common/scaling.h"

namespace {

constexpr std::array<int, 4> DesignColumnWidths = {64, 367, 885, 216};
constexpr std::array<int, 3> DesignStatusPanelWidths = {300, 300, 50};
constexpr int ActionBarHeight = 75;
constexpr int CloseButtonWidth = 60;
constexpr int PictureSize = 40;
constexpr int GridRowPadding = 6;
constexpr int ContentMargin = 16;   // around the table and the actions, at the reference size
constexpr int SourceChoiceGap = 12; // between the end date and the source choice, at the reference size
constexpr int SignalColumn = 2;     // takes the table's width the other columns leave
// The header's own minimum, taken from its font, would widen the narrow number column.
constexpr int MinimumColumnWidth = 8;

constexpr char Utf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr char SpreadsheetSeparator = ';';

// A new event's row: a warm shade that stands out from the grey of the fixed column and
// the gaps, with the text still black on it.
const QBrush NewEventShade(QColor(0xFF, 0xE0, 0x82));

const QString BackPicture = QStringLiteral(":/images/back.svg");
const QString ClosePicture = QStringLiteral(":/images/close.svg");

// Pausing repaints while many cells change lets the table draw once, at the end.
class UpdatesPause {
  public:
    explicit UpdatesPause(QWidget* widget) : Widget(widget), WasEnabled(widget->updatesEnabled()) {
        Widget->setUpdatesEnabled(false);
    }
    ~UpdatesPause() { Widget->setUpdatesEnabled(WasEnabled); }
    UpdatesPause(const UpdatesPause&) = delete;
    UpdatesPause& operator=(const UpdatesPause&) = delete;

  private:
    QWidget* Widget;
    bool WasEnabled;
};

sCalendarDate CalendarDate(const QDate& date) {
    return {date.year(), date.month(), date.day()};
}

// A journal time as a calendar date; an invalid date for fields that form none (a skipped
// record's zero time, a day byte of 123).
QDate DateOf(const sLogTime& time) {
    return QDate(2000 + time.Year, time.Month, time.Day);
}

// A port as part of a file name: "ttyUSB0", "/dev/pts/3" as "pts-3".
QString PortForFileName(const std::string& port) {
    QString name = QString::fromStdString(port);
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    name.replace(u'/', u'-');
    return name;
}

// Writes `bytes` as the whole file, as every file named from outside is written: through
// a temporary file beside it, so that a failure half-way leaves an earlier file as it was,
// or into a FIFO as it is, waiting for its reader only until `interrupt` is raised. The
// reason of a failure, or nothing.
std::optional<QString> WriteWholeFile(const QString& path, const std::string& bytes,
                                      const TLinkInterrupt* interrupt) {
    const std::optional<sFileError> failure = ReplaceFileWith(
        LocalPath(path), std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), interrupt);
    if (!failure)
        return std::nullopt;
    return QString::fromStdString(FileErrorReason(*failure));
}

bool IsUpwardSwipe(const QGesture* gesture) {
    const auto* swipe = qobject_cast<const QSwipeGesture*>(gesture);
    return swipe && swipe->verticalDirection() == QSwipeGesture::Up;
}

} // namespace

TJournalScreen::TJournalScreen(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TJournalScreen>()),
      OpenDialog(AskImageFileToOpen), SaveDialog(AskImageFileToSave),
      ExportDialog([this](QWidget* parent) { return AskCsvFileToSave(parent, SuggestedCsvName()); }),
      ReportDialog([this](QWidget* parent) { return AskReportFileToSave(parent, SuggestedReportName()); }) {
    ui->setupUi(this);
    SetDesignFonts();
    SetUpJournalTable();
    SetUpStatusLine();
    SetPictures();
    ConnectHandlers();
    SetUpAnalysis();
    SetUpSourceChoice();
    SetUpWatch();
    FitToScreen();
}

TJournalScreen::~TJournalScreen() = default;

void TJournalScreen::SetModel(TUdz* model) {
    Udz = model;
    EnableCommands();
}

// The table fills behind the progress window as soon as the journal is in.
void TJournalScreen::SetDeviceOperations(TDeviceOperations* operations) {
    FollowDeviceOperations(
        *this, Operations, operations, [this] { EnableCommands(); }, [this] { ShowDecodedLog(); });
}

bool TJournalScreen::Idle() const {
    return Udz && OperationsIdle(Operations);
}

void TJournalScreen::EnableCommands() {
    const bool idle = Idle();
    for (QWidget* command : std::initializer_list<QWidget*>{ui->FetchButton, ui->SaveButton,
                                                            ui->OpenFileButton, ui->ExportCsvButton})
        command->setEnabled(idle);
    ui->ContinueButton->setEnabled(idle && Operations && Udz->CanResumeImage());
    EnableWatch();
}

void TJournalScreen::SetDesignFonts() {
    ApplyFontPixelSizes(this);
}

void TJournalScreen::SetUpJournalTable() {
    FixedColumnTable* grid = ui->JournalTable;
    // The number column is shaded like the title row, as a fixed column; a gap on a shade
    // of its own.
    Cells = new JournalTableModel(palette().button(), palette().mid(), NewEventShade, this);
    grid->setModel(Cells);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setMinimumSectionSize(MinimumColumnWidth);
    grid->FitColumns(SignalColumn);
}

void TJournalScreen::SetUpStatusLine() {
    for (std::size_t panel = 0; panel < StatusPanels.size(); ++panel) {
        auto* label = new QLabel(ui->StatusLine);
        label->setObjectName(QStringLiteral("StatusPanel%1").arg(panel));
        label->setTextFormat(Qt::PlainText);
        const bool isLast = panel + 1 == StatusPanels.size();
        ui->StatusLine->addWidget(label, isLast ? 1 : 0);
        StatusPanels[panel] = label;
    }
    const sLogStatus labels = LogStatusLabels();
    StatusPanels[0]->setText(ToQString(labels.Total));
    StatusPanels[1]->setText(ToQString(labels.First));
    StatusPanels[2]->setText(ToQString(labels.Last));
}

void TJournalScreen::SetPictures() {
    ui->CloseButton->setPixmap(RenderPicture(ClosePicture, PictureSize));
    OnPictureClick(ui->BackPicture, [this] { BackClicked(); });
    OnPictureClick(ui->CloseButton, [this] { BackClicked(); });
}

void TJournalScreen::ConnectHandlers() {
    connect(ui->FetchButton, &QPushButton::clicked, this, &TJournalScreen::FetchClicked);
    connect(ui->ContinueButton, &QPushButton::clicked, this, &TJournalScreen::ContinueClicked);
    connect(ui->SaveButton, &QPushButton::clicked, this, &TJournalScreen::SaveClicked);
    connect(ui->OpenFileButton, &QPushButton::clicked, this, &TJournalScreen::OpenFileClicked);
    connect(ui->ExportCsvButton, &QPushButton::clicked, this, &TJournalScreen::ExportCsvClicked);
    connect(ui->AscendingButton, &QToolButton::clicked, this, &TJournalScreen::AscendingClicked);
    connect(ui->DescendingButton, &QToolButton::clicked, this, &TJournalScreen::DescendingClicked);
    connect(ui->DateRangeButton, &QToolButton::clicked, this, &TJournalScreen::DateRangeClicked);
    connect(ui->StartDatePicker, &QDateEdit::dateChanged, this, &TJournalScreen::StartDateChanged);
    connect(ui->EndDatePicker, &QDateEdit::dateChanged, this, &TJournalScreen::EndDateChanged);
    // The screen previews every key before the focused control gets it.
    qApp->installEventFilter(this);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::SwipeGesture);
}

void TJournalScreen::FitToScreen() {
    ApplyScreenScaling(this);
    ScaleDesignLengths();
    PlaceActionBar();
    PlaceStatusLine();
}

// The screen scaling moves and sizes the controls; the lengths inside them (columns,
// status panels, the back picture) follow here with the same ratio. The action bar keeps
// its height, so its picture keeps its size.
void TJournalScreen::ScaleDesignLengths() {
    const int divisor = ScreenDivisor(this);
    ui->BackPicture->setPixmap(RenderPicture(BackPicture, ScaledLength(PictureSize, divisor)));
    for (std::size_t column = 0; column < DesignColumnWidths.size(); ++column) {
        ui->JournalTable->setColumnWidth(static_cast<int>(column),
                                         ScaledLength(DesignColumnWidths[column], divisor));
    }
    for (std::size_t panel = 0; panel < StatusPanels.size(); ++panel) {
        StatusPanels[panel]->setMinimumWidth(ScaledLength(DesignStatusPanelWidths[panel], divisor));
    }
    ui->JournalTable->SetRowHeight(ui->JournalTable->fontMetrics().height() + GridRowPadding);
}

void TJournalScreen::RefreshOnShow() {
    ShowActionBar(0);
    WriteColumnTitles();
    // The configuration screen may have read or loaded another image meanwhile: the table
    // shows the journal of the image held, not of an earlier one.
    if (Udz && (Udz->ImageLoaded() || Udz->DecodesUnfinishedRead()) &&
        Udz->ImageChanges() != ShownImageChanges) {
        ShowDecodedLog();
    }
    EnableCommands();
}

void TJournalScreen::PlaceControls() {
    PlaceActionBar();
    PlaceStatusLine();
    PlaceContent();
}

void TJournalScreen::BackClicked() {
    BackToOwner(this);
}

void TJournalScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        RefreshOnShow();
    }
}

void TJournalScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
}

// ---- retrieval and files ------------------------------------------------------------

void TJournalScreen::FetchClicked() {
    if (!Operations || !Idle()) {
        return;
    }
    StopWatching();
    // Only the connected device's own image has its journal renewed by reading the record
    // area alone; an image from a file or another device would get this device's records
    // under its own signal names. Each read reports its own failure; a whole read that
    // failed or was cancelled offers to continue. A refresh that did not go through changed
    // nothing, so the table and the status line stay as they are.
    if (Udz->HoldsConnectedDeviceImage()) {
        RenewJournal(*Operations, this, [this](bool renewed) {
            if (renewed)
                ShowDecodedLog();
        });
    } else {
        ReadImageOfferingToContinue(*Operations, this, false, [this](bool) { ShowReadJournal(); });
    }
}

void TJournalScreen::ContinueClicked() {
    if (Operations && Idle() && Udz->CanResumeImage()) {
        StopWatching();
        ReadImageOfferingToContinue(*Operations, this, true, [this](bool) { ShowReadJournal(); });
    }
}

// A read stopped or cancelled after phase 1, or failed there, keeps its journal shown; one
// that ended before leaves the earlier one, which is shown already.
void TJournalScreen::ShowReadJournal() {
    if (Udz->ImageChanges() != ShownImageChanges && (Udz->ImageLoaded() || Udz->DecodesUnfinishedRead())) {
        ShowDecodedLog();
    }
    EnableCommands();
}

void TJournalScreen::SaveClicked() {
    if (!Idle() || RefusesUnfinishedSave(*Udz) || !Udz->ImageLoaded()) {
        return;
    }
    const QString path = SaveDialog(this);
    if (path.isEmpty()) {
        return;
    }
    SaveImageFile(*Udz, LocalPath(path));
}

void TJournalScreen::OpenFileClicked() {
    if (!Idle()) {
        return;
    }
    const QString path = OpenDialog(this);
    if (path.isEmpty()) {
        return;
    }
    StopWatching();
    if (LoadImageFile(*Udz, LocalPath(path))) {
        RememberImageFile(path);
        ShowDecodedLog();
        EnableCommands();
    }
}

// Writes the table as it stands, in its order and range, for a spreadsheet.
void TJournalScreen::ExportCsvClicked() {
    if (!Idle()) {
        return;
    }
    const QString path = ExportDialog(this);
    if (path.isEmpty()) {
        return;
    }
    // The events alone, as the command-line tool exports them: a gap is no event.
    const std::string csv =
        Utf8ByteOrderMark + FormatLogCsv(std::span<const sLogRecord>(Shown.Rows), ShownRows(),
                                         SpreadsheetSeparator, ui->FiltersBar->ExportTimeStyle());
    if (const std::optional<QString> reason = WriteWholeFile(path, csv, Udz->WatchedInterrupt())) {
        ShowErrorBox(this, ToQString(ErrorCaption),
                     QStringLiteral("Не удалось записать файл \"%1\": %2").arg(path, *reason));
    }
}

QString TJournalScreen::SuggestedCsvName() const {
    return JournalSourceName() + u'-' + QDate::currentDate().toString(Qt::ISODate) + QStringLiteral(".csv");
}

// The journal's source as part of a file name: the archived device, the image file, or
// "журнал" and the port.
QString TJournalScreen::JournalSourceName() const {
    QString source = QStringLiteral("журнал");
    if (ShownDevice) {
        source = QStringLiteral("архив-") + ToQString(*ShownDevice);
        source.replace(QRegularExpression(QStringLiteral("[/\\\\\\s]+")), QStringLiteral("-"));
    } else if (Udz && Udz->Origin() == ImageOrigin::File && !RememberedImageFile().isEmpty()) {
        source = QFileInfo(RememberedImageFile()).completeBaseName();
    } else if (Udz && Udz->Origin() != ImageOrigin::File && Udz->Bus() &&
               !Udz->Bus()->Port().PortName.empty()) {
        source += u'-' + PortForFileName(Udz->Bus()->Port().PortName);
    }
    return source;
}

void TJournalScreen::ShowDecodedLog() {
    if (!Udz->DecodeLog()) {
        return;
    }
    ShownImageChanges = Udz->ImageChanges();
    // Others read the model's sorted journal too.
    Udz->SortLog();
    ShownDevice.reset();
    ++HistoryRequests; // a history still on its way is no longer wanted
    ChooseImageSource();
    ui->FiltersBar->SetBlocks(BlockChoicesOf(*Udz));
    ShowJournal(ShownJournalOf(EventJournalOf(*Udz)));
}

void TJournalScreen::ShowJournal(sShownJournal journal) {
    Shown = std::move(journal);
    ++ShownJournals;
    ShowJournalStatus();
    SetPickersToJournal();
    FillJournalTable();
}

// As before anything was retrieved: the titles' row, one blank row, the panels' labels.
void TJournalScreen::ShowNoJournal() {
    ShowBlankRow();
    Shown = {};
    ShownJournals = 0;
    SetStatusPanels(LogStatusLabels());
    StatusFollowsFilter = false;
    Analysed.reset();
    ui->JournalAnalysis->ShowAnalysis({});
    ui->JournalAnalysis->SetGaps({});
}

// Without a range in use, the pickers follow the journal shown: its first and last dates
// are where a range usually starts and ends. A range in use is the operator's and stays.
void TJournalScreen::SetPickersToJournal() {
    if (ui->DateRangeButton->isChecked()) {
        return;
    }
    const std::vector<sLogRecord>& records = Shown.Rows;
    const auto first = std::find_if(records.begin(), records.end(),
                                    [](const sLogRecord& r) { return DateOf(r.Time).isValid(); });
    const auto last = std::find_if(records.rbegin(), records.rend(),
                                   [](const sLogRecord& r) { return DateOf(r.Time).isValid(); });
    if (first == records.end()) {
        return;
    }
    const QSignalBlocker quietStart(ui->StartDatePicker);
    const QSignalBlocker quietEnd(ui->EndDatePicker);
    ui->StartDatePicker->setDate(DateOf(first->Time));
    ui->EndDatePicker->setDate(DateOf(last->Time));
}

// ---- the table and the status line --------------------------------------------------

void TJournalScreen::AscendingClicked() {
    if (ui->AscendingButton->isChecked()) {
        ui->DescendingButton->setChecked(false);
    }
    FillJournalTable();
}

void TJournalScreen::DescendingClicked() {
    if (ui->DescendingButton->isChecked()) {
        ui->AscendingButton->setChecked(false);
    }
    FillJournalTable();
}

void TJournalScreen::DateRangeClicked() {
    FillJournalTable();
}
void TJournalScreen::StartDateChanged() {
    FillJournalTable();
}
void TJournalScreen::EndDateChanged() {
    FillJournalTable();
}

LogOrder TJournalScreen::CurrentOrder() const {
    if (ui->AscendingButton->isChecked()) {
        return LogOrder::Ascending;
    }
    if (ui->DescendingButton->isChecked()) {
        return LogOrder::Descending;
    }
    return LogOrder::Neither;
}

std::optional<sLogRange> TJournalScreen::CurrentRange() const {
    if (!ui->DateRangeButton->isChecked()) {
        return std::nullopt;
    }
    return MakeLogRange(CalendarDate(ui->StartDatePicker->date()), CalendarDate(ui->EndDatePicker->date()));
}

std::vector<int> TJournalScreen::ShownRows() const {
    return ShownJournalRows(Shown, CurrentOrder(), CurrentRange(), CurrentFilter());
}

void TJournalScreen::FillJournalTable() {
    if (ShownJournals == 0) {
        return;
    }
    const std::vector<int> rows = ShownRows();
    FillRows(rows);
    FollowShownRows(rows);
}

void TJournalScreen::FillRows(const std::vector<int>& rows) {
    const UpdatesPause pause(ui->JournalTable);
    // A range or a filter that matches nothing keeps one blank row below the titles.
    if (rows.empty() && (CurrentRange() || CurrentFilter().Active())) {
        ShowBlankRow();
        return;
    }
    ui->JournalTable->clearSpans();
    Cells->ShowLines(Shown, TableLines(Shown, rows, CurrentOrder(), CurrentRange()));
    SpanGapRows();
}

// A gap is no event: its text runs across the time, signal and type cells.
void TJournalScreen::SpanGapRows() {
    const std::vector<sTableLine>& lines = Cells->Lines();
    for (std::size_t line = 0; line < lines.size(); ++line) {
        if (lines[line].IsGap())
            ui->JournalTable->setSpan(static_cast<int>(line), 1, 1, Cells->columnCount() - 1);
    }
}

void TJournalScreen::ShowBlankRow() {
    ui->JournalTable->clearSpans();
    Cells->ShowBlankRow();
}

void TJournalScreen::WriteColumnTitles() {
    QStringList titles;
    for (const std::u16string_view title : LogColumnTitles()) {
        titles.append(ToQString(title));
    }
    Cells->SetTitles(titles);
}

void TJournalScreen::ShowJournalStatus() {
    if (ShownJournals == 0) {
        return;
    }
    SetStatusPanels(LogStatusTexts(std::span<const sLogRecord>(Shown.Rows)));
}

void TJournalScreen::SetStatusPanels(const sLogStatus& status) {
    const UpdatesPause pause(ui->StatusLine);
    StatusPanels[0]->setText(ToQString(status.Total));
    StatusPanels[1]->setText(ToQString(status.First));
    StatusPanels[2]->setText(ToQString(status.Last));
}

QString TJournalScreen::StatusPanelText(int panel) const {
    return StatusPanels.at(static_cast<std::size_t>(panel))->text();
}

void TJournalScreen::PlaceStatusLine() {
    const int statusHeight = ui->StatusLine->height();
    ui->StatusLine->setGeometry(0, height() - statusHeight, width(), statusHeight);
}

// The screen rule shrinks the controls by the width factor alone, which leaves the lower
// part of a screen taller than the design's proportion empty (a third of 1280 x 1024). So
// the content fills the window between the title and the status line: the table, the
// analysis and the actions reach its foot, the table and the analysis its right edge,
// each with the design's margin.
void TJournalScreen::PlaceContent() {
    const int margin = ScaledLength(ContentMargin, ScreenDivisor(this));
    QWidget* content = ui->ContentPanel;
    const int top = ui->TitlePanel->y() + ui->TitlePanel->height();
    content->setGeometry(0, top, width(), std::max(ui->StatusLine->y() - top, 0));
    const auto reachFoot = [&](QWidget* control, int width) {
        control->setGeometry(control->x(), control->y(), std::max(width, 1),
                             std::max(content->height() - control->y() - margin, 1));
    };
    for (QWidget* view :
         {static_cast<QWidget*>(ui->JournalTable), static_cast<QWidget*>(ui->JournalAnalysis)}) {
        reachFoot(view, content->width() - view->x() - margin);
    }
    reachFoot(ui->ActionsBox, ui->ActionsBox->width());
    PlaceSourceChoice();
}

// Below the date pickers: controls keep a height a finger can hit on every screen, so
// the choice follows the picker as it stands rather than its place in the design.
void TJournalScreen::PlaceSourceChoice() {
    const QRect picker = ui->EndDatePicker->geometry();
    const int gap = ScaledLength(SourceChoiceGap, ScreenDivisor(this));
    ui->SourceChoice->setGeometry(picker.x(), picker.bottom() + 1 + gap, picker.width(),
                                  ui->SourceChoice->height());
}

// ---- the action bar, keys and gestures ----------------------------------------------

void TJournalScreen::PlaceActionBar() {
    // The window has no frame, so its size is its client size.
    ui->AppBar->setGeometry(0, height() - ActionBarHeight, width(), ActionBarHeight);
    ui->CloseButton->setGeometry(width() - CloseButtonWidth, 0, CloseButtonWidth, ActionBarHeight);
}

void TJournalScreen::ShowActionBar(int mode) {
    const bool show = mode == -1 ? ui->AppBar->isHidden() : mode != 0;
    ui->AppBar->setVisible(show);
    if (show) {
        ui->AppBar->raise();
    }
}

void TJournalScreen::KeyPressed(int key) {
    ShowActionBar(key == Qt::Key_Escape ? -1 : 0);
}

void TJournalScreen::ToggleActionBar() {
    ShowActionBar(-1);
}

void TJournalScreen::GesturePerformed() {
    ShowActionBar(0);
}

// A key travels from the focused control up through its parents, passing the
// application's filters at each step: the screen looks at it once, at its first stop.
bool TJournalScreen::IsFirstReceiverOfKey(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) {
        return false;
    }
    QWidget* focused = focusWidget();
    return widget == (focused ? focused : this);
}

bool TJournalScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && isVisible() && IsFirstReceiverOfKey(watched)) {
        KeyPressed(static_cast<QKeyEvent*>(event)->key());
    }
    // Keys are never consumed: the focused control still gets every one.
    return QWidget::eventFilter(watched, event);
}

bool TJournalScreen::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        HandleGestures(static_cast<QGestureEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TJournalScreen::HandleGestures(QGestureEvent* event) {
    for (QGesture* gesture : event->gestures()) {
        if (gesture->state() != Qt::GestureFinished) {
            continue;
        }
        if (IsUpwardSwipe(gesture)) {
            ToggleActionBar();
        } else {
            GesturePerformed();
        }
    }
}
