/*
 * Drives TClassLogger with a scripted clock, so that each start and stop takes a known reading and
 * the times can be compared exactly. Creating a logger takes one reading, and every later start or
 * stop in these tests takes the next in the list. The last tests check the conversion of raw
 * counters to milliseconds and the real clock, where only the order of readings can be tested.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "info/Logger.h"

namespace Kovrel {
namespace {

// A clock that hands out the given readings one after another.
class TScriptedTicks {
public:
    explicit TScriptedTicks(std::vector<std::int64_t> ticks) : FTicks(std::move(ticks)) {}
    TTickSource Source() {
        // Once the script runs out, the last reading repeats and FNext stands still. The function
        // holds a pointer to this object, so the object must outlive the logger using it.
        return [this] { return FNext < FTicks.size() ? FTicks[FNext++] : FTicks.back(); };
    }
    std::size_t Reads() const { return FNext; }

private:
    std::vector<std::int64_t> FTicks;
    std::size_t FNext = 0;
};

TEST(ClassLoggerTest, CreationStartsBothTimersAtOneReading) {
    TScriptedTicks ticks({1000, 1250, 4000});
    TClassLogger watch(ticks.Source());
    EXPECT_EQ(ticks.Reads(), 1u);
    watch.StopLap();    // 1250
    watch.StopTotal();  // 4000
    EXPECT_EQ(watch.LapTime(), 250);
    EXPECT_EQ(watch.TotalTime(), 3000);
    EXPECT_EQ(watch.LapText(), "00:00:00.250");
    EXPECT_EQ(watch.TotalText(), "00:00:03.000");
}

TEST(ClassLoggerTest, LapAndTotalAreIndependent) {
    TScriptedTicks ticks({0, 10, 20, 3723024, 5000000});
    TClassLogger watch(ticks.Source());
    watch.StartTotal();  // 10
    watch.StartLap();    // 20
    // 3723024 - 20 = 3723004 ms, which is 1 h, 2 min, 3 s and 4 ms.
    watch.StopLap();     // 3723024
    EXPECT_EQ(watch.LapText(), "01:02:03.004");
    watch.StopTotal();  // 5000000
    EXPECT_EQ(watch.TotalTime(), 4999990);
    EXPECT_EQ(watch.LapTime(), 3723004);  // untouched by the total timer
}

TEST(ClassLoggerTest, TimeBeforeStopShowsAsZero) {
    TScriptedTicks ticks({500});
    TClassLogger watch(ticks.Source());
    // Nothing has been stopped yet, so the raw difference is negative, while the text shows zero
    // instead.
    EXPECT_LT(watch.LapTime(), 0);
    EXPECT_EQ(watch.LapText(), "00:00:00.000");
    EXPECT_EQ(watch.TotalText(), "00:00:00.000");
}

TEST(MillisecondTickTest, CounterScalesAndRoundsToNearest) {
    EXPECT_EQ(Detail::CounterToMilliseconds(1499999, 1000000000), 1);
    EXPECT_EQ(Detail::CounterToMilliseconds(1500000, 1000000000), 2);
    // A third of a second is 333.33 ms and goes down; two thirds are 666.67 ms and go up.
    EXPECT_EQ(Detail::CounterToMilliseconds(1, 3), 333);
    EXPECT_EQ(Detail::CounterToMilliseconds(2, 3), 667);
    EXPECT_EQ(Detail::CounterToMilliseconds(10000000, 10000000), 1000);
    // A counter near its 64-bit limit neither overflows nor loses milliseconds.
    EXPECT_EQ(Detail::CounterToMilliseconds(9000000000000000123, 1000000000), 9000000000000);
}

TEST(MillisecondTickTest, NeverGoesBack) {
    const std::int64_t first = MillisecondTick();
    const std::int64_t second = MillisecondTick();
    EXPECT_GE(second, first);
    TClassLogger watch;
    watch.StopLap();
    EXPECT_GE(watch.LapTime(), 0);
}

}  // namespace
}  // namespace Kovrel
