// A terminating signal to the running program, mid-read against the simulator: the program
// ends by that signal and leaves the port free (no exclusive mode left on the terminal),
// so that the next program, or the same one started again, can take it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/syscall.h>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/mbus.h"
#include "shell/port_list.h"

namespace {

constexpr int HangGuardMs = 60000;
// A signal handler runs at once; this only keeps a broken one from stalling the test.
constexpr int ReleaseGuardMs = 10000;

} // namespace

class SignalsTest : public QObject {
    Q_OBJECT

  private slots:
    void endingSignalMidReadLeavesThePortFree_data();
    void endingSignalMidReadLeavesThePortFree();
    void terminationOfAHungProgramLeavesThePortFree();
};

void SignalsTest::endingSignalMidReadLeavesThePortFree_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void SignalsTest::endingSignalMidReadLeavesThePortFree() {
    QFETCH(int, signal);
    DeviceSimulator device(MakeSampleImage());
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    // At the line's own pace the whole image takes minutes: the signal comes mid-read.
    device.SetPacing(19200);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ExtraPortsVariable, QString::fromStdString(device.PortPath()));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(SIGNAL_DRIVER, {});
    QVERIFY(program.waitForStarted(HangGuardMs));
    QByteArray said;
    while (!said.contains("reading") && program.waitForReadyRead(HangGuardMs)) {
        said += program.readAllStandardOutput();
    }
    if (!said.contains("reading")) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(said.contains("reading"), said.constData());
    QTRY_VERIFY_WITH_TIMEOUT(device.GetStats().WindowReads > 0, HangGuardMs);
    QVERIFY(device.ExclusiveModeOn());

    ::kill(static_cast<pid_t>(program.processId()), signal);

    QVERIFY(program.waitForFinished(HangGuardMs));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QVERIFY(!device.ExclusiveModeOn());
    // The simulator may still be sending the answer the program was reading: the first probe
    // of the next program can hear its tail, as on a real line. The port itself is free.
    TMBus next;
    QTRY_COMPARE_WITH_TIMEOUT(next.Connect(device.PortPath(), PresetLine, 1), int(ResultOk), HangGuardMs);
}

// True once a thread of `pid` sits in write(2) on `fd` (/proc gives a blocked call's number
// and first argument).
bool BlockedWriting(qint64 pid, int fd) {
    const QString wanted = QStringLiteral("%1 0x%2 ").arg(SYS_write).arg(fd, 0, 16);
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile call(tasks.filePath(task + "/syscall"));
        if (call.open(QIODevice::ReadOnly) && QString::fromLatin1(call.readAll()).startsWith(wanted))
            return true;
    }
    return false;
}

// A program hung mid-read with the port open (its read blocked in a write no interrupt ends)
// gets SIGTERM and then, as from a service manager that has waited long enough, SIGKILL: the
// port must not stay exclusive, which only the signal handler itself can see to.
void SignalsTest::terminationOfAHungProgramLeavesThePortFree() {
    DeviceSimulator device(MakeSampleImage());
    std::string error;
    QVERIFY2(device.Start(&error), error.c_str());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ExtraPortsVariable, QString::fromStdString(device.PortPath()));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(SIGNAL_DRIVER, {"--hang-reading"});
    QVERIFY(program.waitForStarted(HangGuardMs));
    const auto killProgram = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(HangGuardMs);
    });
    QByteArray said;
    while (!said.contains('\n') && program.waitForReadyRead(HangGuardMs)) {
        said += program.readAllStandardOutput();
    }
    QVERIFY2(said.startsWith("reading "), said.constData());
    const int stalled = said.mid(8).trimmed().toInt();
    QTRY_VERIFY_WITH_TIMEOUT(BlockedWriting(program.processId(), stalled), HangGuardMs);
    QVERIFY(device.ExclusiveModeOn());

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);

    QTRY_VERIFY_WITH_TIMEOUT(!device.ExclusiveModeOn(), ReleaseGuardMs);
    QCOMPARE(program.state(), QProcess::Running); // still hung: the handler alone freed the port
    program.kill();
    QVERIFY(program.waitForFinished(HangGuardMs));
    QVERIFY(!device.ExclusiveModeOn());
}

QTEST_MAIN(SignalsTest)
#include "test_signals.moc"
