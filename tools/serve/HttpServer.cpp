#include "HttpServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <cstdio>
#include <vector>

#include "../common/ToolError.h"
#include "Responses.h"

namespace mirel_tool {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Descriptors kept for the catalog, the log and the listening socket.
constexpr rlim_t kSpareDescriptors = 64;

// As many connections as the process may open descriptors for, raising its
// own limit to the system's ceiling first.
std::size_t ConnectionsAllowed(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur <= kSpareDescriptors) return wanted;
  return std::min<std::size_t>(wanted, static_cast<std::size_t>(limit.rlim_cur - kSpareDescriptors));
}

HttpLimits Fitted(HttpLimits limits) {
  limits.maxConnections = ConnectionsAllowed(limits.maxConnections);
  return limits;
}

}  // namespace

HttpServer::HttpServer(Router const& router, HttpLimits const& limits, int workers, int waiting, int ioThreads)
    : limits_(Fitted(limits)),
      ioThreads_(std::max(1, ioThreads)),
      strand_(asio::make_strand(io_)),
      pool_(workers, waiting),
      context_(router, limits_, pool_),
      acceptor_(strand_),
      acceptPause_(strand_),
      signals_(strand_, SIGTERM, SIGINT) {
  context_.lastClosed = [this] { Finish(); };
}

HttpServer::~HttpServer() = default;

int HttpServer::Listen(ListenAddress const& address) {
  boost::system::error_code error;
  auto fail = [&](boost::system::error_code const& why) {
    throw ToolError(kExitOutput, "cannot listen on " + address.Text() + ": " + why.message());
  };
  tcp::resolver resolver(io_);
  auto const found = resolver.resolve(address.host, std::to_string(address.port),
                                      tcp::resolver::numeric_service | tcp::resolver::passive, error);
  if (error) fail(error);
  for (auto const& entry : found) {
    tcp::endpoint const endpoint = entry.endpoint();
    acceptor_.open(endpoint.protocol(), error);
    if (error) continue;
    // SO_REUSEADDR lets a restart bind while the last run's connections
    // linger in TIME_WAIT; on Linux it never lets two listeners share a port.
    acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (!error) return acceptor_.local_endpoint().port();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  fail(error ? error : asio::error::make_error_code(asio::error::host_not_found));
  return 0;
}

void HttpServer::Run() {
  std::signal(SIGPIPE, SIG_IGN);
  running_.emplace(io_.get_executor());
  signals_.async_wait([this](boost::system::error_code const& error, int) {
    if (!error) OnSignal();
  });
  asio::post(strand_, [this] { Accept(); });
  std::vector<std::thread> others;
  for (int i = 1; i < ioThreads_; ++i) others.emplace_back([this] { io_.run(); });
  io_.run();
  for (std::thread& thread : others) thread.join();
  pool_.Shutdown();
}

void HttpServer::Accept() {
  // Each connection's socket gets a strand of its own.
  acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code const& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!error) {
      auto connection = std::make_shared<Connection>(std::move(socket), context_);
      std::size_t open;
      {
        std::lock_guard<std::mutex> lock(context_.mutex);
        open = context_.open.size();
      }
      if (open >= limits_.maxConnections) {
        connection->Shed(503, DefaultErrorMessage(503));
      } else {
        connection->Start();
      }
    } else {
      // Out of descriptors, say: the kernel's backlog holds the next ones
      // while the service waits a moment, instead of spinning.
      std::fprintf(stderr, "mirel serve: cannot accept a connection: %s\n", error.message().c_str());
      acceptPause_.expires_after(std::chrono::milliseconds(100));
      acceptPause_.async_wait([this](boost::system::error_code const& waited) {
        if (!waited) Accept();
      });
      return;
    }
    Accept();
  });
}

void HttpServer::OnSignal() {
  std::fputs("mirel serve: stopping: finishing the requests in flight\n", stderr);
  context_.stopping = true;
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  acceptPause_.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(context_.mutex);
    for (Connection* connection : context_.open) {
      if (auto alive = connection->weak_from_this().lock()) open.push_back(std::move(alive));
    }
  }
  for (auto const& connection : open) connection->Stop();
  if (open.empty()) Finish();
}

// Once the last connection is closed (on whichever thread), the I/O
// threads are let go.
void HttpServer::Finish() {
  if (finished_.exchange(true)) return;
  asio::post(strand_, [this] {
    signals_.cancel();
    acceptPause_.cancel();
    running_.reset();
  });
}

}  // namespace mirel_tool
