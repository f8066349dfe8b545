#pragma once

#include <optional>
#include <string>

namespace mirel_tool {

// Wall-clock seconds since 1970-01-01 UTC, with their fraction.
double WallSeconds();

// "2027-01-03T07:12:00.125Z": UTC to the millisecond.
std::string WallText(double seconds);

// Reads a time given on the command line: seconds since 1970 ("1767225600"),
// or a UTC date and time "2027-01-03", "2027-01-03T07:12", "2027-01-03 07:12:30",
// "2027-01-03T07:12:30.5Z" (a date alone is its midnight). Empty when it is
// neither.
std::optional<double> ParseWallTime(std::string const& text);

}  // namespace mirel_tool
