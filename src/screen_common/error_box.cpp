#include "screen_common/error_box.h"

#include <QApplication>
#include <QMessageBox>

void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text) {
    ShowErrorBox(parent, caption, text, QString());
}

void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setInformativeText(details);
    box.exec();
}

void TErrorBox::ShowError(std::u16string_view caption, std::u16string_view text) {
    ShowErrorBox(QApplication::activeWindow(), ToQString(caption), ToQString(text));
}

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
