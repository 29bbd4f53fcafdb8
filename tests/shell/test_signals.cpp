// A terminating signal to the running program, mid-read against the simulator: the program
// ends by that signal and leaves the port free (no exclusive mode left on the terminal),
// so that the next program, or the same one started again, can take it.
#include <QProcess>
#include <QtTest>

#include <csignal>

#include "device_simulator.h"
#include "image_builder.h"
#include "link/mbus.h"
#include "shell/port_list.h"

namespace {

constexpr int HangGuardMs = 60000;

} // namespace

class SignalsTest : public QObject {
    Q_OBJECT

  private slots:
    void endingSignalMidReadLeavesThePortFree_data();
    void endingSignalMidReadLeavesThePortFree();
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
    QTRY_COMPARE_WITH_TIMEOUT(next.Connect(device.PortPath(), 3, 0, 1, 1), int(ResultOk), HangGuardMs);
}

QTEST_MAIN(SignalsTest)
#include "test_signals.moc"
