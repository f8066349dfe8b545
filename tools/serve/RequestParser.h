#pragma once

#include <httplib.h>

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "HttpLimits.h"

namespace mirel_tool {

// Why a request's head is refused before any handler sees it.
enum class HeadProblem {
  kNone,
  kTooLarge,        // the head, a field or the number of fields beyond the limits: 431
  kTargetTooLong,   // the request target beyond its limit: 414
  kMalformed,       // not HTTP/1.x as it must be written: 400
  kBadLength,       // Content-Length not a number, or given twice with different values: 400
};

// Reads one HTTP/1.1 request into the handlers' request type, with the
// limits of HttpLimits. The head comes first (Beast's async_read_header);
// whether the body is read then is decided on the head alone. Fields are
// counted and measured as they are parsed, so a head of many small fields
// costs no more than its bytes up to the limit.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(HttpLimits const& limits);

  httplib::Request& Request() { return request_; }
  // The method as sent (also when Beast does not know it).
  std::string const& Method() const { return request_.method; }
  bool KnownMethod() const { return knownMethod_; }
  // True when a body follows the head (a length over zero, or chunks).
  bool BodyFollows() const;
  bool LengthGiven() const { return lengthGiven_; }
  // What a parse error means for the answer; kNone for errors that are
  // not the head's (the connection failed or timed out).
  HeadProblem Problem(boost::beast::error_code const& error) const;
  // The request's body once read; moved into the request by TakeBody.
  void TakeBody();

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view methodText,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& error) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code& error) override;
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& error) override;
  void on_header_impl(boost::beast::error_code& error) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const& length,
                         boost::beast::error_code& error) override;
  std::size_t on_body_impl(boost::beast::string_view data, boost::beast::error_code& error) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& error) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view data,
                                 boost::beast::error_code& error) override;
  void on_finish_impl(boost::beast::error_code& error) override;

  HttpLimits const& limits_;
  httplib::Request request_;
  std::string body_;
  std::size_t fieldBytes_ = 0;
  bool knownMethod_ = true;
  bool lengthGiven_ = false;
  HeadProblem problem_ = HeadProblem::kNone;
};

// True for an error of Beast's HTTP parser (not of the connection).
bool IsParseError(boost::beast::error_code const& error);

// Percent-decodes a path ('+' stays itself).
std::string DecodePath(std::string const& text);
// The parameters of a query string ("a=1&b=x%20y", '+' for a space).
httplib::Params ParseQuery(std::string const& text);

}  // namespace mirel_tool
