#pragma once

#include <chrono>
#include <cstddef>

namespace mirel_tool {

// What one connection may cost the service: the size of a request's head,
// the bytes and time it may take, and how long it may sit idle.
struct HttpLimits {
  // The request line may carry a track name as long as the catalog takes
  // (64 KiB), percent-encoded (up to three bytes for each).
  std::size_t maxTarget = 3 * 65536 + 1024;
  // The header fields together, and each one; a longer head gets 431.
  std::size_t maxFieldBytes = 16384;
  std::size_t maxFieldCount = 100;
  std::size_t maxBody = 8u << 20;
  // From a request's first byte to the end of its head.
  std::chrono::milliseconds headDeadline{10000};
  // A body (or a write of an answer) that makes no progress this long ends
  // the connection; a whole body has bodyDeadline at most.
  std::chrono::milliseconds stallDeadline{10000};
  std::chrono::milliseconds bodyDeadline{60000};
  // A kept-alive connection with no request this long is closed.
  std::chrono::milliseconds idleDeadline{30000};
  // Requests one connection may carry.
  int maxRequests = 100;
  // Bytes of bodies held at once, from the head that announces one to its
  // answer (a chunked body counts as maxBody); beyond it a request with a
  // body is answered 503 before its body is read.
  std::size_t maxBodyBytesHeld = 256u << 20;
  // Connections open at once; one more is answered 503 and closed.
  std::size_t maxConnections = 10000;
};

}  // namespace mirel_tool
