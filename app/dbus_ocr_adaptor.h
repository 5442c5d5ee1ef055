#pragma once

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QString>

// The service side of "com.tavrel.Ocr": decodes what arrives and hands it to its parent,
// the application object, by method name.
class DbusOcrAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tavrel.Ocr")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.tavrel.Ocr\">\n"
                "    <method name=\"openImage\">\n"
                "      <arg direction=\"in\" type=\"ay\" name=\"openImage\"/>\n"
                "    </method>\n"
                "    <method name=\"openImageAndName\">\n"
                "      <arg direction=\"in\" type=\"ay\" name=\"images\"/>\n"
                "      <arg direction=\"in\" type=\"s\" name=\"imageName\"/>\n"
                "    </method>\n"
                "    <method name=\"openFile\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"openFile\"/>\n"
                "      <arg direction=\"out\" type=\"b\"/>\n"
                "    </method>\n"
                "  </interface>\n")

public:
    explicit DbusOcrAdaptor(QObject* parent);
    ~DbusOcrAdaptor() override;

public Q_SLOTS:
    void openImage(QByteArray images);
    void openImageAndName(QByteArray images, QString imageName);
    // True when a window opened; false when the file was refused or did not load.
    bool openFile(QString filePath);
};
