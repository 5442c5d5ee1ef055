#pragma once

#include "desktop.h"
#include "ocr_process.h"
#include "xvfb_display.h"

#include <QDBusInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// A private X server and, on this run's private session bus, the real tavrel-ocr as the
// first instance, reached over the bus the way another program reaches it.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the first instance and waits until it owns the bus name.
    void startService(const QStringList& args = {QStringLiteral("-u")}, const QString& workingDir = QString());

    // Ends the first instance and waits until its name is gone from the bus.
    void stopService();
    OcrProcess& service() { return *m_service; }
    const Desktop& desktop() const { return *m_desktop; }
    QProcessEnvironment environment() const { return ocrEnvironment(m_display.name()); }
    QDBusInterface& ocrBus();
    int windowCount() const;
    // Waits until the service shows `count` windows; answers the count it ends with.
    int waitForWindows(int count) const;
    // A call answered after every earlier one (it writes "openImageAndName 56" and nothing
    // else), then time for the X server to map what those calls opened.
    void settle();
    // Sends a request that opens a window until the service accepts it: a recognition that
    // is still running refuses it. Answers whether it was accepted in the end.
    bool sendUntilAccepted(const std::function<void()>& send);
    int refusals();
    // Output of a command-line D-Bus client run on this bus.
    QString runClient(const QString& program, const QStringList& args);

    QString imagePath(const QString& fileName, const QStringList& lines = {QStringLiteral("hello")});
    QString dir() const { return m_dir.path(); }

private:
    XvfbDisplay m_display;
    std::unique_ptr<Desktop> m_desktop;
    std::unique_ptr<OcrProcess> m_service;
    std::unique_ptr<QDBusInterface> m_bus;
    QTemporaryDir m_dir;
};
