/*
 * Checks how the desktop's wish for less motion is read from the settings portal over D-Bus: first
 * the decoding of single values, then a live reader on a private session bus. The two settings
 * point opposite ways: reduced-motion asks for less motion when it is 1, enable-animations when it
 * is false. The live tests run the event loop until the reader changes, or for a fixed time where
 * nothing should change.
 */
#include <gtest/gtest.h>

#include <QDBusVariant>

#include "platform/qt/ReduceMotion.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

// Puts the value inside as many layers of QDBusVariant as asked: depth 2 gives a variant holding a
// variant holding the value, and depth 0 would return it as it came.
QVariant wrapped(QVariant value, int depth) {
    for (int i = 0; i < depth; ++i) value = QVariant::fromValue(QDBusVariant(value));
    return value;
}

TEST(PortalReduceMotion, ReadsBothSettingsAndNothingElse) {
    const QString standard = QStringLiteral("org.freedesktop.appearance");
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    const QString reduced = QStringLiteral("reduced-motion");
    const QString animations = QStringLiteral("enable-animations");
    struct Case {
        QString ns;
        QString key;
        QVariant value;
        std::optional<bool> expected;
    };
    // The type counts as well as the number: an int 1 is taken like a uint 1, but a bool for
    // reduced-motion or a uint for enable-animations gives no answer. An unknown number such as 7
    // reads as no wish for less motion. Two layers are unwrapped, nine are not, and a key is
    // ignored under the other setting's namespace.
    const Case cases[] = {
        {standard, reduced, wrapped(QVariant(uint(1)), 2), true},
        {standard, reduced, wrapped(QVariant(uint(0)), 2), false},
        {standard, reduced, wrapped(QVariant(uint(1)), 1), true},
        {standard, reduced, QVariant(int(1)), true},
        {standard, reduced, wrapped(QVariant(uint(7)), 2), false},
        {standard, reduced, wrapped(QVariant(true), 2), std::nullopt},
        {standard, reduced, wrapped(QVariant(uint(1)), 9), std::nullopt},
        {gnome, animations, wrapped(QVariant(false), 2), true},
        {gnome, animations, wrapped(QVariant(true), 1), false},
        {gnome, animations, wrapped(QVariant(uint(0)), 2), std::nullopt},
        {gnome, reduced, wrapped(QVariant(uint(1)), 2), std::nullopt},
        {standard, QStringLiteral("color-scheme"), wrapped(QVariant(uint(1)), 2), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortalReduceMotion::fromPortalValue(c.ns, c.key, c.value), c.expected)
            << c.ns.toStdString() << " " << c.key.toStdString();
    }
}

class ReduceMotionOnPrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // bus.
        ASSERT_TRUE(bus.started())
            << "dbus-daemon did not start (scripts/setup installs dbus-daemon)";
    }
    testing::PrivateSessionBus bus;
};

TEST_F(ReduceMotionOnPrivateBus, FollowsAnnouncedChangesOfEitherSetting) {
    testing::FakeSettingsPortal portal(bus.connect("portal"), 0);
    ASSERT_TRUE(portal.publish());
    PortalReduceMotion reader(bus.connect("reader"));
    int changes = 0;
    QObject::connect(&reader, &ReduceMotion::reduceMotionChanged, [&] { ++changes; });
    testing::processEventsUntil([] { return false; }, 200);  // the reads are refused
    EXPECT_FALSE(reader.reduceMotion());

    portal.emitChange(QStringLiteral("org.freedesktop.appearance"),
                      QStringLiteral("reduced-motion"), 1);
    ASSERT_TRUE(testing::processEventsUntil([&] { return reader.reduceMotion(); }));
    portal.emitChange(QStringLiteral("org.freedesktop.appearance"),
                      QStringLiteral("reduced-motion"), 0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !reader.reduceMotion(); }));
    // Another setting of the same namespace changes nothing.
    portal.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                      1);
    testing::processEventsUntil([] { return false; }, 100);
    EXPECT_FALSE(reader.reduceMotion());
    // One for switching on and one for switching off; neither the refused reads nor the other
    // setting may add to it.
    EXPECT_EQ(changes, 2);
}

TEST_F(ReduceMotionOnPrivateBus, WithoutAPortalMotionIsAllowed) {
    PortalReduceMotion reader(bus.connect("lonely"));
    bool changed = false;
    QObject::connect(&reader, &ReduceMotion::reduceMotionChanged, [&] { changed = true; });
    // The condition never holds, so the loop runs the full 300 ms, leaving time for a late signal
    // to show.
    testing::processEventsUntil([] { return false; }, 300);
    EXPECT_FALSE(reader.reduceMotion());
    EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace tw::platform::qt
