/*
 * Matches requests to registered routes and turns refusals and failures into error answers. A
 * request passes through in two steps: Admit picks a route and checks it on the head alone, then
 * Handle runs the route's handler over the body already read, or OpenStream builds the handler of
 * a WebSocket for a route made by Stream. Admit and OpenStream signal a refusal by a null result
 * with the response filled in. All three are const and leave the routes as they are, so these must
 * be registered beforehand.
 */
#include "Router.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include "../common/TextEscape.h"
#include "HttpError.h"
#include "Responses.h"

namespace mirel_tool {

namespace {

std::string PrefixOf(std::string const& pattern) {
  return !pattern.empty() && pattern.back() == '*' ? pattern.substr(0, pattern.size() - 1) : pattern;
}

bool IsMultipart(Router::Request const& request) {
  std::string const type = request.get_header_value("Content-Type");
  return type.rfind("multipart/form-data", 0) == 0;
}

std::string ListOf(std::set<std::string> const& names) {
  if (names.empty()) return "none";
  std::string list;
  for (std::string const& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// 400 for a parameter the resource does not take, or one given twice (which
// of the two counts would be a guess).
void CheckParameters(Router::Request const& request, std::set<std::string> const& known) {
  // Params is a multimap, so equal names lie next to each other; upper_bound jumps past them and
  // each distinct name is checked once. For a=1&a=2&b=3 the loop visits a, finds a count of 2 and
  // refuses.
  for (auto it = request.params.begin(); it != request.params.end(); it = request.params.upper_bound(it->first)) {
    std::string const shown = EscapeText(it->first);
    if (known.count(it->first) == 0)
      throw HttpError(400, "unknown parameter '" + shown + "' (this resource takes: " + ListOf(known) + ")");
    if (request.params.count(it->first) > 1) throw HttpError(400, "the parameter '" + shown + "' is given twice");
  }
}

}  // namespace

Router::Route& Router::Route::Parameters(std::initializer_list<char const*> names) {
  for (char const* name : names) parameters.insert(name);
  return *this;
}

Router::Route& Router::Route::Guarded(Guard check) {
  guard = std::move(check);
  return *this;
}

Router::Route& Router::Add(std::string method, std::string const& pattern, bool takesBody, ReadingHandler handler) {
  Route route;
  route.method = std::move(method);
  route.prefix = !pattern.empty() && pattern.back() == '*';
  route.pattern = PrefixOf(pattern);
  route.takesBody = takesBody;
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
  // The reference lets the caller chain Parameters and Guarded onto the stored route. It stays
  // valid after later calls because push_back on a deque does not move the elements.
  return routes_.back();
}

Router::Route& Router::Get(std::string const& pattern, Handler handler) {
  return Add("GET", pattern, false, [handler](Request const& request, Response& response,
                                              httplib::ContentReader const&) { handler(request, response); });
}

Router::Route& Router::Post(std::string const& pattern, ReadingHandler handler) {
  return Add("POST", pattern, true, std::move(handler));
}

Router::Route& Router::Put(std::string const& pattern, ReadingHandler handler) {
  return Add("PUT", pattern, true, std::move(handler));
}

Router::Route& Router::Delete(std::string const& pattern, Handler handler) {
  return Add("DELETE", pattern, false, [handler](Request const& request, Response& response,
                                                 httplib::ContentReader const&) { handler(request, response); });
}

Router::Route& Router::Stream(std::string const& pattern, StreamOpener opener) {
  // The reading handler stays empty, so a stream route must go to OpenStream and not to Handle;
  // Streams tells the two kinds apart by the opener.
  Route& route = Add("GET", pattern, false, {});
  route.opener = std::move(opener);
  return route;
}

bool Router::Matches(Route const& route, std::string const& path) {
  if (!route.prefix) return path == route.pattern;
  return path.size() > route.pattern.size() && path.compare(0, route.pattern.size(), route.pattern) == 0;
}

Router::Route const* Router::Admit(Request const& request, Framing framing, Response& response) const {
  // HEAD is looked up as GET, so it needs no routes of its own; request.method keeps the word HEAD
  // for later steps.
  std::string const method = request.method == "HEAD" ? std::string("GET") : request.method;
  Route const* found = nullptr;
  std::string allow;
  for (Route const& route : routes_) {
    if (!Matches(route, request.path)) continue;
    // Every route that fits the path adds its method, whether or not it is the one asked for. An
    // empty list therefore means an unknown path (404), and a list without a match means a wrong
    // method (405). GET and DELETE routes on one path give "GET, HEAD, DELETE".
    allow += (allow.empty() ? "" : ", ") + route.method + (route.method == "GET" ? ", HEAD" : "");
    // There is no break, so among routes with the same method that fit the path, the one added
    // last wins.
    if (route.method == method) found = &route;
  }
  try {
    if (allow.empty()) throw HttpError(404, DefaultErrorMessage(404));
    if (found == nullptr) {
      response.set_header("Allow", allow);
      throw HttpError(405, "the method " + EscapeText(request.method) + " is not allowed here (allowed: " + allow + ")");
    }
    if (found->takesBody && !framing.framed)
      throw HttpError(411, "send the body with a Content-Length (or chunked)");
    if (framing.bodyFollows && IsMultipart(request))
      throw HttpError(415, "send the file itself as the body, not a multipart form");
    CheckParameters(request, found->parameters);
    // The guard comes last, so it only sees requests that passed the other checks. Only HttpError
    // is caught here; another exception from a guard leaves Admit.
    if (found->guard) found->guard(request);
  } catch (HttpError const& error) {
    ReplyError(response, error.Status(), error.what());
    return nullptr;
  }
  return found;
}

void Router::Handle(Route const& route, Request const& request, Response& response) const {
  // The body is read whole before a handler runs: the reader hands it over.
  httplib::ContentReader const reader(
      [&request](httplib::ContentReceiver receiver) {
        // An empty body counts as read without a call to the receiver; otherwise the receiver gets
        // the whole body in one piece and its result is passed on.
        return request.body.empty() || receiver(request.body.data(), request.body.size());
      },
      [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return false; });
  try {
    route.handler(request, response, reader);
  } catch (std::exception const& error) {
    // The detail goes to stderr and the client gets a fixed text. HttpError has no clause of its
    // own here, so a handler that throws one is answered 500 as well and must write its own
    // refusals into the response.
    std::fprintf(stderr, "mirel serve: request failed: %s\n", error.what());
    ReplyError(response, 500, "internal error");
  } catch (...) {
    std::fputs("mirel serve: request failed\n", stderr);
    ReplyError(response, 500, "internal error");
  }
}

namespace {

std::string LowerTrimmed(std::string const& text) {
  std::size_t const first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::size_t const last = text.find_last_not_of(" \t");
  std::string lower = text.substr(first, last + 1 - first);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// True when a comma-separated header value holds `token` (lower case), in
// any case.
bool HasToken(std::string const& list, std::string const& token) {
  std::size_t start = 0;
  while (start <= list.size()) {
    // min turns npos into the end of the text, so the last item needs no comma after it. In
    // "keep-alive, Upgrade" (19 bytes) the items end at 10 and 19; start then becomes 20 and the
    // loop stops.
    std::size_t const end = std::min(list.find(',', start), list.size());
    if (LowerTrimmed(list.substr(start, end - start)) == token) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::unique_ptr<StreamHandler> Router::OpenStream(Route const& route, Request const& request,
                                                  Response& response) const {
  try {
    // The method is tested again because Admit lets HEAD through to a GET route, and a HEAD cannot
    // open a stream.
    if (request.method != "GET" || !HasToken(request.get_header_value("Upgrade"), "websocket") ||
        !HasToken(request.get_header_value("Connection"), "upgrade")) {
      response.set_header("Upgrade", "websocket");
      throw HttpError(426, "this resource is a WebSocket: send GET with Upgrade: websocket");
    }
    return route.opener(request);
  } catch (HttpError const& error) {
    ReplyError(response, error.Status(), error.what());
  } catch (std::exception const& error) {
    std::fprintf(stderr, "mirel serve: a stream cannot be opened: %s\n", error.what());
    ReplyError(response, 500, "internal error");
  }
  return nullptr;
}

std::string PathTail(httplib::Request const& request, std::string const& pattern) {
  std::string const prefix = PrefixOf(pattern);
  if (request.path.size() <= prefix.size() || request.path.compare(0, prefix.size(), prefix) != 0) return {};
  return request.path.substr(prefix.size());
}

}  // namespace mirel_tool
