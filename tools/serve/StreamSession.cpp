/*
 * Carries a WebSocket conversation from handshake to close. Messages go round a loop: Read waits
 * for one, OnRead checks it, Feed gives it to the handler on a worker, and OnFed, back on the
 * strand, queues the answers and reads again. Send and Write drain the queue independently of that
 * loop. An orderly end goes through End, which lets the queue empty before CloseWhenSent starts
 * the closing handshake; Done then reports the end to the owner. Apart from the handler's work in
 * Feed, state is touched on the strand only, so Stop must be called there too.
 */
#include "StreamSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>

namespace mirel_tool {

namespace websocket = boost::beast::websocket;

namespace {

constexpr std::size_t kMostMessageBytes = 1u << 20;
// Events the client has not read yet beyond which it is taken for gone.
constexpr std::size_t kMostWaitingEvents = 1024;

}  // namespace

StreamSession::StreamSession(std::shared_ptr<void> owner, Socket& socket, HttpLimits const& limits,
                             WorkerPool& pool, std::unique_ptr<StreamHandler> handler, std::function<void()> ended)
    : owner_(std::move(owner)),
      strand_(socket.get_executor()),
      socket_(socket),
      limits_(limits),
      pool_(pool),
      handler_(std::move(handler)),
      ended_(std::move(ended)),
      stall_(socket.get_executor()),
      retry_(socket.get_executor()) {
  socket_.read_message_max(kMostMessageBytes);
  socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(boost::beast::http::field::server, "mirel");
  }));
}

void StreamSession::Accept(Request const& request) {
  socket_.async_accept(request, [self = shared_from_this()](Error const& error) {
    if (error) return self->Done();
    self->Read();
  });
}

void StreamSession::Stop() {
  if (ending_ || closed_) return;
  if (feeding_) {
    stopRequested_ = true;  // the handler is busy on a worker: after it
    return;
  }
  FinishInput(1001, "the service is stopping");
}

void StreamSession::FinishInput(int code, std::string const& reason) {
  std::vector<std::string> last;
  try {
    handler_->Finish(last);
  } catch (std::exception const& failure) {
    std::fprintf(stderr, "mirel serve: a stream failed at its end: %s\n", failure.what());
  }
  // The last events must be queued before End is called, since End may start the close at once
  // when nothing waits to be sent. A failure in Finish is only logged; the stream still closes
  // with the given code.
  Send(last);
  End(code, reason);
}

void StreamSession::ArmStall() {
  unsigned const armed = ++stalls_;
  stall_.expires_after(limits_.stallDeadline);
  stall_.async_wait([self = shared_from_this(), armed](Error const& error) {
    // Cancelling cannot recall a wait that has already expired and whose callback is queued
    // without an error. Comparing the number catches that case: a callback armed as 4 does nothing
    // once stalls_ is 5.
    if (error || armed != self->stalls_ || self->ending_) return;
    self->End(1008, "no message for " + std::to_string(self->limits_.stallDeadline.count() / 1000) + " s");
  });
}

void StreamSession::Read() {
  ArmStall();
  socket_.async_read(buffer_, [self = shared_from_this()](Error const& error, std::size_t) { self->OnRead(error); });
}

