/*
 * Converts between wall-clock seconds and UTC text. Both directions use the UTC calendar
 * functions, so the machine's time zone has no influence.
 */
#include "WallClock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

namespace mirel_tool {

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string WallText(double seconds) {
  // floor keeps the fraction positive before 1970 too: -0.25 becomes second -1 and 750 ms.
  double whole = std::floor(seconds);
  int millis = int(std::lround((seconds - whole) * 1000.0));
  // Rounding can reach a full second: 5.9996 gives 1000 ms, which is carried to 6.000.
  if (millis == 1000) {
    whole += 1.0;
    millis = 0;
  }
  std::time_t const time = std::time_t(whole);
  std::tm parts {};
  gmtime_r(&time, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, millis);
  return text;
}

std::optional<double> ParseWallTime(std::string const& text) {
  static std::regex const epoch(R"(\d{1,12}(\.\d+)?)");
  static std::regex const date(
      R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?)?Z?)");
  // Tried first, so a bare "2027" means seconds since 1970, not a year.
  if (std::regex_match(text, epoch)) return std::stod(text);
  std::smatch parts;
  if (!std::regex_match(text, parts, date)) return std::nullopt;
  // Groups that did not match count as 0, which makes a date alone its midnight.
  auto number = [&parts](int i) { return parts[i].matched ? std::stoi(parts[i].str()) : 0; };
  std::tm fields {};
  fields.tm_year = number(1) - 1900;
  fields.tm_mon = number(2) - 1;
  fields.tm_mday = number(3);
  fields.tm_hour = number(4);
  fields.tm_min = number(5);
  fields.tm_sec = number(6);
  // Second 60 is let through for leap seconds; timegm turns it into the start of the next minute.
  if (fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 || fields.tm_hour > 23 ||
      fields.tm_min > 59 || fields.tm_sec > 60)
    return std::nullopt;
  double const fraction = parts[7].matched ? std::stod("0" + parts[7].str()) : 0.0;
  return double(timegm(&fields)) + fraction;
}

}  // namespace mirel_tool
