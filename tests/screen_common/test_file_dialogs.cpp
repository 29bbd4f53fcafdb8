// The file dialogs' columns in the screens' locale, whatever the environment's: under
// LANG=C.UTF-8 (this test's environment) the toolkit's own would say "Folder", "2.00 KiB" and
// "3 Dec 2026 14:05".

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include "screen_common/file_dialogs.h"
#include "screen_common/language.h"

class TestFileDialogs : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void columnsSpeakRussian();
};

void TestFileDialogs::initTestCase() {
    InstallRussianLanguage();
}

namespace {

// The texts of the row named `name` in the dialog's detail view; empty while the folder is
// still being read.
QStringList RowOf(QFileDialog* dialog, const QString& name) {
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view || !view->model()) {
        return {};
    }
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        if (model->index(row, 0, view->rootIndex()).data().toString() != name) {
            continue;
        }
        QStringList texts;
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
            texts.append(model->index(row, column, view->rootIndex()).data().toString());
        }
        return texts;
    }
    return {};
}

} // namespace

void TestFileDialogs::columnsSpeakRussian() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("архив")));
    QFile image(folder.filePath(QStringLiteral("образ.img")));
    QVERIFY(image.open(QIODevice::WriteOnly));
    QCOMPARE(image.write(QByteArray(2048, 'x')), 2048);
    QVERIFY(image.flush()); // a write after the time would set it again
    QVERIFY(
        image.setFileTime(QDateTime(QDate(2026, 12, 3), QTime(14, 5)), QFileDevice::FileModificationTime));
    image.close();
    SetLastUsedFolder(folder.path());

    QStringList folderRow, imageRow;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        folderRow = RowOf(dialog, QStringLiteral("архив"));
        imageRow = RowOf(dialog, QStringLiteral("образ.img"));
        if (folderRow.size() == 4 && imageRow.size() == 4 && !imageRow.at(3).isEmpty()) {
            dialog->reject();
        }
    });
    poll.start(10);
    // Not a measure of anything: a folder never read ends the test rather than holding it.
    QTimer::singleShot(20000, this, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            static_cast<QDialog*>(modal)->reject();
        }
    });
    QCOMPARE(AskImageFileToOpen(nullptr), QString());

    QCOMPARE(folderRow.value(2), QStringLiteral("Папка"));
    QCOMPARE(imageRow.value(1),
             QStringLiteral("2,00 KiB")); // the decimal comma; Qt has no Russian unit names
    QCOMPARE(imageRow.value(3), QStringLiteral("03.12.2026 14:05"));
}

QTEST_MAIN(TestFileDialogs)
#include "test_file_dialogs.moc"
