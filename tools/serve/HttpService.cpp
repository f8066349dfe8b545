/*
 * Wires the service together from its settings. The catalog service and the page's module come
 * first and register their routes, then the server is built over the filled router and the port is
 * opened. The summary goes to stderr only once the port is known, so a catalog that fails to open
 * or an address that cannot be bound leaves no line claiming to listen. RunService keeps all of it
 * as locals, so the server is destroyed before the router and the catalog service.
 */
#include "HttpService.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "CatalogService.h"
#include "HttpServer.h"
#include "Router.h"
#include "WebModule.h"
#include "WebPage.h"

namespace mirel_tool {

namespace {

HttpLimits LimitsOf(ServiceSettings const& settings) {
  HttpLimits limits;
  limits.maxBody = settings.maxBody;
  // The default total stands unless four bodies of the largest size need more: a maxBody of 1000
  // bytes asks for at least 4000.
  limits.maxBodyBytesHeld = std::max(limits.maxBodyBytesHeld, 4 * settings.maxBody);
  // With a timeout of 10 seconds, the head gets 10, a stall gets 10 and a whole body gets 60.
  limits.headDeadline = std::chrono::seconds(settings.timeoutSeconds);
  limits.stallDeadline = std::chrono::seconds(settings.timeoutSeconds);
  // A body may keep trickling, but not without end.
  limits.bodyDeadline = std::chrono::seconds(6 * settings.timeoutSeconds);
  limits.idleDeadline = std::chrono::seconds(settings.idleSeconds);
  limits.maxRequests = settings.keepAlive;
  limits.maxConnections = static_cast<std::size_t>(settings.maxConnections);
  return limits;
}

// The module the page fingerprints with: the one named, else one found
// beside the program, else none (the page then sends audio).
std::shared_ptr<WebModule const> PageModule(ServiceSettings const& settings) {
  // Once a module is named, Find() is not tried, whatever Load() makes of the name.
  if (settings.webModule) return std::make_shared<WebModule const>(WebModule::Load(*settings.webModule));
  std::optional<WebModule> found = WebModule::Find();
  if (!found) return nullptr;
  return std::make_shared<WebModule const>(std::move(*found));
}

void Announce(ServiceSettings const& settings, CatalogService const& api, WebModule const* module, int port) {
  // A copy with the bound port put in: when port 0 was asked for, the address printed below
  // carries the port the system gave.
  ListenAddress shown = settings.listen;
  shown.port = port;
  catalog::CatalogStats const stats = api.Stats();
  std::fprintf(stderr, "mirel serve: %s: %lld tracks, %.1f hours; %s\n", EscapeText(settings.catalogPath).c_str(),
               static_cast<long long>(stats.tracks), stats.hours,
               settings.tokenFile ? "changes with the token" : "read-only");
  if (module != nullptr) {
    std::fprintf(stderr, "mirel serve: the page fingerprints in the browser (mirel.js from %s)\n",
                 EscapeText(module->directory).c_str());
  } else {
    std::fputs("mirel serve: no mirel.js and mirel.wasm (--web-module): the page sends audio\n", stderr);
  }
  // IsLoopback() goes by the text of the host, so a name other than localhost brings the warning
  // even if it resolves to this machine.
  if (!shown.IsLoopback()) std::fputs("mirel serve: warning: listening beyond this machine, without TLS\n", stderr);
  std::fprintf(stderr, "mirel serve: listening on http://%s/ with %d threads\n", shown.Text().c_str(),
               settings.threads);
}

}  // namespace

int RunService(ServiceSettings const& settings) {
  CatalogService api(settings, settings.tokenFile ? BearerToken::FromFile(*settings.tokenFile) : BearerToken());
  std::shared_ptr<WebModule const> const module = PageModule(settings);
  Router router;
  api.Register(router);
  RegisterWebPage(router, module);
  // One I/O thread keeps a few thousand requests a second moving; more
  // workers get more of them, up to four.
  int const ioThreads = std::clamp(settings.threads / 2, 1, 4);
  // One thread gives 0 by the division and is raised to 1 I/O thread; 6 give 3, and 16 give 8, cut
  // to 4.
  HttpServer server(router, LimitsOf(settings), settings.threads, settings.queue, ioThreads);
  int const port = server.Listen(settings.listen);
  Announce(settings, api, module.get(), port);
  server.Run();
  std::fputs("mirel serve: stopped\n", stderr);
  return kExitOk;
}

}  // namespace mirel_tool
