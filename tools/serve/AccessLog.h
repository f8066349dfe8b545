#pragma once

#include <httplib.h>

#include <chrono>

namespace mirel_tool {

// One line on standard error per answered request:
//   2026-12-31T10:12:37.123Z 127.0.0.1 POST /v1/identify 200 2.41 ms
// the time, the client, the method, the path (escaped, without the query
// string), the status and the time taken since the request's head was read.
// Never a header (so never a token), a query string or a body.
class AccessLog {
 public:
  static void Write(httplib::Request const& request, httplib::Response const& response,
                    std::chrono::steady_clock::time_point started);
};

}  // namespace mirel_tool
