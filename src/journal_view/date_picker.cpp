/*
 * Gathers typed digits as text in Shown and turns them into a date only once they are complete.
 * keyPressEvent passes digits, separators and Backspace to the methods that edit Shown, and a
 * fourth year digit or Enter leads to Commit, which either sets the date or marks the text as
 * refused. An empty Shown means no typing is under way, and keys other than digits then go to the
 * toolkit. Other keys and the loss of focus abandon what was typed.
 */
#include "journal_view/date_picker.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace {

constexpr QChar Separator = u'.';
constexpr int DayDigits = 2;
constexpr int YearDigits = 4;
// Zero-based place of the year among the dot-separated groups; more groups than this means the
// year has been begun.
constexpr int YearGroup = 2;
const QString DateFormat = QStringLiteral("dd.MM.yyyy");
const QString RefusalText = QStringLiteral("Нет такой даты: %1");
const QString OutOfRangeText = QStringLiteral("Дата вне допустимого диапазона: %1");

// Digits pressed with Ctrl, Alt or Meta are left to the toolkit as shortcuts. The keypad modifier
// is not excluded, so keypad digits count as typing.
bool IsDigitKey(const QKeyEvent* event) {
    const QString text = event->text();
    return text.size() == 1 && text.front().isDigit() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool IsSeparatorKey(const QKeyEvent* event) {
    const QString text = event->text();
    return text.size() == 1 && QStringLiteral(".,/-").contains(text.front());
}

// Day, month and year of "d.m.yyyy" (one or two digits for day and month); an invalid
// date when the text is not of that form.
QDate ParseDate(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return {};
    }
    // QDate takes year, month and day, the reverse of the captured order. A day that does not
    // exist, such as 31.04.2020, gives an invalid date.
    return QDate(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
}

} // namespace

TDatePicker::TDatePicker(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(DateFormat);
    // A date set by the arrows, the wheel or the calendar ends any typing.
    connect(this, &QDateEdit::dateChanged, this, [this] {
        Shown.clear();
        ShowRefusal(false);
    });
}

// Text on its way to a date is Intermediate, such as "31.1", and so is a complete but impossible
// one such as "31.02.2020". "123" fits no form and is Invalid.
QValidator::State TDatePicker::validate(QString& text, int& /*pos*/) const {
    static const QRegularExpression partial(QStringLiteral("^\\d{0,2}(\\.\\d{0,2}(\\.\\d{0,4})?)?$"));
    const QDate date = ParseDate(text);
    if (date.isValid() && date >= minimumDate() && date <= maximumDate()) {
        return QValidator::Acceptable;
    }
    return partial.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

QDateTime TDatePicker::dateTimeFromText(const QString& text) const {
    return QDateTime(ParseDate(text), QTime(0, 0));
}

void TDatePicker::keyPressEvent(QKeyEvent* event) {
    if (IsDigitKey(event)) {
        TypeDigit(event->text().front());
        event->accept();
        return;
    }
    if (!Shown.isEmpty()) {
        if (IsSeparatorKey(event)) {
            CloseGroup();
            event->accept();
            return;
        }
        switch (event->key()) {
        case Qt::Key_Backspace:
            EraseDigit();
            event->accept();
            return;
        case Qt::Key_Enter:
        case Qt::Key_Return:
            Commit();
            event->accept();
            return;
        default:
            // The date in use is put back before the toolkit handles the key, so an arrow steps
            // from that date and not from half-typed digits.
            StopTyping();
            break;
        }
    }
    QDateEdit::keyPressEvent(event);
}

void TDatePicker::focusOutEvent(QFocusEvent* event) {
    StopTyping();
    QDateEdit::focusOutEvent(event);
}

// Digits fill the day, the month and the year in turn; a full year ends the typing.
void TDatePicker::TypeDigit(QChar digit) {
    QStringList groups = Shown.split(Separator);
    // A complete date is still here only when it was refused; the next digit then starts a new
    // one. Otherwise a full day or month opens the next group: "31" and then 1 gives "31.1".
    if (Shown.isEmpty() || (groups.size() > YearGroup && groups.back().size() == YearDigits)) {
        groups = {QString()};
    } else if (groups.size() <= YearGroup && groups.back().size() == DayDigits) {
        groups.append(QString());
    }
    groups.back().append(digit);
    Shown = groups.join(Separator);
    ShowRefusal(false);
    ShowTyped();
    if (groups.size() > YearGroup && groups.back().size() == YearDigits) {
        Commit();
    }
}

// A separator ends the day or the month early: "5.6.2021" is 05.06.2021.
void TDatePicker::CloseGroup() {
    QStringList groups = Shown.split(Separator);
    // A separator does nothing within the year or straight after another separator, so no empty
    // group can arise in the middle.
    if (groups.size() > YearGroup || groups.back().isEmpty()) {
        return;
    }
    if (groups.back().size() == 1) {
        groups.back().prepend(u'0');
    }
    groups.append(QString());
    Shown = groups.join(Separator);
    ShowTyped();
}

void TDatePicker::EraseDigit() {
    Shown.chop(1);
    // The dot before an erased digit goes with it: "31.1" becomes "31", not "31.".
    if (Shown.endsWith(Separator)) {
        Shown.chop(1);
    }
    ShowRefusal(false);
    if (Shown.isEmpty()) {
        StopTyping();
    } else {
        ShowTyped();
    }
}

// The line shows what was typed; the toolkit is not told, so it takes no date from it.
void TDatePicker::ShowTyped() {
    const QSignalBlocker quiet(lineEdit());
    lineEdit()->setText(Shown);
    lineEdit()->setCursorPosition(static_cast<int>(Shown.size()));
}

void TDatePicker::Commit() {
    const QDate typed = ParseDate(Shown);
    // The limits are checked here so that a date outside them is refused rather than left to the
    // toolkit to adjust. The refused text stays in Shown, where Backspace can still correct it.
    if (!typed.isValid() || typed < minimumDate() || typed > maximumDate()) {
        ShowRefusal(true);
        // Set on each refusal, since ShowRefusal returns early when the text is already red and
        // the reason may have changed.
        setToolTip((typed.isValid() ? OutOfRangeText : RefusalText).arg(Shown));
        return;
    }
    // Typing ends before the date is set, because setDate runs the dateChanged slots within the
    // call.
    Shown.clear();
    ShowRefusal(false);
    if (typed == date()) {
        StopTyping();
    } else {
        setDate(typed);
    }
}

// Back to the date in use, as the toolkit shows it.
void TDatePicker::StopTyping() {
    if (Shown.isEmpty() && !RefusingTyped) {
        return;
    }
    Shown.clear();
    ShowRefusal(false);
    const QSignalBlocker quiet(lineEdit());
    lineEdit()->setText(textFromDateTime(dateTime()));
}

void TDatePicker::ShowRefusal(bool refusing) {
    if (refusing == RefusingTyped) {
        return;
    }
    RefusingTyped = refusing;
    QPalette colours = lineEdit()->palette();
    // The normal colour comes from the picker's own palette, since the line's palette still holds
    // the red.
    colours.setColor(QPalette::Text, refusing ? QColor(Qt::red) : palette().color(QPalette::Text));
    lineEdit()->setPalette(colours);
    if (!refusing) {
        setToolTip(QString());
    }
}
