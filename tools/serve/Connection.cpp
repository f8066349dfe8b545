#include "Connection.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <sys/socket.h>

#include "AccessLog.h"
#include "Responses.h"

namespace mirel_tool {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

using Reply = http::response<http::string_body>;

// Beyond what a refused request's client sends after its answer, the
// connection is closed hard.
constexpr std::size_t kMostDrained = 16u << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

int StatusOf(HeadProblem problem) {
  switch (problem) {
    case HeadProblem::kTooLarge:
      return 431;
    case HeadProblem::kTargetTooLong:
      return 414;
    default:
      return 400;
  }
}

std::string MessageOf(HeadProblem problem, HttpLimits const& limits) {
  switch (problem) {
    case HeadProblem::kTooLarge:
      return "the request's header fields are beyond " + std::to_string(limits.maxFieldCount) + " fields or " +
             std::to_string(limits.maxFieldBytes) + " bytes";
    case HeadProblem::kTargetTooLong:
      return "the request's path is longer than " + std::to_string(limits.maxTarget) + " bytes";
    case HeadProblem::kBadLength:
      return "the Content-Length is not one number";
    default:
      return DefaultErrorMessage(400);
  }
}

std::shared_ptr<Reply> MakeReply(httplib::Response& response, unsigned version, bool close, bool head) {
  auto reply = std::make_shared<Reply>();
  reply->version(version);
  reply->result(static_cast<unsigned>(response.status < 0 ? 200 : response.status));
  for (auto const& [name, value] : response.headers) reply->insert(name, value);
  if (response.headers.find("X-Content-Type-Options") == response.headers.end())
    reply->set("X-Content-Type-Options", "nosniff");
  if (response.headers.find("Cache-Control") == response.headers.end()) reply->set("Cache-Control", "no-store");
  reply->body() = std::move(response.body);
  reply->keep_alive(!close);
  reply->prepare_payload();
  if (head) reply->body().clear();  // the length stays that of the GET
  return reply;
}

}  // namespace

Connection::Connection(Socket socket, ConnectionContext& context)
    : socket_(std::move(socket)), context_(context), timer_(socket_.get_executor()) {
  Error error;
  auto const endpoint = socket_.remote_endpoint(error);
  remote_ = error ? std::string("-") : endpoint.address().to_string();
  socket_.set_option(asio::ip::tcp::no_delay(true), error);
}

Connection::~Connection() = default;

void Connection::Start() {
  {
    std::lock_guard<std::mutex> lock(context_.mutex);
    context_.open.insert(this);
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->AwaitRequest(); });
}

void Connection::Stop() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->state_ == State::kIdle || self->state_ == State::kHead) self->Close();
    if (self->state_ == State::kStreaming) self->stream_->Stop();
  });
}

httplib::Request& Connection::Current() { return parser_->Request(); }

std::size_t Connection::RequestLineLength() const {
  auto const data = buffer_.cdata();
  std::string_view const text(static_cast<char const*>(data.data()), data.size());
  std::size_t const end = text.find('\n');
  return end == std::string_view::npos ? text.size() : end;
}

void Connection::Deadline(Clock::time_point when) {
  timedOut_ = false;
  unsigned const armed = ++deadlines_;
  timer_.expires_at(when);
  timer_.async_wait([self = shared_from_this(), armed](Error const& error) {
    // A deadline met or replaced meanwhile is not an expiry.
    if (error || armed != self->deadlines_ || self->state_ == State::kClosed) return;
    self->timedOut_ = true;
    Error ignored;
    self->socket_.cancel(ignored);
    if (self->state_ == State::kIdle || self->state_ == State::kDraining) self->Close();
  });
}

void Connection::StopTimer() {
  ++deadlines_;
  timer_.cancel();
}

void Connection::AwaitRequest() {
  if (context_.stopping) return Close();
  if (buffer_.size() > 0) return ReadHead();  // a pipelined request is already here
  state_ = State::kIdle;
  Deadline(Clock::now() + context_.limits.idleDeadline);
  AwaitFirstByte();
}

// The head's deadline runs from its first byte, so readiness alone does not
// start it: the reactor may report a socket readable with nothing there (an
// edge left from bytes already read), and a client that is only idle would
// then be closed as a slow one. The connection stays idle, under the idle
// deadline, until a byte or the end of the stream is really there.
void Connection::AwaitFirstByte() {
  socket_.async_wait(Socket::wait_read, [self = shared_from_this()](Error const& error) {
    if (self->state_ == State::kClosed) return;
    if (error || self->timedOut_) return self->Close();
    if (!self->SomethingToRead()) return self->AwaitFirstByte();
    self->ReadHead();
  });
}

