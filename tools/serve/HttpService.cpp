#include "HttpService.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "../common/Files.h"
#include "../common/ToolError.h"
#include "AccessLog.h"
#include "CatalogService.h"
#include "Responses.h"
#include "WorkQueue.h"

namespace mirel_tool {

namespace {

// An idle kept-alive connection holds its worker; it is let go soon.
constexpr time_t kKeepAliveSeconds = 2;

bool HasBody(httplib::Request const& request) {
  return (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0") ||
         request.has_header("Transfer-Encoding");
}

// 413 for a body announced larger than the service takes, before any of
// it is read; 0 when the announcement is acceptable.
int AnnouncedBodyStatus(httplib::Request const& request, std::size_t maxBody) {
  if (!request.has_header("Content-Length")) return 0;
  std::string const text = request.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return 400;
  return std::stoull(text) > maxBody ? 413 : 0;
}

// Answers with "Connection: close", so that the client ends the connection
// and its worker is free at once. cpp-httplib writes that header when the
// request asks for it, so the request (its own object, not const, dropped
// after this response) is made to ask.
void CloseAfter(httplib::Request const& request, httplib::Response&) {
  httplib::Request& own = const_cast<httplib::Request&>(request);
  own.headers.erase("Connection");
  own.headers.emplace("Connection", "close");
}

// cpp-httplib's server with a listening backlog fit for a busy service (its
// own is 5 connections: a burst beyond that has clients wait a second for
// the retry of their connection). Linux takes a second listen() on a
// listening socket as a new backlog.
class ListeningServer : public httplib::Server {
 public:
  void WidenBacklog(int connections) { ::listen(svr_sock_, connections); }
};

constexpr int kBacklog = 1024;

class Service {
 public:
  explicit Service(ServiceSettings const& settings)
      : settings_(settings),
        api_(settings, settings.tokenFile ? BearerToken::FromFile(*settings.tokenFile) : BearerToken()) {
    Configure();
    api_.Register(server_);
  }

  int Run() {
    Bind();
    Announce();
    std::thread watcher([this] { WaitForStop(StopSignals()); });
    server_.listen_after_bind();
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    std::fputs("mirel serve: stopped\n", stderr);
    return kExitOk;
  }

  // SIGTERM and SIGINT stop the service; SIGUSR1 ends the thread that
  // waits for them once the service has stopped.
  static sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&signals, signal);
    return signals;
  }

 private:
  void WaitForStop(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) == 0) {
      if (signal == SIGUSR1) return;  // the server stopped on its own
      std::fputs("mirel serve: stopping: finishing the requests in flight\n", stderr);
      server_.stop();
      return;
    }
  }

  void Configure() {
    server_.new_task_queue = [this] {
      queue_ = new WorkQueue(settings_.threads, settings_.queue);
      return queue_.load();
    };
    server_.set_read_timeout(settings_.timeoutSeconds, 0);
    server_.set_write_timeout(settings_.timeoutSeconds, 0);
    server_.set_keep_alive_timeout(kKeepAliveSeconds);
    server_.set_keep_alive_max_count(static_cast<std::size_t>(settings_.keepAlive));
    server_.set_payload_max_length(settings_.maxBody);
    server_.set_tcp_nodelay(true);
    server_.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});
    server_.set_expect_100_continue_handler(
        [this](httplib::Request const& request, httplib::Response& response) {
          int const refusal = Refusal(request, response);
          return refusal ? refusal : 100;
        });
    server_.set_pre_routing_handler([this](httplib::Request const& request, httplib::Response& response) {
      AccessLog::Start();
      int const refusal = Refusal(request, response);
      if (refusal == 0) return httplib::Server::HandlerResponse::Unhandled;
      response.status = refusal;
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.set_post_routing_handler([this](httplib::Request const& request, httplib::Response& response) {
      // Others wait for a worker: this connection makes room for them.
      WorkQueue* queue = queue_.load();
      if (queue && queue->Waiting() > 0) CloseAfter(request, response);
    });
    server_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](httplib::Request const& request, httplib::Response& response) {
      int const status = response.status;
      if (status == 413 || status == 503 || status == 408 || HasBody(request))
        CloseAfter(request, response);  // the rest of the body is not read
      if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      ReplyError(response, status, DefaultErrorMessage(status));
      return httplib::Server::HandlerResponse::Handled;
    }));
    server_.set_exception_handler([](httplib::Request const&, httplib::Response& response, std::exception_ptr error) {
      try {
        if (error) std::rethrow_exception(error);
      } catch (std::exception const& e) {
        std::fprintf(stderr, "mirel serve: request failed: %s\n", e.what());
      } catch (...) {
        std::fputs("mirel serve: request failed\n", stderr);
      }
      ReplyError(response, 500, "internal error");
    });
    server_.set_logger(&AccessLog::Write);
  }

  // The status a request is refused with before its body is read, 0 for none.
  int Refusal(httplib::Request const& request, httplib::Response& response) const {
    int status = 0;
    std::string message;
    if (WorkQueue::OnSheddingThread()) {
      status = 503;
      message = DefaultErrorMessage(503);
    } else if ((status = AnnouncedBodyStatus(request, settings_.maxBody)) == 413) {
      message = "the body is larger than the " + std::to_string(settings_.maxBody) +
                " bytes the service takes";
    } else if (status == 400) {
      message = "the Content-Length header is not a number";
    } else if (request.is_multipart_form_data()) {
      status = 415;
      message = "send the file itself as the body, not a multipart form";
    }
    if (status) {
      ReplyError(response, status, message);
      CloseAfter(request, response);
    }
    return status;
  }

  void Bind() {
    ListenAddress const& address = settings_.listen;
    errno = 0;
    bool bound;
    if (address.port == 0) {
      port_ = server_.bind_to_any_port(address.host);
      bound = port_ > 0;
    } else {
      bound = server_.bind_to_port(address.host, address.port);
      port_ = address.port;
    }
    if (!bound) {
      std::string const reason = errno ? SystemReason(errno) : std::string("the address cannot be used");
      throw ToolError(kExitOutput, "cannot listen on " + address.Text() + ": " + reason);
    }
    server_.WidenBacklog(kBacklog);
  }

  void Announce() const {
    ListenAddress shown = settings_.listen;
    shown.port = port_;
    catalog::CatalogStats const stats = api_.Stats();
    std::fprintf(stderr, "mirel serve: %s: %lld tracks, %.1f hours; %s\n",
                 EscapeText(settings_.catalogPath).c_str(), static_cast<long long>(stats.tracks),
                 stats.hours, settings_.tokenFile ? "changes with the token" : "read-only");
    if (!shown.IsLoopback())
      std::fputs("mirel serve: warning: listening beyond this machine, without TLS\n", stderr);
    std::fprintf(stderr, "mirel serve: listening on http://%s/ with %d threads\n", shown.Text().c_str(),
                 settings_.threads);
  }

  ServiceSettings settings_;
  CatalogService api_;
  ListeningServer server_;
  std::atomic<WorkQueue*> queue_{nullptr};
  int port_ = 0;
};

}  // namespace

int RunService(ServiceSettings const& settings) {
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked in every thread (they inherit it): one thread waits for them.
  sigset_t const signals = Service::StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Service service(settings);
  return service.Run();
}

}  // namespace mirel_tool
