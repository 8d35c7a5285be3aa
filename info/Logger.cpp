/*
 * Measures elapsed time by storing start and stop readings and subtracting them when a time is
 * asked for. Readings come through Now(), from the tick source given at construction or else from
 * the platform's clock. Restarting a timer keeps its old stop reading, so stop it before reading
 * the time.
 */
#include "info/Logger.h"

#include <utility>

#include "info/TextUtils.h"
#include "platform/Platform.h"

namespace Kovrel {

namespace Detail {

std::int64_t CounterToMilliseconds(std::int64_t counter, std::int64_t frequency) {
    // Whole seconds and the remainder are scaled apart: counter x 1000 / frequency rounded to
    // the nearest millisecond, without the overflow of one product.
    const std::int64_t seconds = counter / frequency;
    const std::int64_t rest = counter % frequency;
    // Adding half the frequency rounds to nearest: counter 12 345 678 at 10 000 000 per second
    // gives 1 second and rest 2 345 678, so 1000 + 235 = 1235 ms. The frequency must be positive.
    return seconds * 1000 + (rest * 1000 + frequency / 2) / frequency;
}

}  // namespace Detail

std::int64_t MillisecondTick() {
    const std::int64_t frequency = Platform::PerformanceFrequency();
    if (frequency <= 0) return static_cast<std::int64_t>(Platform::TickCount64());
    return Detail::CounterToMilliseconds(Platform::PerformanceCounter(), frequency);
}

TClassLogger::TClassLogger() : TClassLogger(TTickSource()) {}

TClassLogger::TClassLogger(TTickSource tickSource) : FTickSource(std::move(tickSource)) {
    // One reading serves both timers, so they start at exactly the same tick.
    FLapStart = Now();
    FTotalStart = FLapStart;
}

std::int64_t TClassLogger::Now() const { return FTickSource ? FTickSource() : MillisecondTick(); }

void TClassLogger::StartLap() { FLapStart = Now(); }
void TClassLogger::StopLap() { FLapStop = Now(); }
std::int64_t TClassLogger::LapTime() const { return FLapStop - FLapStart; }
std::string TClassLogger::LapText() const { return ElapsedText(LapTime()); }

void TClassLogger::StartTotal() { FTotalStart = Now(); }
void TClassLogger::StopTotal() { FTotalStop = Now(); }
std::int64_t TClassLogger::TotalTime() const { return FTotalStop - FTotalStart; }
std::string TClassLogger::TotalText() const { return ElapsedText(TotalTime()); }

}  // namespace Kovrel
