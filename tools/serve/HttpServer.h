#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <optional>

#include "Connection.h"
#include "HttpLimits.h"
#include "ListenAddress.h"
#include "Router.h"
#include "WorkerPool.h"

namespace mirel_tool {

// An HTTP/1.1 server on Boost.Asio and Beast: a few I/O threads read and
// write every connection (each connection on a strand of its own); the
// router's handlers run on a pool of workers. The
// listening socket is this process's alone (no SO_REUSEPORT): a port in use
// is an error, never shared.
class HttpServer {
 public:
  HttpServer(Router const& router, HttpLimits const& limits, int workers, int waiting, int ioThreads);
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
  int const ioThreads_;
  boost::asio::io_context io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;  // accepting and stopping
  WorkerPool pool_;
  ConnectionContext context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer acceptPause_;
  boost::asio::signal_set signals_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> running_;
  std::atomic<bool> finished_{false};
};

}  // namespace mirel_tool
