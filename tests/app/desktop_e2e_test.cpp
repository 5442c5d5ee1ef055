// A user's way through the program on a desktop: open an image, copy its text, open another.
#include "service_fixture.h"
#include "text_images.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

class DesktopUse : public ServiceFixture {
protected:
    // The copy button sits in the bottom bar, right of the free space and left of the save
    // button, and both stay disabled until the result is shown. Clicking along the bar from
    // the middle reaches it first; should the language box open its list on the way, Escape
    // closes it and the round ends. Answers the clipboard once it holds text.
    QString copyWithTheButton(const QString& window, const QRect& geometry)
    {
        const int y = geometry.height() - 24;
        for (int x = geometry.width() / 2; x < geometry.width() - 60; x += 6) {
            desktop().click(window, QPoint(x, y));
            const QString text = desktop().clipboardText();
            if (!text.isEmpty())
                return text;
            if (windowCount() > 1) {
                desktop().pressKey(window, QStringLiteral("Escape"));
                waitForWindows(1);
                break;
            }
        }
        return QString();
    }
};

} // namespace

TEST_F(DesktopUse, OpenCopyTheRecognisedLinesThenASecondStartOpensAnotherWindow)
{
    if (!modelsInstalled())
        GTEST_SKIP() << "needs the converted models in /usr/share/tavrel-ocr/model/";
    const QString first = imagePath(QStringLiteral("first.png"), {QStringLiteral("HELLO WORLD"), QStringLiteral("open source")});
    startService({first});
    ASSERT_EQ(waitForWindows(1), 1);
    const QString window = desktop().visibleWindows(service().pid()).value(0);
    const QRect geometry = desktop().waitForGeometry(window, QRect(540, 265, 840, 550));
    EXPECT_EQ(geometry, QRect(540, 265, 840, 550));

    // The buttons stay disabled until the result is shown, so keep trying until then.
    QString copied;
    QElapsedTimer clock;
    clock.start();
    while (copied.isEmpty() && clock.elapsed() < 120000) {
        copied = copyWithTheButton(window, geometry);
        if (copied.isEmpty())
            QThread::msleep(500);
    }
    const QStringList lines = copied.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << copied.toStdString();
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("HELLO"), Qt::CaseInsensitive)) << copied.toStdString();
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("source"), Qt::CaseInsensitive)) << copied.toStdString();
    EXPECT_EQ(windowCount(), 1) << "no dialog or menu opened on the way";

    const QString second = imagePath(QStringLiteral("second.png"), {QStringLiteral("second image")});
    const FinishedRun later = runOcrToEnd({second}, environment());
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(waitForWindows(2), 2);
    EXPECT_TRUE(service().waitForLine(QRegularExpression(
        QStringLiteral("^openFile 47 \"%1\"$").arg(QRegularExpression::escape(second)))));
}
