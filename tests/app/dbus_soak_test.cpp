// A burst of requests from another program: every one answered, the service still there.
#include "image_payload.h"
#include "service_fixture.h"
#include "text_images.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>

#include <vector>

TEST_F(ServiceFixture, BurstOf200OpenImageCallsIsAnsweredAndOpensOnlyWhatItAccepts)
{
    startService();
    std::vector<QDBusPendingCall> calls;
    // All 200 calls go out before any reply is awaited, each with a two-minute timeout, so later
    // calls arrive while an accepted recognition may still be running.
    for (int i = 0; i < 200; ++i) {
        const QImage image = renderTextImage({QString::number(i)}, 20);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.tavrel.Ocr"), QStringLiteral("/com/tavrel/Ocr"),
                                                           QStringLiteral("com.tavrel.Ocr"), QStringLiteral("openImage"));
        call << ImagePayload::encode(image);
        calls.push_back(QDBusConnection::sessionBus().asyncCall(call, 120000));
    }
    int answered = 0;
    for (QDBusPendingCall& call : calls) {
        call.waitForFinished();
        if (call.reply().type() == QDBusMessage::ReplyMessage)
            ++answered;
    }
    // Every call must get an ordinary reply, whether it was accepted or refused.
    EXPECT_EQ(answered, 200);
    const int refused = refusals();

    // One last call shows the service still answers after the burst.
    const QDBusReply<bool> stillThere = ocrBus().call(QStringLiteral("openFile"), QString());
    ASSERT_TRUE(stillThere.isValid()) << stillThere.error().message().toStdString();
    EXPECT_FALSE(stillThere.value()) << "an empty path opens nothing";

    const int received = service().countLines(QRegularExpression(QStringLiteral("^openImage 67$")));
    const int decoded = service().countLines(QRegularExpression(QStringLiteral("^openImage 73 ")));
    // Every decoded image is either refused or opens a window, so the difference is the number of
    // windows to expect.
    const int accepted = decoded - refused;
    EXPECT_EQ(received, 200);
    EXPECT_EQ(decoded, 200);
    EXPECT_GE(accepted, 1);
    EXPECT_EQ(waitForWindows(accepted), accepted);
    std::cout << "accepted " << accepted << " of 200 requests\n";
}
