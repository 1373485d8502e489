// Links of the "tidewarden" scheme: how a link's number is read, and what each link does to the
// dashboard, the limit and the special modes of a running model.

#include <cstdint>
#include <limits>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/automation/DeepLinks.hpp"

namespace tw::model {
namespace {

using core::ChargeMode;

// One text and what it reads as; an empty number means that the text is rejected.
struct NumberCase {
    std::string text;
    std::optional<std::int64_t> number;
};

// The two 64-bit limits are read in full, and one step beyond either gives no number, neither a
// wrapped nor a saturated one. Cutting a number down to a usable percentage happens later, when
// the link is carried out.
TEST(LinkNumberTest, ReadsSignedDecimalsAndNothingElse) {
    const std::vector<NumberCase> cases = {
        {"80", 80},
        {"+80", 80},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"eighty", std::nullopt},
        {"8 0", std::nullopt},
        {"80.0", std::nullopt},
        {" 80", std::nullopt},
        {"٨٠", std::nullopt},  // digits, but not ASCII ones
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseLinkNumber(c.text), c.number) << c.text;
    }
}

// Scheme and host are matched without regard to case, and the host comes out in lower case.
// Escapes are decoded before the number is read: "%2B80" becomes "+80" and then 80. An unreadable
// first component isn't replaced by the second, so limit/eighty/90 has no number.
TEST(DeepLinkTest, TakesSchemeHostAndFirstPathComponent) {
    struct Case {
        std::string url;
        // Empty when the URL isn't one of this scheme's links. That differs from "tidewarden:",
        // which is a link with an empty host.
        std::optional<DeepLink> link;
    };
    const std::vector<Case> cases = {
        {"tidewarden://limit/80", DeepLink{"limit", 80}},
        {"TIDEWARDEN://Dashboard", DeepLink{"dashboard", std::nullopt}},
        {"tidewarden://limit/80/90", DeepLink{"limit", 80}},
        {"tidewarden://limit/eighty/90", DeepLink{"limit", std::nullopt}},
        {"tidewarden://limit/%2B80", DeepLink{"limit", 80}},
        {"tidewarden://limit/80?x=1#top", DeepLink{"limit", 80}},
        {"tidewarden://limit", DeepLink{"limit", std::nullopt}},
        {"tidewarden:", DeepLink{"", std::nullopt}},
        {"tidewarden:limit/80", DeepLink{"", std::nullopt}},
        {"other://limit/80", std::nullopt},
        {"tidewardens://limit/80", std::nullopt},
        {"//limit/80", std::nullopt},
        {"limit/80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDeepLink(c.url), c.link) << c.url;
    }
}

// What one link leaves behind on a model whose limit is 80, plugged in at 95 %.
struct LinkCase {
    std::string url;
    // One entry for each time the dashboard is presented. An entry of nullopt means that it opened
    // without a section being named, while an empty list means that it wasn't opened.
    std::vector<std::optional<DashboardSection>> presented;
    // This equals the starting limit, so a case that leaves it out expects the limit to stay as it
    // was.
    int limit = 80;
    ChargeMode mode = ChargeMode::normal();
    // GoogleTest finds this function by argument-dependent lookup and prints the URL for a failing
    // case, where it would otherwise dump the struct's bytes.
    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.url; }
};

// The parameter interface is added to the ordinary fixture, so the tests further down can use the
// same AppModelTest with TEST_F.
class DeepLinkActionTest : public AppModelTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinkActionTest, DoesWhatTheLinkSays) {
    const auto& c = GetParam();
    // The reading is scripted before the model starts, and the tick then brings the 95 % into the
    // engine. The pause link depends on that level, as it turns it into the limit.
    reader->current = testing::ScriptedBatteryReader::pluggedIn(95);
    makeAndStart();
    run(model->engine().tick());
    // Many cases expect a limit of 80 afterwards, which would say nothing about the link if the
    // model hadn't started there.
    ASSERT_EQ(model->engine().settings().get().chargeLimit, 80);
    // Drops whatever was presented up to now, so that the list holds the link's own effect.
    router.presented.clear();

