/*
 * The client side of a later start makes the file argument absolute, sends it to the running
 * instance's openFile and turns the boolean reply into the exit code. The reply carries only true
 * or false, so a false is explained here by checking the path again. An empty path, an unreadable
 * file or a non-image gets its own reason; failing those, the other side must have been busy.
 */
#include "later_instance.h"

#include "bus_coordinates.h"
#include "image_input.h"
#include "ocr_interface.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QFileInfo>
#include <QVariant>

#include <cstdio>

namespace {

void explain(const QString& reason)
{
    std::fprintf(stderr, "tavrel-ocr: %s\n", qPrintable(reason));
}

// The running instance answers only false; which refusal it was is found out here.
QString refusalReason(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no file given; nothing was opened");
    // Judged from the header only, and never by opening a FIFO.
    const QString why = ImageInput::fileRefusal(path);
    if (!why.isEmpty())
        return QStringLiteral("%1 is not an image or cannot be read (%2)").arg(path, why);
    return QStringLiteral("the running instance is busy recognising; %1 was not opened, try again later").arg(path);
}

} // namespace

QString forwardedPath(const QString& fileArgument)
{
    // An option in file position passes through unchanged: "-x" stays "-x", while "a.png" typed in
    // /home/u becomes /home/u/a.png.
    if (fileArgument.isEmpty() || fileArgument.startsWith(QLatin1Char('-')))
        return fileArgument;
    return QFileInfo(fileArgument).absoluteFilePath();
}

int forwardToRunningInstance(const QString& fileArgument, QObject* parent)
{
    const QString path = forwardedPath(fileArgument);
    auto* proxy = new OcrInterface(QString::fromLatin1(TavrelBus::kServiceName),
                                   QString::fromLatin1(TavrelBus::kObjectPath), QDBusConnection::sessionBus(), parent);
    qDebug() << "main" << 117;
    // reply() waits for the pending call to finish; the proxy is deleted right after, since only
    // the message is kept.
    const QDBusMessage reply = proxy->openFile(path).reply();
    delete proxy;

    const QVariant answer = reply.arguments().value(0);
    // A D-Bus error and a reply without a bool first argument both count as no answer and give
    // exit code 1.
    if (reply.type() != QDBusMessage::ReplyMessage || answer.userType() != QMetaType::Bool) {
        explain(QStringLiteral("no answer from the running instance (%1)")
                    .arg(reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage()
                                                                     : QStringLiteral("an unexpected reply")));
        return 1;
    }
    if (answer.toBool())
        return 0;
    explain(refusalReason(path));
    return 1;
}
