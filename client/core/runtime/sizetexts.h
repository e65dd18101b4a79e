#pragma once
// Short texts for file sizes and remaining transfer times, in the GUI language: the unit
// words come from the message catalogue.
#include <cstdint>
#include <string>

// "1023 b", "1 KB", "1.0 MB", "1.0 GB" (English units; French "1,0 Mo").
std::string format_size(std::uint64_t bytes);
// Less than a minute, whole minutes, or whole hours left.
std::string format_time_estimate(double seconds);
