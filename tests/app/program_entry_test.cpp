// How tavrel-ocr starts: its modes as the first instance, a later start, no bus, bad options.
#include "fifo_watch.h"
#include "service_fixture.h"
#include "text_images.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace {

class ProgramEntry : public ServiceFixture {};

} // namespace

// Each case starts a fresh first instance and stops it at the end of the round, so the line counts
// start from zero. With a window, its geometry tells which window opened: 800 x 600 on 1920 x 1080
// is the start window at (560, 240), and 840 x 550 is an image's window at (540, 265). Cases with
// -u or --dbus anywhere open no window and log once that they wait on the bus.
TEST_F(ProgramEntry, FirstInstanceModes)
{
    const QString image = imagePath(QStringLiteral("start.png"));
    const struct {
        const char* what;
        QStringList args;
        int windows;
        QRect geometry;
        bool waiting;
    } cases[] = {
        {"no argument: start window", {}, 1, QRect(560, 240, 800, 600), false},
        {"an image: its window, centred", {image}, 1, QRect(540, 265, 840, 550), false},
        {"not an image: start window", {dir()}, 1, QRect(560, 240, 800, 600), false},
        {"-u", {QStringLiteral("-u")}, 0, QRect(), true},
        {"--dbus then an image", {QStringLiteral("--dbus"), image}, 0, QRect(), true},
        {"an image then -u", {image, QStringLiteral("-u")}, 0, QRect(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startService(c.args);
        if (c.windows > 0) {
            ASSERT_EQ(waitForWindows(c.windows), c.windows);
            const QString window = desktop().visibleWindows(service().pid()).value(0);
            EXPECT_EQ(desktop().waitForGeometry(window, c.geometry), c.geometry);
        } else {
            // With no window to wait for, settle gives the instance time to open one if it were
            // going to.
            settle();
            EXPECT_EQ(windowCount(), 0);
        }
        EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^dbus register waiting!$"))),
                  c.waiting ? 1 : 0);
        // The file line appears once in every windowed case, even the directory one, so the
        // argument is handed on even when it is no image.
        EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openFile 47 "))), c.waiting ? 0 : 1)
            << "the file argument is looked at only without the option";
        EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("^openFile 49$"))), 0);
        EXPECT_TRUE(service().isRunning());
        stopService();
    }
}