void StreamSession::OnRead(Error const& error) {
  if (closed_) return;
  if (error == websocket::error::message_too_big) return End(1009, "a message is larger than 1 MiB");
  if (error) {
    // The client closed, or the connection failed: nobody to answer.
    if (!ending_) {
      ending_ = true;
      ++stalls_;
      stall_.cancel();
      // With a write still under way, its completion carries the session to its end instead.
      if (!writing_) Done();
    }
    return;
  }
  if (ending_) return;
  ++stalls_;  // a message came: the stall deadline starts again with the next read
  stall_.cancel();
  // The worker uses the message after this function has returned and buffer_ has been emptied for
  // the next read, so it needs a copy that it shares in owning.
  auto data = std::make_shared<std::string const>(boost::beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  if (socket_.got_text()) {
    if (*data != "end")
      return End(1003, "send the input as binary messages; the only text message taken is \"end\"");
    return FinishInput(1000, "the end of the input");
  }
  Feed(std::move(data));
}

void StreamSession::Feed(std::shared_ptr<std::string const> data) {
  if (ending_) return;
  // Stays true while the message waits for a retry as well as on the worker. Stop relies on this
  // to defer, because Finish must not run while Binary may be running on another thread.
  feeding_ = true;
  bool const taken = pool_.TrySubmit([self = shared_from_this(), data]() mutable {
    Fed result;
    try {
      self->handler_->Binary(*data, result.out);
    } catch (StreamError const& refused) {
      result.code = refused.Code();
      result.reason = refused.what();
    } catch (std::exception const& failure) {
      std::fprintf(stderr, "mirel serve: a stream failed: %s\n", failure.what());
      result.code = 1011;
      result.reason = "internal error";
    }
    // Copied first because self is moved away within the post call. The move also hands the
    // worker's reference to the strand, so this lambda keeps no hold on the session once it has
    // posted.
    auto const strand = self->strand_;
    boost::asio::post(strand, [self = std::move(self), result = std::move(result)]() mutable {
      self->OnFed(result);
    });
  });
  if (taken) return;
  retry_.expires_after(std::chrono::milliseconds(20));
  // The retry offers the same message again 20 ms later, with no limit on the number of tries. A
  // stop in the meantime wins: the waiting message is dropped and the input is finished.
  retry_.async_wait([self = shared_from_this(), data](Error const& error) {
    self->feeding_ = false;
    if (error || self->closed_) return;
    if (self->stopRequested_) return self->FinishInput(1001, "the service is stopping");
    self->Feed(data);
  });
}

void StreamSession::OnFed(Fed& result) {
  feeding_ = false;
  if (closed_) return;
  Send(result.out);
  if (result.code != 0) return End(result.code, result.reason);
  if (stopRequested_) return FinishInput(1001, "the service is stopping");
  // The next read starts only here, so messages reach the handler one at a time and in order.
  if (!ending_) Read();
}

void StreamSession::Send(std::vector<std::string>& messages) {
  for (std::string& message : messages) outgoing_.push_back(std::move(message));
  messages.clear();
  if (outgoing_.size() > kMostWaitingEvents && !ending_) {
    outgoing_.clear();
    return End(1008, "the events are not read");
  }
  Write();
}

void StreamSession::Write() {
  // Beast permits one outstanding write per stream. Calls made during a write return here, and its
  // completion calls Write again for whatever was queued since.
  if (writing_ || closed_) return;
  if (outgoing_.empty()) {
    if (ending_) CloseWhenSent();
    return;
  }
  writing_ = true;
  socket_.text(true);
  socket_.async_write(boost::asio::buffer(outgoing_.front()),
                      [self = shared_from_this()](Error const& error, std::size_t) {
                        self->writing_ = false;
                        self->outgoing_.pop_front();
                        if (error) return self->Done();
                        self->Write();
                      });
}

void StreamSession::End(int code, std::string const& reason) {
  // The first reason to end is the one the client sees; later calls change neither code nor text.
  if (ending_) return;
  ending_ = true;
  code_ = code;
  reason_ = reason;
  ++stalls_;
  stall_.cancel();
  // Closes at once if the queue is empty and no write is running; otherwise the completion of the
  // last write gets there.
  Write();
}

void StreamSession::CloseWhenSent() {
  if (closed_) return;
  // Set before the close starts, so that a pending read which completes during the handshake is
  // ignored by OnRead.
  closed_ = true;
  websocket::close_reason why(static_cast<websocket::close_code>(code_), reason_);
  // The stall deadline bounds a client that does not answer the close.
  stall_.expires_after(limits_.stallDeadline);
  stall_.async_wait([self = shared_from_this()](Error const& error) {
    if (!error) self->Done();
  });
  socket_.async_close(why, [self = shared_from_this()](Error const&) { self->Done(); });
}

void StreamSession::Done() {
  if (!ended_) return;
  stall_.cancel();
  auto ended = std::move(ended_);
  // A moved-from std::function has an unspecified value, so it is cleared explicitly. The test
  // above then lets ended run once, even when the close and its deadline both arrive here.
  ended_ = nullptr;
  ended();
}

}  // namespace mirel_tool
