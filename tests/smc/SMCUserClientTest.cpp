/*
 * Exercises the C-style client calls below the connection: open, key info, read, write, key at
 * index and close. Each exchange answers twice, with a return code for the call and a result byte
 * from the SMC, and the tests check both along with what is left in the caller's buffers. The
 * fixture opens a port on a simulated Mac and closes it again, and the recorded requests show what
 * was really sent.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/iokit/IOKit.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCRecord.hpp"
#include "smc/SMCUserClient.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::smc {
namespace {

namespace iokit = platform::iokit;
using tw::testing::InstalledMac;

class SMCUserClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mac_ is a member and so already installed here. Should the open fail, the assertion ends
        // the setup and the test body is not run.
        ASSERT_EQ(smcOpen(&connection_), 0);
        mac_.smc().setRecording(true);
    }
    void TearDown() override { EXPECT_EQ(smcClose(connection_), 0); }

    std::vector<macsim::SimulatedSMC::Request> requests() { return mac_.smc().requests(); }

    InstalledMac mac_{macsim::profiles::appleSilicon};
    Port connection_ = 0;
};

TEST_F(SMCUserClientTest, ReadSendsKeyInfoThenReadWithTheSizeItLearned) {
    SMCKeyInfoData info;
    std::uint8_t bytes[32];
    // Filled with a value the key does not hold: if only the 4 data bytes were copied, the other
    // 28 would still be 0xEE.
    std::memset(bytes, 0xEE, sizeof(bytes));
    std::uint8_t result = 0xFF;
    ASSERT_EQ(smcReadKey(connection_, FourCC("CHTE").raw, &info, bytes, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(info.dataSize, 4u);
    EXPECT_EQ(FourCC(info.dataType).string(), "ui32");
    EXPECT_EQ(info.dataAttributes, 0xC0);
    // All 32 bytes of the answer are copied; the simulated key holds zeros after its 4.
    for (std::uint8_t b : bytes) EXPECT_EQ(b, 0);

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command, 9);
    // The size is still unknown in the first request, so it goes out as 0; the second carries the
    // 4 just learned.
    EXPECT_EQ(sent[0].dataSize, 0u);
    EXPECT_EQ(sent[1].command, 5);
    EXPECT_EQ(sent[1].key, "CHTE");
    EXPECT_EQ(sent[1].dataSize, 4u);
}

TEST_F(SMCUserClientTest, ReadStopsAfterAKeyInfoThatFails) {
    struct Case {
        const char* name;
        macsim::SimulatedSMC::Fault fault;
        ReturnCode returned;
        std::uint8_t result;
    };
    const Case cases[] = {
        {"unknown key: 0 and the byte", {0, 0x84}, 0, 0x84},
        {"other result byte", {0, 0x85}, 0, 0x85},
        {"failed call returned unchanged",
         {iokit::kReturnNotResponding, 0},
         iokit::kReturnNotResponding,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mac_.smc().clearRequests();
        mac_.smc().injectFault("TB0T", c.fault);
        // The 7s and the 9 are markers that must survive a failed key info. The result byte starts
        // at 0xFF and is overwritten in each case, even when the call itself fails and it becomes
        // 0.
        SMCKeyInfoData info{7, 7, 7};
        std::uint8_t bytes[32] = {9};
        std::uint8_t result = 0xFF;
        EXPECT_EQ(smcReadKey(connection_, FourCC("TB0T").raw, &info, bytes, &result), c.returned);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(info.dataSize, 7u) << "key info is copied only on success";
        EXPECT_EQ(bytes[0], 9);
        EXPECT_EQ(requests().size(), 1u) << "no read request after a failed key info";
    }
}

TEST_F(SMCUserClientTest, WriteSendsTheBytesAtOffset48AndRefusesMoreThan32) {
    // The array really has 33 bytes, so the refused call below is given a length that its memory
    // covers.
    const std::uint8_t bytes[33] = {0x08};
    std::uint8_t result = 0xFF;
    EXPECT_EQ(smcWriteKey(connection_, FourCC("CHIE").raw, bytes, 1, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(mac_.smc().switchState().adapterDisabled);

    result = 0x77;
    EXPECT_EQ(smcWriteKey(connection_, FourCC("CHIE").raw, bytes, 33, &result),
              iokit::kReturnBadArgument);
    EXPECT_EQ(result, 0x77) << "nothing was asked, so there is no result byte";

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, 6);
    EXPECT_EQ(sent[0].dataSize, 1u);
    EXPECT_EQ(sent[0].bytes, std::vector<std::uint8_t>{0x08});
}

TEST_F(SMCUserClientTest, KeyAtIndexSendsTheIndexAndCopiesTheKeyOnlyOnSuccess) {
    const auto names = mac_.smc().keyNames();
    std::uint32_t key = 0;
    std::uint8_t result = 0xFF;
    ASSERT_EQ(smcKeyAtIndex(connection_, 1, &key, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(FourCC(key).string(), names[1]);
    EXPECT_EQ(requests().back().index, 1u);
    // The key field goes out as four zero bytes; the index alone picks the entry.
    EXPECT_EQ(requests().back().key, std::string(4, '\0'));

    key = 0x12345678;
    // An index far past the table is no call failure: the return code stays 0 and only the result
    // byte tells, so a caller has to check both.
    EXPECT_EQ(smcKeyAtIndex(connection_, 100000, &key, &result), 0);
    EXPECT_NE(result, 0);
    EXPECT_EQ(key, 0x12345678u);
}

TEST(SMCUserClientOpenTest, NoServiceMeansNotFoundAndAClosedClientAnswersNoMore) {
    Port connection = 0;
    // No simulated Mac is installed yet, so there is nothing to open and the port stays 0.
    EXPECT_EQ(smcOpen(&connection), iokit::kReturnNotFound);
    EXPECT_EQ(connection, 0u);

    InstalledMac mac(macsim::profiles::appleSilicon);
    ASSERT_EQ(smcOpen(&connection), 0);
    EXPECT_NE(connection, 0u);
    EXPECT_EQ(smcClose(connection), 0);
    SMCKeyInfoData info;
    std::uint8_t result = 0;
    EXPECT_EQ(smcKeyInfo(connection, FourCC("CHTE").raw, &info, &result), iokit::kReturnNotOpen);
    // The variable still holds the old port number, but closing it a second time is an error.
    EXPECT_NE(smcClose(connection), 0);
}

}  // namespace
}  // namespace tw::smc