// One -u instance runs from the elsewhere directory for the whole test, and each case starts a
// second process from dir(). The later start resolves a relative path against its own working
// directory: elsewhere/../relative.png becomes dir()/relative.png, not the running instance's
// copy. It forwards even non-images, the option itself and, with no argument, an empty path, and
// its exit code and single stderr reason follow the answer it gets.
TEST_F(ProgramEntry, LaterStartForwardsItsFileAndExitsWithWhatTheRunningOneAnswered)
{
    // The running instance works elsewhere and has a file of the same name there.
    ASSERT_TRUE(QDir(dir()).mkpath(QStringLiteral("elsewhere")));
    const QString elsewhere = dir() + QStringLiteral("/elsewhere");
    imagePath(QStringLiteral("elsewhere/relative.png"), {QStringLiteral("the other one")});
    startService({QStringLiteral("-u")}, elsewhere);
    const QString image = imagePath(QStringLiteral("forwarded.png"));
    // A file with the same name next to the later start, so the test can see whose directory
    // resolved the relative path.
    imagePath(QStringLiteral("relative.png"));
    const QString text = dir() + QStringLiteral("/notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("words, not pixels\n");
    file.close();

    // windows is a running total, because each accepted image adds one window to the same running
    // instance.
    const struct {
        const char* what;
        QStringList args;
        QString forwarded;
        int exitCode;
        QString reason; // the one line on stderr, none when a window opened
        int windows;
    } cases[] = {
        {"no argument", {}, QString(), 1, QStringLiteral("no file given"), 0},
        {"the option alone", {QStringLiteral("-u")}, QStringLiteral("-u"), 1, QStringLiteral("not an image"), 0},
        {"not an image", {QStringLiteral("notes.txt")}, text, 1, QStringLiteral("not an image"), 0},
        {"missing", {QStringLiteral("gone.png")}, dir() + QStringLiteral("/gone.png"), 1,
         QStringLiteral("not an image"), 0},
        {"an image", {image}, image, 0, QString(), 1},
        {"a path relative to the later start", {QStringLiteral("relative.png")}, dir() + QStringLiteral("/relative.png"),
         0, QString(), 2},
        {"one with dots", {QStringLiteral("elsewhere/../relative.png")}, dir() + QStringLiteral("/relative.png"), 0,
         QString(), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is escaped so that characters such as dots match literally. Counting before the
        // run lets the check below see a new line even when an earlier case sent the same path.
        const QString line = QStringLiteral("^openFile 47 \"%1\"$").arg(QRegularExpression::escape(c.forwarded));
        const int before = service().countLines(QRegularExpression(line));
        FinishedRun later;
        // A start that arrives while the first instance is recognising is refused, which raises
        // refusals(). The run is then repeated 200 ms later, up to 50 times, and the first run
        // that adds no refusal is the one checked.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int refused = refusals();
            later = runOcrToEnd(c.args, environment(), dir());
            settle();
            if (refusals() == refused)
                break;
            QThread::msleep(200); // the first instance was still recognising
        }
        EXPECT_TRUE(later.finished);
        EXPECT_EQ(later.exitCode, c.exitCode) << later.log.toStdString();
        EXPECT_TRUE(later.log.contains(QStringLiteral("main 117"))) << later.log.toStdString();
        // Only lines beginning with the program name count as reasons, so other log lines do not
        // disturb the count.
        const QStringList reasons = later.log.split(QLatin1Char('\n')).filter(QRegularExpression("^tavrel-ocr: "));
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(reasons.isEmpty()) << later.log.toStdString();
        } else {
            EXPECT_EQ(reasons.size(), 1) << later.log.toStdString();
            EXPECT_TRUE(reasons.value(0).contains(c.reason)) << later.log.toStdString();
        }
        // The running instance must log the forwarded path in every case, including those where
        // the later start exits 1.
        EXPECT_GT(service().countLines(QRegularExpression(line)), before) << service().log().toStdString();
        EXPECT_EQ(waitForWindows(c.windows), c.windows);
    }
    // The name still belongs to the first instance, so no later start took it over.
    EXPECT_EQ(qint64(QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("com.tavrel.Ocr")).value()),
              service().pid());
}

TEST_F(ProgramEntry, LaterStartThatGetsNoAnswerSaysSoAndExitsOne)
{
    // This test owns the name but serves no object there, so the call comes back as an
    // error; the event loop runs meanwhile so that the error is sent at once.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(QStringLiteral("com.tavrel.Ocr")));
    QProcess later;
    later.setProcessEnvironment(environment());
    later.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    // The loop ends when the process finishes or after 60 s, whichever comes first; the state
    // check below tells which happened.
    QObject::connect(&later, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    later.start(ocrExecutable(), {imagePath(QStringLiteral("unanswered.png"))});
    loop.exec();
    // The name is released before any assertion, so a failing ASSERT cannot leave it held for
    // later tests.
    QDBusConnection::sessionBus().unregisterService(QStringLiteral("com.tavrel.Ocr"));
    ASSERT_EQ(later.state(), QProcess::NotRunning);
    EXPECT_EQ(later.exitCode(), 1);
    const QString log = QString::fromUtf8(later.readAll());
    const QStringList reasons = log.split(QLatin1Char('\n')).filter(QRegularExpression("^tavrel-ocr: "));
    ASSERT_EQ(reasons.size(), 1) << log.toStdString();
    EXPECT_TRUE(reasons.at(0).contains(QStringLiteral("no answer from the running instance"))) << log.toStdString();
}

TEST_F(ProgramEntry, WithoutAnyBusTheStartRunsAloneAndWarns)
{
    QProcessEnvironment env = environment();
    // The bus address points at a path under the test directory, so the start finds no session bus
    // there.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(dir()));
    const QRegularExpression warning(QStringLiteral("^tavrel-ocr: warning: no D-Bus session bus"));

    OcrProcess alone({imagePath(QStringLiteral("lonely.png"))}, env);
    ASSERT_EQ(desktop().waitForWindowCount(alone.pid(), 1), 1) << alone.log().toStdString();
    const QString window = desktop().visibleWindows(alone.pid()).value(0);
    EXPECT_EQ(desktop().waitForGeometry(window, QRect(540, 265, 840, 550)), QRect(540, 265, 840, 550))
        << "the image's own window, not the start window";
    EXPECT_EQ(alone.countLines(warning), 1) << alone.log().toStdString();
    // The later starts in the forwarding test always log main 117; a start that runs alone must
    // not.
    EXPECT_EQ(alone.countLines(QRegularExpression(QStringLiteral("^main 117$"))), 0);
    EXPECT_TRUE(alone.isRunning());

    // -u cannot do without the bus, so it ends with exit code 1 and exactly one reason line.
    const FinishedRun service = runOcrToEnd({QStringLiteral("-u")}, env);
    EXPECT_TRUE(service.finished);
    EXPECT_EQ(service.exitCode, 1);
    const QStringList lines = service.log.split(QLatin1Char('\n')).filter(QRegularExpression("^tavrel-ocr: "));
    ASSERT_EQ(lines.size(), 1) << service.log.toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("-u/--dbus needs a D-Bus session bus"))) << service.log.toStdString();
}

