#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The real tavrel-ocr executable, as another program or a user starts it.
QString ocrExecutable();

// Environment for a tavrel-ocr on the given X display (none: no display at all), with its
// debug lines on standard error and the C locale, so the English models are used.
QProcessEnvironment ocrEnvironment(const QString& display);

// A tavrel-ocr left running, killed at the end of its scope.
class OcrProcess {
public:
    OcrProcess(const QStringList& args, const QProcessEnvironment& env, const QString& workingDir = QString());
    ~OcrProcess();
    OcrProcess(const OcrProcess&) = delete;
    OcrProcess& operator=(const OcrProcess&) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // The exit code once the process has ended by itself; -1 when it is still running
    // after the wait or did not exit normally.
    int waitForExit(int timeoutMs = 30000);
    // Waits until the process owns "com.tavrel.Ocr" on the session bus.
    bool waitForBusName(int timeoutMs = 30000);
    // Everything written to standard error so far.
    QString log();
    int countLines(const QRegularExpression& line);
    bool waitForLine(const QRegularExpression& line, int timeoutMs = 20000);

private:
    QProcess m_process;
    QString m_log;
};

// A tavrel-ocr run to its end, as a later instance or a bad command line.
struct FinishedRun {
    bool finished = false;
    int exitCode = -1;
    QString log;
};
FinishedRun runOcrToEnd(const QStringList& args, const QProcessEnvironment& env, const QString& workingDir = QString(),
                        int timeoutMs = 60000);
