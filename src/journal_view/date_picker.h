#pragma once

#include <QDateEdit>

// A date picker whose typed date is the date used. The toolkit's own editing takes a date
// part by part against the date shown, so a day past the shown month's end is cut to its
// last day (31.12.2019 typed over April became 30.12.2019). Here the digits typed are
// gathered and become the date only when they form one; a date that does not exist is
// refused visibly and the date in use stays. The arrows, the wheel and the calendar work
// as the toolkit has them.
class TDatePicker : public QDateEdit {
    Q_OBJECT

  public:
    explicit TDatePicker(QWidget* parent = nullptr);

    // True while typed digits form no date (shown in red, with the reason as tooltip).
    bool Refusing() const { return RefusingTyped; }

    QValidator::State validate(QString& text, int& pos) const override;

  protected:
    QDateTime dateTimeFromText(const QString& text) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void TypeDigit(QChar digit);
    void CloseGroup();
    void EraseDigit();
    void ShowTyped();
    void Commit();
    void StopTyping();
    void ShowRefusal(bool refusing);

    QString Shown; // the day, month and year digits typed so far, with their dots
    bool RefusingTyped = false;
};
