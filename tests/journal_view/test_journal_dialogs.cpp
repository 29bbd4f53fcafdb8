// The file dialogs of the journal screen as the operator meets them: the toolkit's own
// dialogs in Russian, the question before a file is replaced, the CSV export's filter,
// offered name and extension, and the folder last used.

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <deque>
#include <functional>

#include "journal_fixture.h"
#include "journal_view/date_picker.h"
#include "screen_common/file_dialogs.h"
#include "screen_common/language.h"

namespace {

// Acts on each modal window as it comes up, one step per window, from the event loop
// that runs inside it. A step returns once it has done what it does to the window.
class ModalScript : public QObject {
  public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalScript(std::deque<Step> steps) : Steps(std::move(steps)) {
        connect(&Poll, &QTimer::timeout, this, &ModalScript::Act);
        Poll.start(0);
    }
    bool Done() const { return Steps.empty(); }

  private:
    void Act() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == Last || Steps.empty()) {
            return;
        }
        Last = modal;
        Step step = std::move(Steps.front());
        Steps.pop_front();
        step(modal);
        Last = QApplication::activeModalWidget() == modal ? modal : nullptr;
    }

    QTimer Poll;
    std::deque<Step> Steps;
    QWidget* Last = nullptr;
};

QLineEdit* FileNameEdit(QWidget* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types `name` into the dialog and presses its accept button.
ModalScript::Step Choose(const QString& name, QString* offered = nullptr, QStringList* filters = nullptr,
                         QString* folder = nullptr) {
    return [=](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        if (offered) {
            *offered = FileNameEdit(dialog)->text();
        }
        if (filters) {
            *filters = dialog->nameFilters();
        }
        if (folder) {
            *folder = dialog->directory().absolutePath();
        }
        FileNameEdit(dialog)->setText(name);
        QTimer::singleShot(0, dialog, [dialog] { QMetaObject::invokeMethod(dialog, "accept"); });
    };
}

// Answers the question whether to replace a file, recording it.
ModalScript::Step Answer(QMessageBox::StandardButton answer, QString* question) {
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        *question = box->text();
        QTimer::singleShot(0, box, [box, answer] { box->button(answer)->click(); });
    };
}

ModalScript::Step Cancel() {
    return [](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        QVERIFY(dialog);
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
    };
}

// Runs `press` under `script`; fails when a step is left over.
void RunScripted(std::deque<ModalScript::Step> steps, const std::function<void()>& press) {
    ModalScript script(std::move(steps));
    press();
    QVERIFY(script.Done());
}

} // namespace

class TestJournalDialogs : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void imageSaveAsksBeforeReplacingAFile();
    void csvExportOffersANameAndAddsTheExtension();
    void dialogsAndCalendarSpeakRussian();

  private:
    // A screen using the real dialogs, with the seven-event journal loaded.
    struct Screen {
        TUdz Model;
        TErrorBox Errors;
        TJournalScreen Form;
        Screen() {
            Model.SetReporter(&Errors);
            Form.SetModel(&Model);
        }
    };
    void LoadSeven(Screen& screen);

    ImageFolder Files;
};

void TestJournalDialogs::initTestCase() {
    InstallRussianLanguage();
}

void TestJournalDialogs::LoadSeven(Screen& screen) {
    const QString path = Files.Write("seven.img", SevenEventImage());
    screen.Form.show();
    RunScripted({Choose(path)}, [&] { screen.Form.OpenFileClicked(); });
    QCOMPARE(Grid(screen.Form)->model()->rowCount(), 7);
}

// The image files are the engineer's record of a journal: one is never replaced without
// a question, and "Нет" leaves it as it was.
void TestJournalDialogs::imageSaveAsksBeforeReplacingAFile() {
    Screen screen;
    LoadSeven(screen);
    const QString old = Files.Write("старый.img", std::vector<uint8_t>(ImageSize, 0x55));
    QString question;

    RunScripted({Choose(old), Answer(QMessageBox::No, &question), Cancel()},
                [&] { QTest::mouseClick(Control(screen.Form, "SaveButton"), Qt::LeftButton); });
    QCOMPARE(question, QStringLiteral("старый.img уже существует.\nЗаменить его?"));
    QCOMPARE(ReadWholeFile(old), QByteArray(ImageSize, 0x55));

    RunScripted({Choose(old), Answer(QMessageBox::Yes, &question)},
                [&] { QTest::mouseClick(Control(screen.Form, "SaveButton"), Qt::LeftButton); });
    QCOMPARE(ReadWholeFile(old), ReadWholeFile(Files.Path("seven.img")));
}

// The export offers a name made of the image file's and today's date in the folder last
// used, lists CSV files, adds ".csv" to a name typed without it, and asks before
// replacing that file too.
void TestJournalDialogs::csvExportOffersANameAndAddsTheExtension() {
    Screen screen;
    LoadSeven(screen);
    SetLastUsedFolder(Files.Path("."));
    QString offered;
    QStringList filters;
    QString folder;

    RunScripted({Choose(QStringLiteral("таблица"), &offered, &filters, &folder)},
                [&] { QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton); });
    QCOMPARE(offered, QStringLiteral("seven-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)));
    QVERIFY2(filters.first().contains(QStringLiteral("*.csv")), qPrintable(filters.join(u',')));
    QCOMPARE(folder, QDir(Files.Path(".")).absolutePath());
    const QByteArray csv = ReadWholeFile(Files.Path("таблица.csv"));
    QVERIFY(csv.contains("Номер;Метка времени;Сигнал;Тип"));

    QString question;
    RunScripted({Choose(QStringLiteral("таблица")), Answer(QMessageBox::No, &question), Cancel()},
                [&] { QTest::mouseClick(Control(screen.Form, "ExportCsvButton"), Qt::LeftButton); });
    QCOMPARE(question, QStringLiteral("таблица.csv уже существует.\nЗаменить его?"));
}

// What the toolkit draws for the screens is Russian too: the dialog's buttons and labels,
// the calendar of the date pickers.
void TestJournalDialogs::dialogsAndCalendarSpeakRussian() {
    Screen screen;
    screen.Form.show();
    QStringList buttons;
    RunScripted({[&](QWidget* modal) {
                    for (QPushButton* button : modal->findChildren<QPushButton*>()) {
                        buttons.append(button->text());
                    }
                    QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
                }},
                [&] { QTest::mouseClick(Control(screen.Form, "OpenFileButton"), Qt::LeftButton); });
    QVERIFY2(buttons.contains(QStringLiteral("&Открыть")) || buttons.contains(QStringLiteral("Открыть")),
             qPrintable(buttons.join(u',')));
    QVERIFY2(buttons.contains(QStringLiteral("Отмена")), qPrintable(buttons.join(u',')));

    auto* picker = Control<TDatePicker>(screen.Form, "StartDatePicker");
    QCalendarWidget* calendar = picker->calendarWidget();
    QCOMPARE(calendar->locale().language(), QLocale::Russian);
    QCOMPARE(calendar->locale().standaloneMonthName(4), QStringLiteral("апрель"));
}

QTEST_MAIN(TestJournalDialogs)
#include "test_journal_dialogs.moc"
