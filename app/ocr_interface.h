#pragma once

#include <QDBusAbstractInterface>
#include <QDBusPendingReply>
#include <QImage>
#include <QString>

// Client proxy for "com.tavrel.Ocr". Every call blocks until the reply or an error, which
// comes back inside the returned reply.
class OcrInterface : public QDBusAbstractInterface {
    Q_OBJECT

public:
    static const char* staticInterfaceName();

    OcrInterface(const QString& service, const QString& path, const QDBusConnection& connection,
                 QObject* parent = nullptr);
    ~OcrInterface() override;

public Q_SLOTS:
    QDBusPendingReply<> openFile(QString filePath);
    QDBusPendingReply<> openImage(QImage image);
    QDBusPendingReply<> openImageAndName(QImage image, QString imageName);
};
