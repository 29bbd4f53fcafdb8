/*
 * Shows modal message boxes, each built on the stack and run by exec(), so the caller gets control
 * back once the operator answers, while timers and queued calls go on being handled. A flag shared
 * by the box functions makes them return before a box is built. The model's reports come through
 * TErrorBox and end in the same four-argument ShowErrorBox as the screens' own.
 */
#include "screen_common/error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Nothing sets this back to false. It is tested before a box is built, so one already open stays
// until answered.
bool BoxesStopped = false;

} // namespace

void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text) {
    ShowErrorBox(parent, caption, text, QString());
}

void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text, const QString& details) {
    if (BoxesStopped) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    // File names and device texts stand in the text: shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setInformativeText(details);
    box.exec();
}

void ShowInformationBox(QWidget* parent, const QString& caption, const QString& text) {
    if (BoxesStopped) {
        return;
    }
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

bool ShowBoxOfferingToContinue(QWidget* parent, int icon, const QString& caption, const QString& text) {
    if (BoxesStopped) {
        // Counts as not continuing, so a caller that repeats a read while the answer is true comes
        // to its end.
        return false;
    }
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    QPushButton* continueRead = box.addButton(ToQString(ContinueReadText), QMessageBox::AcceptRole);
    // Enter acknowledges; continuing the read takes a deliberate press.
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    // Both buttons have the accept role, so the button itself is compared, not its role.
    return box.clickedButton() == continueRead;
}

void StopShowingBoxes() {
    BoxesStopped = true;
}

void TErrorBox::ShowError(std::u16string_view caption, std::u16string_view text) {
    ShowErrorBox(QApplication::activeWindow(), ToQString(caption), ToQString(text));
}

QString ToQString(std::u16string_view text) {
    // The length goes along because a string_view need not end in a null.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
