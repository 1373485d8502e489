#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/ColorScheme.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/Subprocess.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

QVariant wrapped(QVariant value, int depth) {
    for (int i = 0; i < depth; ++i) value = QVariant::fromValue(QDBusVariant(value));
    return value;
}

TEST(PortalColorScheme, ReadsThePortalsNumbersAndNothingElse) {
    struct Case {
        QVariant value;
        ColorScheme expected;
    };
    const Case cases[] = {
        {wrapped(QVariant(uint(1)), 2), ColorScheme::preferDark},
        {wrapped(QVariant(uint(2)), 2), ColorScheme::preferLight},
        {wrapped(QVariant(uint(0)), 2), ColorScheme::noPreference},
        {wrapped(QVariant(uint(1)), 1), ColorScheme::preferDark},  // ReadOne's single wrapping
        {QVariant(uint(1)), ColorScheme::preferDark},
        {QVariant(int(1)), ColorScheme::preferDark},
        {wrapped(QVariant(uint(3)), 2), ColorScheme::noPreference},
        {wrapped(QVariant(uint(0xFFFFFFFF)), 2), ColorScheme::noPreference},
        {wrapped(QVariant(QStringLiteral("1")), 2), ColorScheme::noPreference},
        {wrapped(QVariant(true), 2), ColorScheme::noPreference},
        {wrapped(QVariant(1.0), 2), ColorScheme::noPreference},
        {wrapped(QVariant(uint(1)), 9), ColorScheme::noPreference},  // nested beyond any portal
        {QVariant(), ColorScheme::noPreference},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortalColorScheme::fromPortalValue(c.value), c.expected) << c.value.typeName();
    }
}

class PortalOnPrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(bus.started())
            << "dbus-daemon did not start (scripts/setup installs dbus-daemon)";
    }
    testing::PrivateSessionBus bus;
};

TEST_F(PortalOnPrivateBus, FollowsTheSchemeFromTheFirstReadThroughLaterChanges) {
    testing::FakeSettingsPortal portal(bus.connect("portal"), 1);
    ASSERT_TRUE(portal.publish());
    PortalColorScheme reader(bus.connect("reader"));
    int changes = 0;
    QObject::connect(&reader, &ColorSchemeSource::colorSchemeChanged, [&] { ++changes; });

    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return reader.colorScheme() == ColorScheme::preferDark; }));
    EXPECT_EQ(changes, 1);

    portal.setScheme(2);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return reader.colorScheme() == ColorScheme::preferLight; }));
    // Other settings, in this namespace or another, change nothing.
    portal.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                      1);
    portal.emitChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                      1);
    portal.setScheme(0);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return reader.colorScheme() == ColorScheme::noPreference; }));
    EXPECT_EQ(changes, 3);
}

// The portal as a process of its own on the bus: while the reader waits for its first answer, a
// portal living in the reader's own thread could not give one.
class PortalProcess {
  public:
    PortalProcess(const testing::PrivateSessionBus& bus, std::vector<std::string> arguments)
        : process_(withProgram(std::move(arguments)),
                   {{"DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString()}}) {}
    bool ready() { return process_.waitForLine("ready", std::chrono::seconds(30)); }
    // Moves the portal on to its next scheme and waits until it has announced it.
    bool next(const std::string& scheme) {
        process_.signal(SIGUSR1);
        return process_.waitForLine("set " + scheme, std::chrono::seconds(30));
    }

  private:
    static std::vector<std::string> withProgram(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), testing::testProgram("tw_test_settings_portal"));
        return arguments;
    }
    testing::Subprocess process_;
};

TEST_F(PortalOnPrivateBus, AWaitedFirstAnswerIsThereWhenTheReaderIsMade) {
    PortalProcess portal(bus, {"1", "2"});
    ASSERT_TRUE(portal.ready());
    PortalColorScheme reader(bus.connect("waiting"), std::chrono::seconds(10));
    EXPECT_EQ(reader.colorScheme(), ColorScheme::preferDark);

    // Changes follow as without the wait.
    ASSERT_TRUE(portal.next("2"));
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return reader.colorScheme() == ColorScheme::preferLight; }));
}

TEST_F(PortalOnPrivateBus, APortalSlowerThanTheWaitAnswersLater) {
    // The portal answers after 1.5 s, far beyond the reader's 50 ms.
    PortalProcess portal(bus, {"--answer-after", "1500", "1"});
    ASSERT_TRUE(portal.ready());
    PortalColorScheme reader(bus.connect("impatient"), std::chrono::milliseconds(50));
    EXPECT_EQ(reader.colorScheme(), ColorScheme::noPreference);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return reader.colorScheme() == ColorScheme::preferDark; }, 20000));
}

TEST_F(PortalOnPrivateBus, WaitingWithoutAPortalEndsAtOnceWithNoPreference) {
    // The bus answers for a name nobody owns; the wait is no longer than that answer.
    PortalColorScheme reader(bus.connect("alone"), std::chrono::minutes(5));
    EXPECT_EQ(reader.colorScheme(), ColorScheme::noPreference);
}

TEST_F(PortalOnPrivateBus, WithoutAPortalThereIsNoPreference) {
    PortalColorScheme reader(bus.connect("lonely"));
    bool changed = false;
    QObject::connect(&reader, &ColorSchemeSource::colorSchemeChanged, [&] { changed = true; });
    // The failed read comes back as an error reply; give it time to arrive.
    testing::processEventsUntil([] { return false; }, 300);
    EXPECT_EQ(reader.colorScheme(), ColorScheme::noPreference);
    EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace tw::platform::qt
