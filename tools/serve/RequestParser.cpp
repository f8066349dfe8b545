/*
 * Fills a request from the callbacks of Beast's parser and sets the service's own limits beside
 * the parser's. The request line comes first, then each header field, then the body in pieces,
 * which gather in body_ until TakeBody moves them into the request. A refusal of the request line
 * or a field is recorded in problem_ and returned as an error, which stops the parser; Problem()
 * then tells the caller what was wrong with the head.
 */
#include "RequestParser.h"

#include <boost/beast/http/error.hpp>

namespace mirel_tool {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string const& text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char const c = text[i];
    // Both digits must lie within the text; a '%' without two of them stays as it is, so "100%"
    // and "a%4" come out unchanged. Decoding is a single pass: "%2541" gives "%41", not "A".
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      decoded.push_back(' ');
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

// The parser reports an error of its own through this one code, and tells
// which in problem_.
error_code Refused() { return http::error::bad_value; }

}  // namespace

bool IsParseError(error_code const& error) {
  // Any code of Beast's HTTP category would serve for the comparison; bad_method is just one at
  // hand. A socket error belongs to another category and gives false.
  return error && error.category() == http::make_error_code(http::error::bad_method).category();
}

std::string DecodePath(std::string const& text) { return Decode(text, false); }

httplib::Params ParseQuery(std::string const& text) {
  httplib::Params params;
  std::size_t start = 0;
  // In "a=1&b" the pairs start at 0 and 4, and the next start, 6, is past the size of 5 and ends
  // the loop. Empty text runs it once, with an empty pair that is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string const pair = text.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t const equals = pair.find('=');
      // Split first and decoded after, so an escaped '&' or '=' stays data: "a=1%262" gives "1&2".
      // Only the first '=' divides, so "a=b=c" has the value "b=c", and a key without one gets an
      // empty value. Repeated keys are all kept, as Params is a multimap.
      std::string const key = Decode(pair.substr(0, equals), true);
      std::string const value = equals == std::string::npos ? std::string() : Decode(pair.substr(equals + 1), true);
      params.emplace(key, value);
    }
    start = end + 1;
  }
  return params;
}

RequestParser::RequestParser(HttpLimits const& limits) : limits_(limits) {
  // The parser's limit covers the whole head, so it leaves room for the largest target, the
  // largest fields and 64 bytes more: 8000 and 16000 give 24064.
  header_limit(static_cast<std::uint32_t>(limits.maxTarget + limits.maxFieldBytes + 64));
  body_limit(limits.maxBody);
}

bool RequestParser::BodyFollows() const {
  // A chunked body has no length in the head, so it counts as following even if it turns out
  // empty; a Content-Length of 0 does not.
  if (chunked()) return true;
  boost::optional<std::uint64_t> const length = content_length();
  return length && *length > 0;
}

HeadProblem RequestParser::Problem(error_code const& error) const {
  // The recorded problem must come first: Refused() is a code of the parser's category too, so a
  // target that is too long would otherwise be reported as kMalformed.
  if (problem_ != HeadProblem::kNone) return problem_;
  if (error == http::error::header_limit) return HeadProblem::kTooLarge;
  if (error == http::error::bad_content_length) return HeadProblem::kBadLength;
  // The excluded codes mean that the input ended, that more is needed or that the body is too
  // large, none of which makes the head malformed.
  if (IsParseError(error) && error != http::error::end_of_stream &&
      error != http::error::partial_message && error != http::error::need_more &&
      error != http::error::body_limit)
    return HeadProblem::kMalformed;
  return HeadProblem::kNone;
}

// Moves the body instead of copying it, so call it once, when the body is complete; a second call
// would replace the body with whatever is left in body_.
void RequestParser::TakeBody() { request_.body = std::move(body_); }

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target, int version,
                                    error_code& error) {
  // Beast gives the version as major times ten plus minor, so 11 is HTTP/1.1.
  if (version != 11 && version != 10) {
    problem_ = HeadProblem::kMalformed;
    error = Refused();
    return;
  }
  if (target.size() > limits_.maxTarget) {
    problem_ = HeadProblem::kTargetTooLong;
    error = Refused();
    return;
  }
  knownMethod_ = method != http::verb::unknown;
  request_.method = std::string(methodText);
  request_.version = version == 11 ? "HTTP/1.1" : "HTTP/1.0";
  request_.target = std::string(target);
  std::string::size_type const question = request_.target.find('?');
  // Cut at the '?' before decoding, so an escaped one stays in the path: "/a%3Fb?x=1" has the path
  // "/a?b" and the parameter x. The target itself is kept as sent.
  request_.path = DecodePath(request_.target.substr(0, question));
  if (question != std::string::npos) request_.params = ParseQuery(request_.target.substr(question + 1));
}

// The parser's base class requires this callback; it is meant for responses, which are refused
// here.
void RequestParser::on_response_impl(int, string_view, int, error_code& error) { error = Refused(); }

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value, error_code& error) {
  // The 4 stands for the colon, the space and the line end: "Host" with "localhost" counts 4 + 9 +
  // 4 = 17. Both limits are checked before the field is stored, so exactly maxFieldCount fields
  // still pass.
  fieldBytes_ += nameText.size() + value.size() + 4;
  if (request_.headers.size() >= limits_.maxFieldCount || fieldBytes_ > limits_.maxFieldBytes) {
    problem_ = HeadProblem::kTooLarge;
    error = Refused();
    return;
  }
  if (name == http::field::content_length) lengthGiven_ = true;
  request_.headers.emplace(std::string(nameText), std::string(value));
}

void RequestParser::on_header_impl(error_code&) {}

// Nothing is reserved for an announced length: the body may yet be refused.
void RequestParser::on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) {}

// Returning the full size tells the parser that everything was taken. No size is checked here, as
// the body_limit set in the constructor bounds the total.
std::size_t RequestParser::on_body_impl(string_view data, error_code&) {
  body_.append(data.data(), data.size());
  return data.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

// The data comes without the chunk framing and joins the same body_, so after TakeBody a chunked
// body looks like any other.
std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code&) {
  body_.append(data.data(), data.size());
  return data.size();
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace mirel_tool
