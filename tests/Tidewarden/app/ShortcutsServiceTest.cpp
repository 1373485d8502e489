// The automation actions on a private session bus, as a script or the command line calls them:
// answers, bus errors with their sentences, and values from outside that are refused.

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include "../model/AppModelFixture.hpp"
#include "Tidewarden/app/ShortcutsService.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::app {
namespace {

// Puts the service on a private bus through one connection and calls it through another, over a
// model fed by a scripted battery reader. Service and client share one thread, so every call has
// to keep the event loop and the model turning while it waits.
class ShortcutsServiceTest : public model::AppModelTest {
  protected:
    void SetUp() override {
        testing::qtApplication();
        // A fatal failure in SetUp makes the test body be skipped, so without a bus no test runs
        // into calls that cannot be answered.
        ASSERT_TRUE(bus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
        // Scripted before the model starts and ticks, so that its reading is 70% with the adapter
        // connected.
        reader->current = testing::ScriptedBatteryReader::pluggedIn(70);
        makeAndStart();
        run(model->engine().tick());
        // An empty result means the service was registered; otherwise it would carry the problem.
        ASSERT_EQ(service.registerOn(bus.connect("app")), std::nullopt);
        client = bus.connect("client");
    }

    // Calls `method` with `parameters` and runs the bus and the model until the answer is in.
    QDBusMessage call(const QString& method, const QVariantMap& parameters = {}) {
        auto message = QDBusMessage::createMethodCall(kShortcutsBusName, kShortcutsObjectPath,
                                                      kShortcutsInterface, method);
        // The whole map travels as a single argument, and an empty one is sent as well, so each
        // method receives the same shape of message.
        message << parameters;
        // Must not block: the answer is produced on this same thread, and a waiting call would
        // keep the service from giving it.
        QDBusPendingCall pending = client.asyncCall(message, 10'000);
        // Each round handles bus events for up to about 1 ms and then lets the model work. The
        // loop ends as soon as the answer is in, or gives up after 10,000 rounds.
        for (int i = 0; i < 10'000 && !pending.isFinished(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            pump();
        }
        EXPECT_TRUE(pending.isFinished()) << method.toStdString();
        return pending.reply();
    }

    testing::PrivateSessionBus bus;
    // Takes a function and not the model, because this member is built before SetUp has started
    // one.
    ShortcutsService service{[this] { return model.get(); }};
    // An unconnected placeholder, since the type has no default constructor; SetUp replaces it.
    QDBusConnection client{QString()};
};

TEST_F(ShortcutsServiceTest, AnswersWithTheSentenceOrTheValue) {
    auto reply = call("SetChargeLimit", {{"percent", 70}});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toString(), "Charge limit set to 70%.");
    EXPECT_EQ(model->engine().settings().get().chargeLimit, 70);

    reply = call("GetChargeLimit");
    ASSERT_EQ(reply.arguments().size(), 1);
    // The type is checked on its own because toLongLong() would also convert a smaller integer or
    // a numeric string.
    EXPECT_EQ(reply.arguments().front().metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(reply.arguments().front().toLongLong(), 70);

    reply = call("GetChargingState");
    // The battery stands at 70% and the limit has just been set to 70.
    EXPECT_EQ(reply.arguments().value(0).toString(), "Anchored at 70%");

    reply = call("StopSpecialMode");
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    // An action without a value answers with an empty reply, which still tells the caller that it
    // succeeded.
    EXPECT_TRUE(reply.arguments().isEmpty());
}

TEST_F(ShortcutsServiceTest, RefusalsAreNamedErrorsWithTheirSentence) {
    struct Case {
        QString method;
        QVariantMap parameters;
        QString error;
        QString sentence;
    };
    // For the limit, 150 is out of range, while "80" and 80.0 have a good value in the wrong type.
    // 4294967376 is 2^32 + 80, so cutting it to 32 bits before the range check would let it pass
    // as 80. "Off" differs from an allowed word only in its capital. The mode "low" gets past the
    // argument check and fails for want of the helper, hence the other error name.
    const std::vector<Case> cases = {
        {"SetChargeLimit",
         {{"percent", 150}},
         kInvalidArgumentsError,
         "“Limit” must be a whole number from 20 to 100."},
        {"SetChargeLimit",
         {{"percent", "80"}},
         kInvalidArgumentsError,
         "“Limit” must be a whole number from 20 to 100."},
        {"SetChargeLimit",
         {{"percent", 80.0}},
         kInvalidArgumentsError,
         "“Limit” must be a whole number from 20 to 100."},
        {"SetChargeLimit",
         {{"percent", QVariant::fromValue(qulonglong(4294967376ULL))}},
         kInvalidArgumentsError,
         "“Limit” must be a whole number from 20 to 100."},
        {"SetMagSafeLight",
         {{"light", "Off"}},
         kInvalidArgumentsError,
         "“Light” must be one of automatic, green, orange, orangeBlinking, off."},
        {"SetPowerMode",
         {{"mode", "low"}},
         "app.tidewarden.Error.helperMissing",
         "Install Tidewarden's helper first, from its menu bar window."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence.toStdString());
        const auto reply = call(c.method, c.parameters);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), c.error);
        EXPECT_EQ(reply.errorMessage(), c.sentence);
    }
    // Still the limit from before, so the refused 150 was not stored.
    EXPECT_EQ(model->engine().settings().get().chargeLimit, 80);

    reader->current = testing::ScriptedBatteryReader::onBattery(70);
    // The model learns of the unplugged adapter on a tick, so one must run before the call.
    run(model->engine().tick());
    const auto reply = call("StartDischarge");
    EXPECT_EQ(reply.errorName(), "app.tidewarden.Error.needsAdapter");
    EXPECT_EQ(reply.errorMessage(), "Connect the power adapter first.");
}

TEST_F(ShortcutsServiceTest, IntrospectionListsEveryActionWithItsAnswerType) {
    const QString xml = service.introspect(kShortcutsObjectPath);
    EXPECT_TRUE(xml.contains(R"(<method name="GetBatteryTemperature">)"));
    // "d" is the D-Bus type code for a double.
    EXPECT_TRUE(xml.contains(R"(<arg name="answer" type="d" direction="out"/>)"));
    // Adding or removing an action has to change this number too.
    EXPECT_EQ(xml.count("<method "), 14);
    // A method the service does not have is the bus's own error, not an answer.
    const auto reply = call("Reboot");
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
}

}  // namespace
}  // namespace tw::app
