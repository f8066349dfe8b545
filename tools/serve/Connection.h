#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "HttpLimits.h"
#include "RequestParser.h"
#include "StreamSession.h"
#include "Router.h"
#include "WorkerPool.h"

namespace mirel_tool {

class Connection;

// What the connections of one server share, across its I/O threads.
struct ConnectionContext {
  ConnectionContext(Router const& router, HttpLimits const& limits, WorkerPool& pool)
      : router(router), limits(limits), pool(pool) {}
  Router const& router;
  HttpLimits const& limits;
  WorkerPool& pool;
  std::atomic<bool> stopping{false};
  std::function<void()> lastClosed;  // called once stopping and no connection is left
  std::mutex mutex;                  // for the two below
  std::unordered_set<Connection*> open;
  std::size_t bodyBytesHeld = 0;
};

// One client connection, driven by the I/O threads through a strand of its
// own (its handlers never run at once): it costs a socket, a timer and its
// buffer, never a thread. Requests are read one at a time and
// answered in order (pipelined ones wait in the buffer). Each phase has a
// deadline: the idle time before a request, the head from its first byte,
// the body (no progress, and in all), the answer's write. A head is judged
// whole before its body is read: a refusal is answered without reading the
// body, and the connection is then closed (its remaining bytes are drained,
// never parsed as requests).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // The socket's executor is a strand; the connection's handlers run there.
  Connection(Socket socket, ConnectionContext& context);
  ~Connection();

  // These three may be called from any thread.
  void Start();
  // Answers at once with `status` and closes (the service is full).
  void Shed(int status, std::string const& message);
  // The service stops: a connection without a request whose head is whole
  // closes now; one with a request answers it, then closes.
  void Stop();

 private:
  enum class State { kIdle, kHead, kBody, kWorking, kWriting, kDraining, kStreaming, kClosed };
  using Clock = std::chrono::steady_clock;
  using Error = boost::beast::error_code;

  void AwaitRequest();
  void AwaitFirstByte();
  bool SomethingToRead();
  void ReadHead();
  void OnHead(Error const& error);
  void ContinueWith(Router::Route const& route);
  void Upgrade(Router::Route const& route);
  void ReadBody();
  void OnBody(Error const& error, std::size_t bytes);
  void Submit();
  // Takes the room the request's body may need; false when there is none.
  bool HoldBody();
  void ReleaseBody();
  void Refuse(int status, std::string const& message, bool close);
  void Answer(httplib::Response response, bool close);
  void OnWritten(Error const& error, bool close);
  void Drain();
  void ShedNow(int status, std::string const& message);
  void Close();
  void Deadline(Clock::time_point when);
  void StopTimer();
  httplib::Request& Current();
  // The bytes of the first line in the buffer (all of them without a line end).
  std::size_t RequestLineLength() const;

  Socket socket_;
  ConnectionContext& context_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Router::Route const* route_ = nullptr;
  State state_ = State::kIdle;
  bool timedOut_ = false;
  unsigned deadlines_ = 0;  // counts the deadlines set, so that a replaced one is ignored
  bool head_ = false;  // the current request is a HEAD
  int served_ = 0;
  Clock::time_point started_{};      // the current request's head was read
  Clock::time_point bodyDeadline_{};
  std::string remote_;
  std::shared_ptr<void> writing_;    // the answer being written
  std::unique_ptr<std::array<char, 8192>> drain_;
  std::shared_ptr<StreamSession> stream_;  // after an upgrade to a WebSocket
  std::size_t drained_ = 0;
  std::size_t bodyHeld_ = 0;  // this request's share of bodyBytesHeld
};

}  // namespace mirel_tool
