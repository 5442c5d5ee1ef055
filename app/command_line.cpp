#include "command_line.h"

#include <QCommandLineOption>
#include <QCoreApplication>

void setupCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("tavrel-Ocr"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("u"), QStringLiteral("dbus")},
                                        QCoreApplication::translate("main", "Start  from dbus.")));
    parser.addPositionalArgument(QStringLiteral("file"), QCoreApplication::translate("main", "Image file to open."));
}
