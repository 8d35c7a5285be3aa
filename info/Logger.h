// The stopwatch of the run: a lap timer and a total timer on a monotonic millisecond tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Kovrel {

namespace Detail {
// Milliseconds of a performance counter reading, rounded to the nearest one.
std::int64_t CounterToMilliseconds(std::int64_t counter, std::int64_t frequency);
}  // namespace Detail

// Current monotonic time in milliseconds: the performance counter scaled to milliseconds and
// rounded to the nearest one, or the platform's millisecond tick count when the counter is
// unavailable.
std::int64_t MillisecondTick();

// Where a stopwatch reads its time; tests hand in a fixed clock.
using TTickSource = std::function<std::int64_t()>;

// Two independent timers, each a pair of millisecond readings. Creating the stopwatch starts
// both; a time read before its stop gives a negative value, which ElapsedText shows as zero.
class TClassLogger {
public:
    TClassLogger();
    explicit TClassLogger(TTickSource tickSource);
    virtual ~TClassLogger() = default;

    void StartLap();
    void StopLap();
    std::int64_t LapTime() const;  // lap stop - lap start, in ms
    std::string LapText() const;   // ElapsedText(LapTime())

    void StartTotal();
    void StopTotal();
    std::int64_t TotalTime() const;
    std::string TotalText() const;

private:
    std::int64_t Now() const;

    TTickSource FTickSource;
    std::int64_t FLapStart = 0;
    std::int64_t FLapStop = 0;
    std::int64_t FTotalStart = 0;
    std::int64_t FTotalStop = 0;
};

}  // namespace Kovrel
