#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "Connection.h"
#include "HttpLimits.h"
#include "ListenAddress.h"
#include "Router.h"
#include "WorkerPool.h"

namespace mirel_tool {

// An HTTP/1.1 server on Boost.Asio and Beast: one thread reads and writes
// every connection; the router's handlers run on a pool of workers. The
// listening socket is this process's alone (no SO_REUSEPORT): a port in use
// is an error, never shared.
class HttpServer {
 public:
  HttpServer(Router const& router, HttpLimits const& limits, int workers, int waiting);
  ~HttpServer();

  // Binds and listens; the port (the one the system gave for port 0).
  // Throws ToolError (kExitOutput) when the address cannot be used.
  int Listen(ListenAddress const& address);
  // Serves until SIGTERM or SIGINT. Then no connection is accepted; those
  // without a whole request head close at once; every request whose head
  // is in is answered; then it returns.
  void Run();

 private:
  void Accept();
  void OnSignal();
  void Finish();

  HttpLimits const limits_;
  boost::asio::io_context io_;
  WorkerPool pool_;
  ConnectionContext context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer acceptPause_;
  boost::asio::signal_set signals_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> running_;
};

}  // namespace mirel_tool
