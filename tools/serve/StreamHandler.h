#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirel_tool {

// What a WebSocket stream does with the messages of its client: binary
// messages carry its input; what it answers are text messages, one JSON
// object each. Driven by the transport (StreamSession) on one strand.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // One binary message; the messages to send go to `out`. Throws
  // StreamError to end the stream with a close code naming the reason.
  virtual void Binary(std::string_view data, std::vector<std::string>& out) = 0;
  // The input ends (the client said so, or the service stops).
  virtual void Finish(std::vector<std::string>& out) = 0;
};

// Ends a stream with a WebSocket close code (RFC 6455) and its reason.
class StreamError : public std::runtime_error {
 public:
  StreamError(int code, std::string const& reason) : std::runtime_error(reason), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace mirel_tool
