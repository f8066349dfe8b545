#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "HttpLimits.h"
#include "StreamHandler.h"
#include "WorkerPool.h"

namespace mirel_tool {

// A WebSocket on a connection whose request asked to upgrade: binary
// messages from the client go to the handler, the text messages it makes
// go back, one at a time, in order. Runs on the connection's strand; the
// handler's work on a message (fingerprinting, searching) runs on the
// worker pool, one message of a stream at a time, and the next message is
// read only when it is done. When every worker is busy and the line is
// full, the message waits a moment and is offered again (the client's
// sending backs up meanwhile).
//
// It ends with a close code that names the reason: 1000 when the client
// sends the text message "end" (the input's end: the last events are sent
// first), 1001 when the service stops (the same), 1003 for another text
// message, 1007 (or the handler's own code) for input the handler refuses,
// 1008 when no message comes for the stall deadline or the client does
// not read the events, 1009 for a message over 1 MiB (closed by Beast
// itself, without a reason), 1011 when the handler fails.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;

  // `ended` runs once the WebSocket is closed (the connection then closes);
  // `owner` (the connection, which holds the socket) is kept alive as long
  // as the session.
  StreamSession(std::shared_ptr<void> owner, Socket& socket, HttpLimits const& limits, WorkerPool& pool,
                std::unique_ptr<StreamHandler> handler, std::function<void()> ended);
  void Accept(Request const& request);
  // The service stops: the input ends here, the last events go out, and
  // the stream closes with 1001.
  void Stop();

 private:
  using Error = boost::beast::error_code;
  void Read();
  void OnRead(Error const& error);
  // What the handler made of one message, on a worker.
  struct Fed {
    std::vector<std::string> out;
    int code = 0;  // a close code when the handler ends the stream
    std::string reason;
  };
  void Feed(std::shared_ptr<std::string const> data);
  void OnFed(Fed& result);
  void FinishInput(int code, std::string const& reason);
  void Send(std::vector<std::string>& messages);
  void Write();
  void End(int code, std::string const& reason);
  void CloseWhenSent();
  void ArmStall();
  void Done();

  std::shared_ptr<void> owner_;
  Socket::executor_type const strand_;
  boost::beast::websocket::stream<Socket&> socket_;
  HttpLimits const& limits_;
  WorkerPool& pool_;
  std::unique_ptr<StreamHandler> handler_;
  std::function<void()> ended_;
  boost::asio::steady_timer stall_;
  boost::asio::steady_timer retry_;  // a message the pool had no room for waits here
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  bool ending_ = false;     // no more input is taken; close once the events are out
  bool closed_ = false;
  bool feeding_ = false;          // a message is with the handler on a worker
  bool stopRequested_ = false;    // the service stopped while it was
  int code_ = 1000;
  std::string reason_;
  unsigned stalls_ = 0;     // counts the stall deadlines set, so that a replaced one is ignored
};

}  // namespace mirel_tool
