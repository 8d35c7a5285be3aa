#include <gtest/gtest.h>

#include <array>
#include <string>

#include "imaging/Imaging.h"
#include "imaging/ImagingOptions.h"

namespace Kovrel {
namespace {

// Ids no handler uses, so the tests never disturb a handler's registration.
constexpr std::int32_t kTestId = 250;
constexpr std::int32_t kGrownId = 1000;

// Variables registered by the tests live as long as the table can reach them.
std::int32_t gFirst = 0;
std::int32_t gSecond = 0;
std::int32_t gGrown = 0;

constexpr std::array kCoreIds = {kOptionColorReductionMask, kOptionLoadOverrideFormat,
                                 kOptionSaveOverrideFormat, kOptionReserved131,
                                 kOptionBinaryThreshold};

// Keeps the core's settings as they were before each test.
class OptionTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kCoreIds.size(); ++i) FSaved[i] = GetOption(kCoreIds[i]);
    }
    void TearDown() override {
        for (std::size_t i = 0; i < kCoreIds.size(); ++i)
            EXPECT_TRUE(SetOption(kCoreIds[i], FSaved[i]));
        EXPECT_TRUE(RegisterOptionVariable(kTestId, nullptr));
        EXPECT_TRUE(RegisterOptionVariable(kGrownId, nullptr));
    }

private:
    std::array<std::int32_t, kCoreIds.size()> FSaved{};
};

TEST_F(OptionTableTest, CoreSettingsAreRegisteredWithTheirDefaults) {
    EXPECT_EQ(GetOption(kOptionColorReductionMask), 255);
    EXPECT_EQ(GetOption(kOptionLoadOverrideFormat), 0);
    EXPECT_EQ(GetOption(kOptionSaveOverrideFormat), 0);
    EXPECT_NE(GetOption(kOptionReserved131), kInvalidOption);
    EXPECT_EQ(GetOption(kOptionBinaryThreshold), 128);
}

struct TCoreCase {
    const char* Name;
    std::int32_t Id, Value, Stored;
};
class CoreOptionTest : public OptionTableTest, public ::testing::WithParamInterface<TCoreCase> {};

TEST_P(CoreOptionTest, StoresTheCheckedValue) {
    const TCoreCase& c = GetParam();
    EXPECT_TRUE(SetOption(c.Id, c.Value));
    EXPECT_EQ(GetOption(c.Id), c.Stored);
}

