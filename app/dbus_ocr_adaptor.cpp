/*
 * Receives the D-Bus calls, decodes image payloads with ImagePayload and forwards each call to the
 * parent by slot name through invokeMethod. The parent must therefore expose invokable methods
 * with exactly these names and argument types.
 */
#include "dbus_ocr_adaptor.h"

#include "image_payload.h"

#include <QDebug>
#include <QImage>
#include <QMetaObject>

DbusOcrAdaptor::DbusOcrAdaptor(QObject* parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

DbusOcrAdaptor::~DbusOcrAdaptor() = default;

void DbusOcrAdaptor::openImage(QByteArray images)
{
    qDebug() << "openImage" << 67;
    const QImage image = ImagePayload::decode(images);
    // A payload that fails to decode arrives as a null QImage, and the receiving method drops it.
    QMetaObject::invokeMethod(parent(), "openImage", Qt::AutoConnection, Q_ARG(QImage, image));
}

void DbusOcrAdaptor::openImageAndName(QByteArray images, QString imageName)
{
    qDebug() << "openImageAndName" << 56;
    const QImage image = ImagePayload::decode(images);
    QMetaObject::invokeMethod(parent(), "openImageAndName", Qt::AutoConnection, Q_ARG(QImage, image),
                              Q_ARG(QString, imageName));
}

bool DbusOcrAdaptor::openFile(QString filePath)
{
    qDebug() << "openFile" << 49;
    bool opened = false;
    // Q_RETURN_ARG can fill opened only when the call runs directly, as AutoConnection does for a
    // parent in the calling thread; if the call does not run, opened stays false.
    QMetaObject::invokeMethod(parent(), "openFile", Qt::AutoConnection, Q_RETURN_ARG(bool, opened),
                              Q_ARG(QString, filePath));
    return opened;
}
