/*
 * Formats one line per answered request and writes it to standard error. Write measures the
 * elapsed time first, then joins the time stamp from UtcNow with the request's escaped fields, the
 * status and the duration.
 */
#include "AccessLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "../common/TextEscape.h"

namespace mirel_tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string UtcNow() {
  auto const now = std::chrono::system_clock::now();
  std::time_t const seconds = std::chrono::system_clock::to_time_t(now);
  // Only the part below a second: 1500 ms leaves 500, and 7 is padded to ".007".
  long const millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  std::size_t const length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03ldZ", millis);
  return text;
}

}  // namespace

void AccessLog::Write(httplib::Request const& request, httplib::Response const& response, Clock::time_point started) {
  // Measured on the steady clock, so setting the system time does not distort it.
  double const ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2f ms", ms);
  // httplib starts a response with status -1, so one still negative is logged as 200.
  std::string const line = UtcNow() + " " + EscapeText(request.remote_addr) + " " +
                           EscapeText(request.method.empty() ? std::string("-") : request.method) + " " + EscapeText(request.path.empty() ? std::string("-") : request.path) + " " +
                           std::to_string(response.status < 0 ? 200 : response.status) + " " + duration + "\n";
  // One call for the whole line keeps lines of parallel requests from mixing.
  std::fputs(line.c_str(), stderr);
}

}  // namespace mirel_tool