// Each option ends the process by itself, and none may log main 117. Afterwards the bus name must
// still be free, so neither help, version nor an error registered it.
TEST_F(ProgramEntry, HelpVersionAndUnknownOptionsEndBeforeTheBus)
{
    const struct {
        QString option;
        int exitCode;
        QString output;
    } cases[] = {
        {QStringLiteral("-h"), 0, QStringLiteral("tavrel-Ocr")},
        {QStringLiteral("--help"), 0, QStringLiteral("Start  from dbus.")},
        {QStringLiteral("-v"), 0, QStringLiteral("tavrel-ocr 1.0")},
        {QStringLiteral("--version"), 0, QStringLiteral("tavrel-ocr 1.0")},
        {QStringLiteral("--no-such-option"), 1, QStringLiteral("no-such-option")},
        {QStringLiteral("-x"), 1, QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        const FinishedRun run = runOcrToEnd({c.option}, environment());
        EXPECT_TRUE(run.finished) << c.option.toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << c.option.toStdString();
        EXPECT_TRUE(run.log.contains(c.output)) << c.option.toStdString() << ": " << run.log.toStdString();
        EXPECT_FALSE(run.log.contains(QStringLiteral("main 117"))) << c.option.toStdString();
    }
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.tavrel.Ocr")).value());
}

// There are three ways to reach the one window. In each, the process must exit with 0 once that
// window is gone, and the -u service must keep running while it has no window yet.
TEST_F(ProgramEntry, FirstInstanceRunsUntilTheLastWindowIsClosedThenExitsZero)
{
    const QString image = imagePath(QStringLiteral("closing.png"));
    const struct {
        const char* what;
        QStringList args;
        bool openOverTheBus;
    } cases[] = {
        {"start window", {}, false},
        {"main window from the command line", {image}, false},
        {"service: a window opened over the bus", {QStringLiteral("-u")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startService(c.args);
        if (c.openOverTheBus) {
            settle();
            EXPECT_TRUE(service().isRunning()) << "the service waits with no window";
            ASSERT_TRUE(sendUntilAccepted([&] { ocrBus().call(QStringLiteral("openFile"), image); }));
        }
        ASSERT_EQ(waitForWindows(1), 1);
        // Without a window manager Qt does not honour every close request (a plain
        // QMainWindow drops some too), so close again as a user would.
        const QString window = desktop().visibleWindows(service().pid()).value(0);
        // Up to ten close requests, each followed by a wait of up to 1.5 s for the window to go;
        // the loop also stops once the process has ended.
        for (int attempt = 0; attempt < 10 && service().isRunning(); ++attempt) {
            desktop().closeWindow(window);
            if (desktop().waitForWindowCount(service().pid(), 0, 1500) == 0)
                break;
        }
        EXPECT_EQ(service().waitForExit(), 0)
            << (service().isRunning() ? "still running; " : "did not exit normally; ") << service().log().toStdString();
        stopService();
    }
}

// A FIFO named like an image. Opening a FIFO for reading blocks until a writer appears, so the
// start must not open it; it must show the start window and log that the path is not a regular
// file.
TEST_F(ProgramEntry, AFifoAsTheFirstArgumentShowsTheStartWindowAtOnce)
{
    FifoWatch fifo((dir() + QStringLiteral("/pipe.png")).toStdString());
    ASSERT_TRUE(fifo.created());
    startService({QString::fromStdString(fifo.path())});
    ASSERT_EQ(waitForWindows(1), 1);
    const QString window = desktop().visibleWindows(service().pid()).value(0);
    EXPECT_EQ(desktop().geometry(window).size(), QSize(800, 600)) << "the start window";
    EXPECT_FALSE(fifo.wasOpened()) << "opening a FIFO waits for a writer";
    settle(); // still answering
    EXPECT_EQ(service().countLines(QRegularExpression(QStringLiteral("not a regular file$"))), 1);
}

// The well-known name must be released once the last window closes, even though a recognition is
// still running. The process stays on the bus under its unique name until the page is done. A new
// start then becomes the first instance, and the old process still exits 0.
TEST_F(ProgramEntry, AStartRightAfterClosingABusyLastWindowBecomesTheFirstInstance)
{
    if (!modelsInstalled())
        GTEST_SKIP() << "needs the converted models in /usr/share/tavrel-ocr/model/";
    startService({saveImage(busyPage(), dir(), QStringLiteral("page.png"))});
    ASSERT_EQ(waitForWindows(1), 1);
    // Refused only while the page is being recognised; not an image, so never a window.
    const QString notImage = dir() + QStringLiteral("/notes.txt");
    QFile notes(notImage);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("text\n") > 0);
    notes.close();
    // Sending a non-image until one call is refused shows that recognition has begun, with up to
    // 200 calls. The file can never open a window, so it cannot upset the window count.
    for (int attempt = 0; attempt < 200 && refusals() == 0; ++attempt)
        ocrBus().call(QStringLiteral("openFile"), notImage);
    ASSERT_GT(refusals(), 0) << "the recognition did not start";

    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // The unique connection name of the current owner, kept so the test can check afterwards that
    // this same process is still connected.
    const QString closingProcess = bus->serviceOwner(QStringLiteral("com.tavrel.Ocr")).value();
    ASSERT_FALSE(closingProcess.isEmpty());
    const QString window = desktop().visibleWindows(service().pid()).value(0);
    for (int attempt = 0; attempt < 10; ++attempt) {
        desktop().closeWindow(window);
        if (desktop().waitForWindowCount(service().pid(), 0, 1500) == 0)
            break;
    }
    ASSERT_EQ(desktop().waitForWindowCount(service().pid(), 0), 0);
    // Polls every 50 ms, for up to 60 s, until the name is gone.
    for (int i = 0; i < 1200 && bus->isServiceRegistered(QStringLiteral("com.tavrel.Ocr")).value(); ++i)
        QThread::msleep(50);
    ASSERT_FALSE(bus->isServiceRegistered(QStringLiteral("com.tavrel.Ocr")).value());
    EXPECT_TRUE(bus->isServiceRegistered(closingProcess).value())
        << "the name went only with the process, after its recognition";

    // waitForBusName shows that the new process took the name rather than forwarding to the old
    // one.
    OcrProcess restart({imagePath(QStringLiteral("restart.png"))}, environment());
    ASSERT_TRUE(restart.waitForBusName()) << restart.log().toStdString();
    EXPECT_EQ(qint64(bus->servicePid(QStringLiteral("com.tavrel.Ocr")).value()), restart.pid());
    EXPECT_EQ(desktop().waitForWindowCount(restart.pid(), 1), 1) << restart.log().toStdString();
    EXPECT_EQ(service().waitForExit(), 0) << "the closing process finishes its recognition and ends";
}
