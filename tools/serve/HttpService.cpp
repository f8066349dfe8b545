#include "HttpService.h"

#include <algorithm>
#include <cstdio>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "CatalogService.h"
#include "HttpServer.h"
#include "Router.h"

namespace mirel_tool {

namespace {

HttpLimits LimitsOf(ServiceSettings const& settings) {
  HttpLimits limits;
  limits.maxBody = settings.maxBody;
  limits.maxBodyBytesHeld = std::max(limits.maxBodyBytesHeld, 4 * settings.maxBody);
  limits.headDeadline = std::chrono::seconds(settings.timeoutSeconds);
  limits.stallDeadline = std::chrono::seconds(settings.timeoutSeconds);
  // A body may keep trickling, but not without end.
  limits.bodyDeadline = std::chrono::seconds(6 * settings.timeoutSeconds);
  limits.idleDeadline = std::chrono::seconds(settings.idleSeconds);
  limits.maxRequests = settings.keepAlive;
  limits.maxConnections = static_cast<std::size_t>(settings.maxConnections);
  return limits;
}

void Announce(ServiceSettings const& settings, CatalogService const& api, int port) {
  ListenAddress shown = settings.listen;
  shown.port = port;
  catalog::CatalogStats const stats = api.Stats();
  std::fprintf(stderr, "mirel serve: %s: %lld tracks, %.1f hours; %s\n", EscapeText(settings.catalogPath).c_str(),
               static_cast<long long>(stats.tracks), stats.hours,
               settings.tokenFile ? "changes with the token" : "read-only");
  if (!shown.IsLoopback()) std::fputs("mirel serve: warning: listening beyond this machine, without TLS\n", stderr);
  std::fprintf(stderr, "mirel serve: listening on http://%s/ with %d threads\n", shown.Text().c_str(),
               settings.threads);
}

}  // namespace

int RunService(ServiceSettings const& settings) {
  CatalogService api(settings, settings.tokenFile ? BearerToken::FromFile(*settings.tokenFile) : BearerToken());
  Router router;
  api.Register(router);
  // One I/O thread keeps a few thousand requests a second moving; more
  // workers get more of them, up to four.
  int const ioThreads = std::clamp(settings.threads / 2, 1, 4);
  HttpServer server(router, LimitsOf(settings), settings.threads, settings.queue, ioThreads);
  int const port = server.Listen(settings.listen);
  Announce(settings, api, port);
  server.Run();
  std::fputs("mirel serve: stopped\n", stderr);
  return kExitOk;
}

}  // namespace mirel_tool
