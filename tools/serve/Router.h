#pragma once

#include <httplib.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <deque>

#include "StreamHandler.h"

namespace mirel_tool {

// The service's resources and their handlers, with what each accepts.
// Handlers keep the shape of cpp-httplib's (its request and response types
// carry a request to a handler and its answer back); the transport
// (HttpServer) reads the request, asks Admit whether to read the body, and
// runs Handle on a worker.
//
// A pattern is a path, or a path prefix followed by '*' for resources named
// by the rest of the path (at least one byte, '/' too): "/v1/tracks/*".
class Router {
 public:
  using Request = httplib::Request;
  using Response = httplib::Response;
  using Handler = std::function<void(Request const&, Response&)>;
  using ReadingHandler = std::function<void(Request const&, Response&, httplib::ContentReader const&)>;
  // Decides on the head alone whether a request may go on; throws HttpError
  // to refuse it (before its body is read, and before 100 Continue).
  using Guard = std::function<void(Request const&)>;
  // Opens the handler of a WebSocket stream on a request to upgrade; throws
  // HttpError to refuse it.
  using StreamOpener = std::function<std::unique_ptr<StreamHandler>(Request const&)>;

  class Route {
   public:
    // The query parameters the resource takes; any other is refused (400).
    Route& Parameters(std::initializer_list<char const*> names);
    Route& Guarded(Guard guard);

   private:
    friend class Router;
    std::string method;
    std::string pattern;
    bool prefix = false;
    bool takesBody = false;
    std::set<std::string> parameters;
    Guard guard;
    ReadingHandler handler;
    StreamOpener opener;  // for a resource that upgrades to a WebSocket
  };

  Route& Get(std::string const& pattern, Handler handler);
  Route& Post(std::string const& pattern, ReadingHandler handler);
  Route& Put(std::string const& pattern, ReadingHandler handler);
  Route& Delete(std::string const& pattern, Handler handler);
  // A resource that a GET with "Upgrade: websocket" turns into a stream.
  Route& Stream(std::string const& pattern, StreamOpener opener);

  // What the transport knows of a request's body from its head.
  struct Framing {
    bool bodyFollows = false;  // a length over zero or chunks
    bool framed = false;       // Content-Length or Transfer-Encoding given
  };
  // The route of a request whose head is read, or nullptr with `response`
  // holding the refusal: 404, 405 with Allow, 411, 415, 400 for unknown
  // parameters, or what the route's guard says.
  Route const* Admit(Request const& request, Framing framing, Response& response) const;
  // Runs the route's handler over a request whose body is read.
  void Handle(Route const& route, Request const& request, Response& response) const;
  // The stream of an upgrade to a stream route, or nullptr with `response`
  // holding the refusal (426 when the request does not ask to upgrade).
  std::unique_ptr<StreamHandler> OpenStream(Route const& route, Request const& request, Response& response) const;
  static bool Streams(Route const& route) { return static_cast<bool>(route.opener); }

 private:
  Route& Add(std::string method, std::string const& pattern, bool takesBody, ReadingHandler handler);
  static bool Matches(Route const& route, std::string const& path);

  std::deque<Route> routes_;  // stays in place as routes are added
};

// The part of the path a '*' pattern matched ("" when it does not match).
std::string PathTail(httplib::Request const& request, std::string const& pattern);

}  // namespace mirel_tool
