#include "command_line.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("tavrel"));
    QCoreApplication::setApplicationName(QStringLiteral("tavrel-ocr"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCommandLineParser parser;
    setupCommandLine(parser);
    parser.process(app);
    return 0;
}
