/*
 * The entry point sets up the heap and the Wayland shell, parses the command line and then lets
 * the bus role choose the path. A later start only forwards its file and exits. A first start
 * exports the application object with its adaptor and, in service mode, just waits for calls.
 * Otherwise the file argument is opened, and the start window is shown only when that fails.
 */
#include "bus_coordinates.h"
#include "command_line.h"
#include "control_widget.h"
#include "dbus_ocr_adaptor.h"
#include "instance_role.h"
#include "later_instance.h"
#include "ocr_application.h"
#include "service_release.h"
#include "wayland_session.h"
#include "window_centring.h"

#include <process_heap.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDebug>

#include <memory>

int main(int argc, char* argv[])
{
    prepareProcessHeap();
    // The Wayland platform plugin reads this when the application starts.
    if (isWaylandSession())
        qputenv("QT_WAYLAND_SHELL_INTEGRATION", "kwayland-shell");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tavrel"));
    QCoreApplication::setApplicationName(QStringLiteral("tavrel-ocr"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    const QCommandLineOption dbusOption = makeDbusOption();
    QCommandLineParser parser;
    setupCommandLine(parser, dbusOption);
    parser.process(app);

    // Created before the role is known, so a later start can parent its proxy to it.
    OcrApplication* application = OcrApplication::instance();
    const QString filePath = fileArgument(argc, argv);

    QDBusConnection connection = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(TavrelBus::kServiceName);
    const QString path = QString::fromLatin1(TavrelBus::kObjectPath);

    const InstanceRole role = takeInstanceRole(connection, service);
    if (role == InstanceRole::Later)
        return forwardToRunningInstance(filePath, application);
    if (role == InstanceRole::Alone && !mayRunWithoutBus(parser.isSet(dbusOption), connection))
        return 1;

    if (role == InstanceRole::First) {
        releaseServiceOnQuit(connection, service, path);
        connection.registerObject(path, application, QDBusConnection::ExportAdaptors);
        // The adaptor is a child of the application object and calls it by method name;
        // ExportAdaptors above publishes it at the object path.
        new DbusOcrAdaptor(application);

        if (parser.isSet(dbusOption)) {
            qDebug() << "dbus register waiting!";
            return app.exec();
        }
    }
    // An empty or refused path returns false here and falls through to the start window, and this
    // holds for the First and Alone roles alike.
    if (application->openFile(filePath))
        return app.exec();

    // Kept until the process ends; closing it only hides it.
    std::unique_ptr<ControlWidget> startWindow = std::make_unique<ControlWidget>(nullptr);
    startWindow->resize(800, 600);
    startWindow->show();
    centreOnDefaultScreen(startWindow.get());
    return app.exec();
}
