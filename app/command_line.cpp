/*
 * Builds the command line: the service option is made once and handed to setupCommandLine, so main
 * can later test that same object with isSet, while fileArgument reads the raw argv apart from the
 * parser.
 */
#include "command_line.h"

#include <QCoreApplication>
#include <QStringList>

QCommandLineOption makeDbusOption()
{
    return QCommandLineOption(QStringList{QStringLiteral("u"), QStringLiteral("dbus")},
                              QCoreApplication::translate("main", "Start  from dbus."));
}

void setupCommandLine(QCommandLineParser& parser, const QCommandLineOption& dbusOption)
{
    parser.setApplicationDescription(QStringLiteral("tavrel-Ocr"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(dbusOption);
}

QString fileArgument(int argc, char** argv)
{
    if (argc < 2)
        return QString();
    return QString::fromUtf8(argv[1]);
}
