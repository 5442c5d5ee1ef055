/*
 * Starts the tavrel-ocr executable for tests and watches it from outside. ocrEnvironment builds
 * its environment; OcrProcess keeps one instance running and gathers its standard error into
 * m_log; runOcrToEnd runs one to completion with both output channels merged. OcrProcess discards
 * standard output, so log, countLines and waitForLine all read the same growing error text. Every
 * wait polls rather than waiting for signals, because no event loop runs while a test waits. The
 * destructor kills an instance that is still running.
 */
#include "ocr_process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

QString ocrExecutable()
{
    return QStringLiteral(TAVREL_OCR_EXECUTABLE);
}

QProcessEnvironment ocrEnvironment(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited session and locale variables are dropped so that they cannot override the display
    // choice or the C.UTF-8 locale set below.
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "LANGUAGE", "LC_MESSAGES", "LC_CTYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // An empty display means no X server: DISPLAY is removed and Qt draws offscreen. Otherwise the
    // xcb platform is pinned to the given display.
    if (display.isEmpty()) {
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    return env;
}

OcrProcess::OcrProcess(const QStringList& args, const QProcessEnvironment& env, const QString& workingDir)
{
    m_process.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        m_process.setWorkingDirectory(workingDir);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setReadChannel(QProcess::StandardError);
    m_process.start(ocrExecutable(), args);
    // A failed start is not reported here; isRunning then answers false, so the bus and line waits
    // return at once.
    m_process.waitForStarted(10000);
}

OcrProcess::~OcrProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool OcrProcess::waitForBusName(int timeoutMs)
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms, and stops early if the process exits, so a crash does not cost the whole
    // timeout.
    while (clock.elapsed() < timeoutMs && isRunning()) {
        if (bus->isServiceRegistered(QStringLiteral("com.tavrel.Ocr")).value())
            return true;
        QThread::msleep(50);
    }
    return false;
}

int OcrProcess::waitForExit(int timeoutMs)
{
    // waitForFinished also fails for a process that had already ended, so the state check lets
    // that case go on to read its exit code.
    if (!m_process.waitForFinished(timeoutMs) && m_process.state() != QProcess::NotRunning)
        return -1;
    // log() drains the pipe while the process runs; whatever remains after the exit is appended
    // next.
    log();
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString OcrProcess::log()
{
    // Without an event loop here, QProcess reads the pipe only inside its waits.
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(20)) {
    }
    m_log += QString::fromUtf8(m_process.readAllStandardError());
    return m_log;
}

int OcrProcess::countLines(const QRegularExpression& line)
{
    int count = 0;
    // Each call splits the whole log, so the count covers every matching line since the start, not
    // only the new ones.
    for (const QString& text : log().split(QLatin1Char('\n'))) {
        if (line.match(text).hasMatch())
            ++count;
    }
    return count;
}

bool OcrProcess::waitForLine(const QRegularExpression& line, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (countLines(line) == 0) {
        // One last count after the deadline or the exit catches lines that arrived during the
        // final wait.
        if (clock.elapsed() > timeoutMs || !isRunning())
            return countLines(line) > 0;
        m_process.waitForReadyRead(100);
    }
    return true;
}

FinishedRun runOcrToEnd(const QStringList& args, const QProcessEnvironment& env, const QString& workingDir,
                        int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ocrExecutable(), args);
    FinishedRun run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    // A run killed after its timeout ends as a crash, so its exitCode reads -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.log = QString::fromUtf8(process.readAll());
    return run;
}