bool Connection::SomethingToRead() {
  char byte;
  ssize_t const got = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Connection::ReadHead() {
  state_ = State::kHead;
  parser_.emplace(context_.limits);
  Current().remote_addr = remote_;
  route_ = nullptr;
  head_ = false;
  Deadline(Clock::now() + context_.limits.headDeadline);
  http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](Error const& error, std::size_t) {
    self->OnHead(error);
  });
}

void Connection::OnHead(Error const& error) {
  if (state_ == State::kClosed) return;
  StopTimer();
  started_ = Clock::now();
  if (error == http::error::body_limit) {
    return Refuse(413, "the body is larger than the " + std::to_string(context_.limits.maxBody) +
                           " bytes the service takes", true);
  }
  if (error) {
    HeadProblem problem = timedOut_ ? HeadProblem::kNone : parser_->Problem(error);
    if (problem == HeadProblem::kTooLarge && RequestLineLength() > context_.limits.maxTarget)
      problem = HeadProblem::kTargetTooLong;
    if (problem == HeadProblem::kNone) return Close();  // gone, or too slow: nobody to answer
    return Refuse(StatusOf(problem), MessageOf(problem, context_.limits), true);
  }
  httplib::Request& request = Current();
  if (!parser_->KnownMethod()) return Refuse(400, "the method is not one the service knows", parser_->BodyFollows());
  head_ = request.method == "HEAD";
  Router::Framing framing;
  framing.bodyFollows = parser_->BodyFollows();
  framing.framed = parser_->LengthGiven() || parser_->chunked();
  httplib::Response refusal;
  Router::Route const* route = context_.router.Admit(request, framing, refusal);
  if (route == nullptr) {
    AccessLog::Write(request, refusal, started_);
    return Answer(std::move(refusal), framing.bodyFollows);
  }
  if (Router::Streams(*route)) return Upgrade(*route);
  ContinueWith(*route);
}

void Connection::Upgrade(Router::Route const& route) {
  httplib::Request const& request = Current();
  httplib::Response refusal;
  if (context_.stopping) return Refuse(503, "the service is stopping", true);
  if (buffer_.size() > 0 || parser_->BodyFollows()) {
    ReplyError(refusal, 400, "nothing may follow a request to upgrade before the answer");
    AccessLog::Write(request, refusal, started_);
    return Answer(std::move(refusal), true);
  }
  std::unique_ptr<StreamHandler> handler = context_.router.OpenStream(route, request, refusal);
  if (!handler) {
    AccessLog::Write(request, refusal, started_);
    return Answer(std::move(refusal), false);
  }
  StreamSession::Request upgrade;
  upgrade.method(http::verb::get);
  upgrade.target(request.target);
  upgrade.version(11);
  for (auto const& [name, value] : request.headers) upgrade.insert(name, value);
  httplib::Response accepted;
  accepted.status = 101;
  AccessLog::Write(request, accepted, started_);
  state_ = State::kStreaming;
  auto self = shared_from_this();
  stream_ = std::make_shared<StreamSession>(self, socket_, context_.limits, context_.pool, std::move(handler),
                                            [self] { self->Close(); });
  stream_->Accept(upgrade);
}

void Connection::ContinueWith(Router::Route const& route) {
  route_ = &route;
  httplib::Request const& request = Current();
  if (!parser_->BodyFollows()) return Submit();
  if (!HoldBody()) return Refuse(503, DefaultErrorMessage(503), true);
  if (request.has_header("Expect")) {
    if (!EqualsIgnoringCase(request.get_header_value("Expect"), "100-continue"))
      return Refuse(417, "the only expectation the service meets is 100-continue", true);
    if (request.version == "HTTP/1.1") {
      // Everything but the body has been judged: the client may send it.
      auto invitation = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      state_ = State::kWriting;
      Deadline(Clock::now() + context_.limits.stallDeadline);
      return asio::async_write(socket_, asio::buffer(*invitation),
                               [self = shared_from_this(), invitation](Error const& error, std::size_t) {
                                 if (self->state_ == State::kClosed) return;
                                 self->StopTimer();
                                 if (error) return self->Close();
                                 self->bodyDeadline_ = Clock::now() + self->context_.limits.bodyDeadline;
                                 self->ReadBody();
                               });
    }
  }
  bodyDeadline_ = Clock::now() + context_.limits.bodyDeadline;
  ReadBody();
}

void Connection::ReadBody() {
  state_ = State::kBody;
  Deadline(std::min(bodyDeadline_, Clock::now() + context_.limits.stallDeadline));
  http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](Error const& error, std::size_t bytes) {
    self->OnBody(error, bytes);
  });
}

