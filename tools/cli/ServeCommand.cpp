/*
 * Turns the command line of "serve" into a ServiceSettings and hands it to RunService, whose
 * result becomes the command's own. Declare binds each option to an optional member, and Run later
 * reads those members, filling in a default where the user gave nothing. Declare must therefore
 * have run, and the command line been parsed, before Run is called. The request handling itself
 * lies behind RunService.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "../common/MirelNames.h"
#include "../common/ToolError.h"
#include "../serve/HttpService.h"
#include "Command.h"
#include "CommandOptions.h"

namespace mirel_tool {

namespace {

// This text promises behaviour to users, such as the paths, the signals and the exit code, so it
// has to change along with the service.
char const kAbout[] =
    "Serves CATALOG over HTTP: POST /v1/identify finds a clip (audio in any format\n"
    "the tool decodes, a hash file, or raw blocks as application/x-mirel-blocks);\n"
    "GET /v1/tracks, /v1/tracks/NAME and /v1/stats show what the catalog holds;\n"
    "PUT and DELETE /v1/tracks/NAME change it, with 'Authorization: Bearer TOKEN'\n"
    "and the token of --token-file (without one the catalog is read-only). A page\n"
    "at / identifies a file or a recording, lists the tracks of a long file and\n"
    "listens to the microphone (fingerprinting in the browser with the mirel.js\n"
    "of --web-module, else sending audio); GET /v1/monitor\n"
    "upgrades to a WebSocket that watches a stream of PCM or blocks for the\n"
    "catalog's tracks and sends their events as JSON. Tracks other processes add\n"
    "or remove are seen within a second or two. One line per request on standard\n"
    "error. SIGTERM or SIGINT stops accepting, closes the connections without a\n"
    "request, answers the requests received and exits 0. docs/serve.md tells more.\n";

char const kExitStatus[] =
    "Exit status: 0 stopped by a signal, 2 bad command line, 3 the catalog, the\n"
    "token file or the web module could not be read, 4 the address could not be\n"
    "listened on.\n";

// 8 << 20 is 8388608 bytes, the figure that the help of --max-body repeats; change both together.
constexpr int kDefaultMaxBody = 8 << 20;
// Also written out in the help of --keep-alive.
constexpr int kDefaultKeepAlive = 100;

// Holds the parsed options between Declare and Run. It starts nothing itself, so building the
// object at program start has no effect on the network.
class ServeCommand : public Command {
 public:
  ServeCommand()
      : Command({"serve", "CATALOG", "the catalog as an HTTP service, with a web page",
                 {"[options] CATALOG"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    // Heading shared by the options that say how the service runs; those that bound what a client
    // may use go under "Limits".
    char const kService[] = "Service";
    app.add_option("--listen", listen_,
                   "address and port to listen on (default 127.0.0.1:8080;\n"
                   "port 0 takes a free one; [::1]:8080 for IPv6)")
        ->type_name("HOST:PORT")
        ->group(kService);
    // The lower bound of 1 matters beyond this option, because the default queue length is a
    // multiple of the thread count and would be 0 without threads.
    AddWholeNumber(app, "--threads", threads_, 1, 1024,
                   "requests served at once (default: number of cores)")
        ->type_name("N")
        ->group(kService);
    // Unlike the other whole numbers here, 0 is accepted, and it differs from leaving the option
    // out, which gives 32 places per thread.
    AddWholeNumber(app, "--queue", queue_, 0, 65536,
                   "requests that may wait for a thread; more get 503 with\n"
                   "Retry-After (default: 32 per thread)")
        ->type_name("N")
        ->group(kService);
    AddPathOption(app, "--token-file", tokenFile_,
                  "allow PUT and DELETE with the bearer token on the first\n"
                  "line of FILE (keep it readable by its owner only)")
        ->type_name("FILE")
        ->group(kService);
    AddPathOption(app, "--web-module", webModule_,
                  "serve mirel.js and mirel.wasm from DIR, with which the page\n"
                  "fingerprints in the browser (default: beside the program,\n"
                  "or ../share/mirel/web from it; without them the page sends\n"
                  "audio)")
        ->type_name("DIR")
        ->group(kService);
    // The upper bound of 1 << 30 (1 GiB) still fits the int that holds the value.
    AddWholeNumber(app, "--max-body", maxBody_, 1024, 1 << 30,
                   "refuse request bodies over BYTES with 413, before reading\n"
                   "them (default 8388608, 8 MiB)")
        ->type_name("BYTES")
        ->group("Limits");
    // The default named here and in the options below is repeated as a literal in Run, so the help
    // and the value must be kept in step.
    AddWholeNumber(app, "--timeout", timeout_, 1, 3600,
                   "end a request whose head is not in S seconds after its\n"
                   "first byte, or whose body or answer stalls S seconds\n"
                   "(default 10)")
        ->type_name("S")
        ->group("Limits");
    AddWholeNumber(app, "--idle-timeout", idleTimeout_, 1, 3600,
                   "close a kept-alive connection idle S seconds (default 30)")
        ->type_name("S")
        ->group("Limits");
    AddWholeNumber(app, "--max-connections", maxConnections_, 1, 1000000,
                   "connections open at once; more are answered 503 and closed\n"
                   "(default 10000, or what the descriptor limit allows)")
        ->type_name("N")
        ->group("Limits");
    AddWholeNumber(app, "--max-query", maxQuery_, 3, 3600,
                   "refuse identify queries longer than S seconds (default 120)")
        ->type_name("S")
        ->group("Limits");
    AddWholeNumber(app, "--keep-alive", keepAlive_, 1, 1000,
                   "requests one connection may carry before it is closed\n"
                   "(default 100; 1: no keep-alive)")
        ->type_name("N")
        ->group("Limits");
    // Grouped with the limits so that help does not open a section of its own after them.
    AddHelpOption(app)->group("Limits");
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    // Both no catalog and several are refused, which also makes the index 0 below valid.
    if (Arguments().size() != 1) FailUsage("name one catalog");
    ServiceSettings settings;
    settings.catalogPath = Arguments()[0];
    // Without --listen the field keeps the value ServiceSettings gives it, so the default address
    // is not set in Run.
    if (listen_) settings.listen = ParseListenAddress(*listen_);
    int const cores = static_cast<int>(mirel::DefaultThreadCount());
    settings.threads = threads_.value_or(cores);
    // Must come after the thread count is settled: with --threads 4 and no --queue it gives 128,
    // and with the largest --threads, 1024, it gives 32768, still within the range --queue
    // accepts.
    settings.queue = queue_.value_or(32 * settings.threads);
    // The cast cannot change the value, since the option's range and the default are both
    // positive.
    settings.maxBody = static_cast<std::size_t>(maxBody_.value_or(kDefaultMaxBody));
    settings.timeoutSeconds = timeout_.value_or(10);
    settings.maxQuerySeconds = maxQuery_.value_or(120);
    // Passed on without a default, so that the service can tell an option left out from one that
    // was given.
    settings.tokenFile = tokenFile_;
    settings.webModule = webModule_;
    settings.keepAlive = keepAlive_.value_or(kDefaultKeepAlive);
    settings.idleSeconds = idleTimeout_.value_or(30);
    settings.maxConnections = maxConnections_.value_or(10000);
    return RunService(settings);
  }

 private:
  // Optional rather than preset members let Run see whether an option was given, which the queue
  // default needs because it depends on another option.
  std::optional<std::string> listen_;
  std::optional<int> threads_;
  std::optional<int> queue_;
  std::optional<std::string> tokenFile_;
  std::optional<std::string> webModule_;
  std::optional<int> maxBody_;
  std::optional<int> timeout_;
  std::optional<int> maxQuery_;
  std::optional<int> keepAlive_;
  std::optional<int> idleTimeout_;
  std::optional<int> maxConnections_;
};

// A namespace-scope object, constructed at program start; it is the one place here that uses the
// class, so removing it would leave the command unregistered.
CommandRegistration<ServeCommand> const kRegistration(7);

}  // namespace

}  // namespace mirel_tool
