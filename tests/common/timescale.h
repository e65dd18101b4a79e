#pragma once
// Bounds that guess at the machine's speed, stretched on slow builds: the sanitizer builds run
// several times slower and stall while they symbolise reports.

namespace testenv {

// QUELT_TEST_TIME_SCALE (a whole number, 1 when unset); set by scripts/sanitize.sh.
int time_scale();
// `ms` stretched by time_scale().
int scaled_ms(int ms);

}  // namespace testenv