void Connection::OnBody(Error const& error, std::size_t) {
  if (state_ == State::kClosed) return;
  StopTimer();
  if (error == http::error::body_limit) {
    return Refuse(413, "the body is larger than the " + std::to_string(context_.limits.maxBody) +
                           " bytes the service takes", true);
  }
  if (timedOut_) return Refuse(408, "the body did not arrive in time", true);
  if (error && (error == http::error::end_of_stream || error == http::error::partial_message ||
                !IsParseError(error)))
    return Close();  // the client is gone
  if (error) return Refuse(400, "the body is not well-formed (" + error.message() + ")", true);
  if (!parser_->is_done()) return ReadBody();
  Submit();
}

bool Connection::HoldBody() {
  boost::optional<std::uint64_t> const length = parser_->content_length();
  std::size_t const needed = length ? static_cast<std::size_t>(*length) : context_.limits.maxBody;
  std::lock_guard<std::mutex> lock(context_.mutex);
  if (context_.bodyBytesHeld + needed > context_.limits.maxBodyBytesHeld) return false;
  context_.bodyBytesHeld += needed;
  bodyHeld_ = needed;
  return true;
}

void Connection::ReleaseBody() {
  if (bodyHeld_ == 0) return;
  std::lock_guard<std::mutex> lock(context_.mutex);
  context_.bodyBytesHeld -= bodyHeld_;
  bodyHeld_ = 0;
}

void Connection::Submit() {
  parser_->TakeBody();
  state_ = State::kWorking;
  bool const taken = context_.pool.TrySubmit([self = shared_from_this()]() mutable {
    httplib::Response response;
    self->context_.router.Handle(*self->route_, self->Current(), response);
    AccessLog::Write(self->Current(), response, self->started_);
    // The connection is let go on its strand, never on this thread.
    auto const strand = self->socket_.get_executor();
    asio::post(strand, [self = std::move(self), answer = std::move(response)]() mutable {
      if (self->state_ == State::kClosed) return;
      self->Answer(std::move(answer), false);
    });
  });
  if (!taken) Refuse(503, DefaultErrorMessage(503), false);
}

void Connection::Refuse(int status, std::string const& message, bool close) {
  httplib::Response response;
  ReplyError(response, status, message);
  if (parser_) AccessLog::Write(Current(), response, started_);
  Answer(std::move(response), close);
}

void Connection::Shed(int status, std::string const& message) {
  {
    std::lock_guard<std::mutex> lock(context_.mutex);
    context_.open.insert(this);
  }
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), status, message] { self->ShedNow(status, message); });
}

void Connection::ShedNow(int status, std::string const& message) {
  parser_.emplace(context_.limits);
  Current().version = "HTTP/1.1";
  Current().remote_addr = remote_;
  httplib::Response response;
  ReplyError(response, status, message);
  Answer(std::move(response), true);
}

void Connection::Answer(httplib::Response response, bool close) {
  bool const keepAlive = !close && !context_.stopping && parser_ && parser_->keep_alive() &&
                         served_ + 1 < context_.limits.maxRequests;
  unsigned const version = parser_ && Current().version == "HTTP/1.0" ? 10 : 11;
  auto reply = MakeReply(response, version, !keepAlive, head_);
  writing_ = reply;
  state_ = State::kWriting;
  Deadline(Clock::now() + context_.limits.stallDeadline);
  http::async_write(socket_, *reply, [self = shared_from_this(), keepAlive](Error const& error, std::size_t) {
    self->OnWritten(error, !keepAlive);
  });
}

void Connection::OnWritten(Error const& error, bool close) {
  if (state_ == State::kClosed) return;
  StopTimer();
  writing_.reset();
  ReleaseBody();
  ++served_;
  if (error || timedOut_) return Close();
  if (close) return Drain();
  parser_.reset();
  AwaitRequest();
}

// Half-closes and reads what the client still sends, without parsing it,
// until it closes too: closing at once with unread bytes would reset the
// connection, and the client could lose the answer before reading it.
void Connection::Drain() {
  if (state_ != State::kDraining) {
    state_ = State::kDraining;
    Error ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    drain_ = std::make_unique<std::array<char, 8192>>();
    buffer_.consume(buffer_.size());
    Deadline(Clock::now() + (context_.stopping ? std::chrono::seconds(1) : kDrainTime));
  }
  socket_.async_read_some(asio::buffer(*drain_), [self = shared_from_this()](Error const& error, std::size_t bytes) {
    if (self->state_ == State::kClosed) return;
    self->drained_ += bytes;
    if (error || self->drained_ > kMostDrained) return self->Close();
    self->Drain();
  });
}

void Connection::Close() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  timer_.cancel();
  ReleaseBody();
  Error ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  stream_.reset();  // it holds this connection: the cycle ends here
  bool last;
  {
    std::lock_guard<std::mutex> lock(context_.mutex);
    context_.open.erase(this);
    last = context_.stopping && context_.open.empty();
  }
  if (last) context_.lastClosed();
}

}  // namespace mirel_tool