INSTANTIATE_TEST_SUITE_P(Checks, CoreOptionTest,
                         ::testing::Values(TCoreCase{"MaskAboveRange", 128, 300, 255},
                                           TCoreCase{"MaskBelowRange", 128, -5, 0},
                                           TCoreCase{"MaskInRange", 128, 77, 77},
                                           TCoreCase{"LoadOverrideUncatalogued", 129, 300, 0},
                                           TCoreCase{"LoadOverrideUnnamedOrdinal", 129, 2, 0},
                                           TCoreCase{"LoadOverrideNegative", 129, -1, 0},
                                           TCoreCase{"LoadOverrideArgb", 129, 88, 88},
                                           TCoreCase{"LoadOverrideDefault", 129, 1, 1},
                                           TCoreCase{"SaveOverrideBinary", 130, 206, 206},
                                           TCoreCase{"SaveOverrideBeyondRange", 130, 207, 0},
                                           TCoreCase{"ThresholdUnchecked", 132, 1000, 1000}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(OptionTableTest, UnregisteredIdsFailQuietly) {
    EXPECT_EQ(GetOption(999), kInvalidOption);
    EXPECT_EQ(kInvalidOption, -2147483647);
    EXPECT_FALSE(SetOption(999, 1));
    EXPECT_FALSE(SetOption(-1, 1));
    EXPECT_EQ(GetOption(-1), kInvalidOption);
    EXPECT_EQ(GetOption(kTestId), kInvalidOption);  // inside the table, but nobody registered it
    EXPECT_FALSE(SetOption(kTestId, 1));
    std::int32_t variable = 0;
    EXPECT_FALSE(RegisterOptionVariable(-1, &variable));
}

TEST_F(OptionTableTest, HandlerSettingsAreStoredAsGivenAndReRegistrationReplaces) {
    ASSERT_TRUE(RegisterOptionVariable(kTestId, &gFirst));
    EXPECT_TRUE(SetOption(kTestId, -12345));  // handlers correct their own ranges later
    EXPECT_EQ(gFirst, -12345);
    EXPECT_EQ(GetOption(kTestId), -12345);
    gSecond = 7;
    ASSERT_TRUE(RegisterOptionVariable(kTestId, &gSecond));
    EXPECT_EQ(GetOption(kTestId), 7);
    EXPECT_TRUE(SetOption(kTestId, 8));
    EXPECT_EQ(gSecond, 8);
    EXPECT_EQ(gFirst, -12345);
}

TEST_F(OptionTableTest, GrowsForIdsBeyondItsEnd) {
    gGrown = 42;
    ASSERT_TRUE(RegisterOptionVariable(kGrownId, &gGrown));
    EXPECT_EQ(GetOption(kGrownId), 42);
    EXPECT_TRUE(SetOption(kGrownId, 43));
    EXPECT_EQ(gGrown, 43);
    EXPECT_EQ(GetOption(kGrownId + 200), kInvalidOption);
    EXPECT_EQ(GetOption(kOptionBinaryThreshold), 128);  // earlier entries survive the growth
}

TEST_F(OptionTableTest, OwnedRegistrationsFallBackToTheOneBefore) {
    int ownerA = 0, ownerB = 0;  // only their addresses matter
    std::int32_t a = 1, b = 2, plain = 3;
    ASSERT_TRUE(Detail::RegisterOwnedOption(kTestId, &a, &ownerA));
    ASSERT_TRUE(Detail::RegisterOwnedOption(kTestId, &b, &ownerB));
    EXPECT_EQ(GetOption(kTestId), 2);
    Detail::UnregisterOwnedOption(kTestId, &ownerA);  // out of order: the newest stays
    EXPECT_EQ(GetOption(kTestId), 2);
    // A registration without an owner goes on top and outlives the owners.
    ASSERT_TRUE(RegisterOptionVariable(kTestId, &plain));
    Detail::UnregisterOwnedOption(kTestId, &ownerB);
    EXPECT_EQ(GetOption(kTestId), 3);
    EXPECT_FALSE(Detail::RegisterOwnedOption(-1, &a, &ownerA));
    Detail::UnregisterOwnedOption(-1, &ownerA);            // ignored
    Detail::UnregisterOwnedOption(kGrownId * 9, &ownerA);  // beyond the table: ignored
}

int gStarts = 0;
void CountStart() { ++gStarts; }

TEST_F(OptionTableTest, SetAndGetRunTheInstalledStarterFirst) {
    // The registry installs its starter while static objects are initialised.
    const Detail::TOptionsStarter registry = Detail::InstallOptionsStarter(&CountStart);
    EXPECT_NE(registry, nullptr);
    gStarts = 0;
    (void)GetOption(kOptionBinaryThreshold);
    EXPECT_TRUE(SetOption(kOptionBinaryThreshold, 128));
    EXPECT_EQ(gStarts, 2);
    std::int32_t variable = 0;
    EXPECT_TRUE(RegisterOptionVariable(kTestId, &variable));  // registering starts nothing
    EXPECT_EQ(gStarts, 2);
    EXPECT_EQ(Detail::InstallOptionsStarter(registry), &CountStart);
}

TEST(OptionStarterTest, AHandlerIdIsThereOnTheFirstCall) {
    // Run alone (as CTest does), this is the process's first option call: the starter registers
    // the handlers before the id is looked up.
    EXPECT_EQ(GetOption(kOptionPNGCompressLevel), 5);
    EXPECT_TRUE(SetOption(kOptionPNGCompressLevel, 5));
}

}  // namespace
}  // namespace Kovrel
