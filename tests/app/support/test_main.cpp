// One QApplication for the whole run; D-Bus test programs first move onto a bus of their own.
#include "private_bus.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    reexecOnPrivateBusIfWanted(argc, argv);
    // Listing the tests at build time happens without CTest's environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