    handleURL(*model, router, c.url);
    // handleURL is called without awaiting anything, so the work it has queued must run before the
    // state is looked at.
    pump();

    EXPECT_EQ(router.presented, c.presented);
    EXPECT_EQ(model->engine().settings().get().chargeLimit, c.limit);
    EXPECT_EQ(model->engine().state().get().mode, c.mode);
    // Even a link that is ignored or has an unreadable number leaves no error behind.
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

// 4294967376 is 2^32 + 80 and -4294967216 is -2^32 + 80, so cutting either down to 32 bits would
// give exactly 80 and look like an unchanged limit. Saturating gives 100 and 20 instead. One past
// the 64-bit maximum doesn't read as a number at all, so that limit stays at 80.
INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkActionTest,
    ::testing::Values(
        LinkCase{"tidewarden://dashboard", {std::nullopt}},
        LinkCase{"TIDEWARDEN://Dashboard", {std::nullopt}},
        LinkCase{"tidewarden://settings/5", {DashboardSection::general}},
        LinkCase{"tidewarden://limit/70", {}, 70}, LinkCase{"tidewarden://limit/+70", {}, 70},
        LinkCase{"tidewarden://LIMIT/70/90", {}, 70}, LinkCase{"tidewarden://limit/-5", {}, 20},
        LinkCase{"tidewarden://limit/150", {}, 100},
        // Beyond the engine's int: saturated, never wrapped round to 80 or below.
        LinkCase{"tidewarden://limit/4294967376", {}, 100},
        LinkCase{"tidewarden://limit/-4294967216", {}, 20},
        LinkCase{"tidewarden://limit/9223372036854775808", {}, 80},
        LinkCase{"tidewarden://limit/eighty", {}, 80}, LinkCase{"tidewarden://limit", {}, 80},
        LinkCase{"tidewarden://topup", {}, 80, ChargeMode::topUp()},
        LinkCase{"tidewarden://pause", {}, 95},
        LinkCase{"tidewarden://discharge/50", {}, 80, ChargeMode::discharge(50)},
        LinkCase{"tidewarden://discharge", {}, 80, ChargeMode::discharge(80)},
        LinkCase{"tidewarden://discharge/fifty", {}, 80, ChargeMode::discharge(80)},
        LinkCase{"tidewarden://discharge/-4294967216", {}, 80, ChargeMode::discharge(20)},
        LinkCase{"tidewarden://nowhere/80", {}}, LinkCase{"tidewarden:", {}},
        LinkCase{"other://limit/70", {}}, LinkCase{"http://dashboard", {}}));

TEST_F(AppModelTest, DeepLinkStopEndsASpecialModeAndCalibrateStartsOne) {
    makeAndStart();
    run(model->engine().tick());
    handleURL(*model, router, "tidewarden://topup");
    pump();
    // Without a special mode running, finding the normal mode after the stop link would prove
    // nothing.
    ASSERT_EQ(model->engine().state().get().mode, ChargeMode::topUp());
    handleURL(*model, router, "tidewarden://stop");
    pump();
    EXPECT_EQ(model->engine().state().get().mode, ChargeMode::normal());

    handleURL(*model, router, "tidewarden://calibrate/3");
    pump();
    // Only the kind of mode is compared, not what the Calibration value holds. The number in the
    // link doesn't keep the calibration from starting.
    EXPECT_TRUE(
        std::holds_alternative<ChargeMode::Calibration>(model->engine().state().get().mode.value))
        << "a calibration runs";
}

TEST_F(AppModelTest, DeepLinkDischargeOnBatteryLeavesTheModelsSentence) {
    // Unplugged before the model starts, so the first tick already reports a Mac on battery.
    reader->current.isPluggedIn = false;
    makeAndStart();
    run(model->engine().tick());
    handleURL(*model, router, "tidewarden://discharge/50");
    pump();
    // A link has no caller waiting for an answer, so the refusal is left in the model's error and
    // the mode stays normal.
    EXPECT_EQ(model->actionError.get(), std::string(ChargeActions::dischargeNeedsAdapterText));
    EXPECT_EQ(model->engine().state().get().mode, ChargeMode::normal());
}

}  // namespace
}  // namespace tw::model
