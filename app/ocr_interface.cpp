/*
 * Each method of the client proxy builds its call by name with callWithArgumentList. Images are
 * encoded with ImagePayload so they travel as byte arrays that match the adaptor's signatures.
 */
#include "ocr_interface.h"

#include "bus_coordinates.h"
#include "image_payload.h"

#include <QDebug>

const char* OcrInterface::staticInterfaceName()
{
    return TavrelBus::kInterfaceName;
}

OcrInterface::OcrInterface(const QString& service, const QString& path, const QDBusConnection& connection,
                           QObject* parent)
    : QDBusAbstractInterface(service, path, staticInterfaceName(), connection, parent)
{
}

OcrInterface::~OcrInterface() = default;

QDBusPendingReply<> OcrInterface::openFile(QString filePath)
{
    // The reply type is left empty, so callers read openFile's bool from the reply message's
    // arguments.
    return callWithArgumentList(QDBus::AutoDetect, QStringLiteral("openFile"), {QVariant(filePath)});
}

QDBusPendingReply<> OcrInterface::openImage(QImage image)
{
    qDebug() << "openImage";
    return callWithArgumentList(QDBus::AutoDetect, QStringLiteral("openImage"),
                                {QVariant(ImagePayload::encode(image))});
}

QDBusPendingReply<> OcrInterface::openImageAndName(QImage image, QString imageName)
{
    qDebug() << "openImageAndName";
    return callWithArgumentList(QDBus::AutoDetect, QStringLiteral("openImageAndName"),
                                {QVariant(ImagePayload::encode(image)), QVariant(imageName)});
}
