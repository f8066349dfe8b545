#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <mirel/catalog/Monitor.h>

#include "../common/Files.h"
#include "../common/HashFile.h"
#include "../common/MirelNames.h"
#include "../decode/PcmDecoder.h"
#include "../results/CatalogAccess.h"
#include "BroadcastMonitor.h"
#include "BroadcastOutput.h"
#include "Command.h"
#include "CommandOptions.h"
#include "DecodeOptions.h"
#include "SegmentOutput.h"
#include "StreamList.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Watches INPUT (a file, or standard input when it is - or left out) for the tracks\n"
    "of CATALOG and prints each segment as soon as it is confirmed (about 3 s after\n"
    "the track starts) and again when it ends (1 to 2 s after it stops or is cut\n"
    "into another), one line each, flushed at once. Standard input may be a live\n"
    "stream: raw PCM with --raw --rate R, or a format the tool decodes. The monitor\n"
    "stops at the end of the input or on SIGINT or SIGTERM, ending the open segment\n"
    "first. Memory stays the same however long it runs.\n"
    "\n"
    "Many streams are watched at once with --streams FILE (one a line: NAME INPUT)\n"
    "or several inputs (NAME=INPUT or INPUT): one catalog, a pool of threads, each\n"
    "event tagged with its stream and its wall-clock time. An INPUT may then also\n"
    "be an http://, https:// or icecast:// address. With --reconnect a live input\n"
    "that drops, stalls or ends is opened again (a FIFO waits for its next\n"
    "writer), and the outage is an event of its own; damaged data is skipped and\n"
    "reported. --log PLAYS.db keeps every play in an airplay log (mirel plays).\n"
    "A change to the catalog file is seen without a restart.\n";

char const kExitStatus[] =
    "Exit status: 0 the input ended or the monitor was stopped by SIGINT or\n"
    "SIGTERM, 2 bad command line, 3 the catalog or the input could not be read (the\n"
    "segments up to there are ended and printed first; of many streams: one could\n"
    "not be read and was not reopened, after the others ended), 4 standard output\n"
    "or the plays log could not be written.\n";

// Pieces of decoded audio waiting for the monitor; the reader waits while
// this many are queued.
constexpr std::size_t kQueuedPieces = 16;
// Only a regular file is looked at for a hash file's signature: the bytes
// read from a FIFO would be gone for the audio.
bool IsRegularFile(std::string const& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A live input is read a tenth of a second at a time.
constexpr int kPiecesPerSecond = 10;
constexpr auto kStopCheck = std::chrono::milliseconds(50);

std::atomic<int> gStopSignal{0};

// Set while the input is being opened: a FIFO with no writer yet blocks
// its open, which a signal does not interrupt. Nothing has been read or
// printed then, so a stop request simply ends the process.
std::atomic<bool> gOpeningInput{false};

struct OpeningInput {
  OpeningInput() { gOpeningInput.store(true); }
  ~OpeningInput() { gOpeningInput.store(false); }
  OpeningInput(OpeningInput const&) = delete;
  OpeningInput& operator=(OpeningInput const&) = delete;
};

extern "C" void RequestStop(int signal) {
  if (gOpeningInput.load()) _exit(0);
  gStopSignal.store(signal);
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A reader that goes away (`mirel monitor ... | head -1`) makes the next
// write fail with EPIPE, which the printer reports as exit 4, instead of
// SIGPIPE ending the process without ending the open segment.
void IgnoreClosedPipes() { std::signal(SIGPIPE, SIG_IGN); }

struct Settings {
  std::vector<std::string> arguments;
  bool json = false;
  bool unknown = false;
  std::optional<double> minUnknown;
  std::optional<int> minScore;
  DecodeSettings decode;
  std::optional<std::string> streams;
  std::optional<std::string> log;
  bool reconnect = false;
  std::optional<double> stall;
  std::optional<double> retry;
  std::optional<int> threads;
};

// Decodes the input on a thread of its own, so that a stop request is
// seen while a read waits for a live stream.
class PieceQueue {
 public:
  void Push(std::vector<std::int16_t>&& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pieces_.size() < kQueuedPieces || closed_; });
    if (closed_) return;
    pieces_.push_back(std::move(piece));
    changed_.notify_all();
  }
  void End(std::optional<ToolError> error) {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    error_ = std::move(error);
    changed_.notify_all();
  }
  // Closing lets a reader waiting for room go.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The next piece; false when the input has ended or a stop was asked for.
  bool Pop(std::vector<std::int16_t>& piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (gStopSignal.load() != 0) return false;
      if (!pieces_.empty()) {
        piece = std::move(pieces_.front());
        pieces_.pop_front();
        changed_.notify_all();
        return true;
      }
      if (ended_) return false;
      changed_.wait_for(lock, kStopCheck);
    }
  }
  std::optional<ToolError> Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::int16_t>> pieces_;
  bool ended_ = false;
  bool closed_ = false;
  std::optional<ToolError> error_;
};

class EventPrinter {
 public:
  explicit EventPrinter(bool json) : json_(json) {}

  void operator()(catalog::MonitorEvent const& event) {
    bool const start = event.kind == catalog::SegmentEvent::kStart;
    std::string line;
    if (json_) {
      Json object;
      object["event"] = start ? "start" : "end";
      AddSegmentJson(object, event.segment);
      line = JsonText(object, -1);
    } else {
      line = std::string(start ? "start " : "end   ") + SegmentText(event.segment);
    }
    std::fputs((line + "\n").c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed_ = true;
  }
  bool Failed() const { return failed_; }

 private:
  bool json_;
  bool failed_ = false;
};

class MonitorCommand : public Command {
 public:
  MonitorCommand()
      : Command({"monitor", "CATALOG [INPUT|-]",
                 "the tracks of the catalog in a long recording or a live stream, as they play",
                 {"[options] CATALOG [INPUT|-]"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    char const kOutput[] = "Output (standard output, one line per event)";
    app.add_flag("--json", settings_.json,
                 "one JSON object per line: {\"event\": \"start\"|\"end\",\n"
                 "\"start\", \"end\", \"track\", \"offset\", \"score\", \"speed\"},\n"
                 "times in seconds from the input's start, offset in the\n"
                 "track. Without it: 'start|end START-END TRACK at OFFSET s\n"
                 "(score S)', with ', speed 1.030' inside the brackets for a\n"
                 "segment played faster or slower than its track")
        ->group(kOutput);
    app.add_flag("--unknown", settings_.unknown,
                 "also report stretches where no track of the catalog\n"
                 "plays (track, offset and score null in JSON)")
        ->group(kOutput);
    app.add_option("--min-unknown", settings_.minUnknown,
                   "the shortest unknown stretch reported, in seconds\n"
                   "(default 10)")
        ->type_name("S")
        ->check(CLI::Range(0.0, 1e9))
        ->group(kOutput);
    AddWholeNumber(app, "--min-score", settings_.minScore, 0, 99,
                   "confirm only tracks found at score S or more (default 10)")
        ->type_name("S")
        ->group("Matching");
    char const kStreams[] = "Many streams";
    AddPathOption(app, "--streams", settings_.streams,
                  "watch the streams listed in FILE, one a line:\n"
                  "NAME INPUT ('#' starts a comment)")
        ->type_name("FILE")
        ->group(kStreams);
    AddPathOption(app, "--log", settings_.log,
                  "add every play (a segment of a track, ended) to the\n"
                  "airplay log PLAYS.db, created when missing")
        ->type_name("PLAYS.db")
        ->group(kStreams);
    app.add_flag("--reconnect", settings_.reconnect,
                 "open a live input again when it drops, stalls or ends,\n"
                 "waiting 0.25 s, then twice as long each time up to --retry")
        ->group(kStreams);
    AddDecimalNumber(app, "--stall", settings_.stall, 0.5, 3600,
                     "no data for S seconds is an outage (default 10)")
        ->type_name("S")
        ->group(kStreams);
    AddDecimalNumber(app, "--retry", settings_.retry, 0.1, 3600,
                     "the longest wait between attempts to reopen (default 2)")
        ->type_name("S")
        ->group(kStreams);
    AddWholeNumber(app, "-j,--jobs", settings_.threads, 1, 1024,
                   "threads that monitor the streams (default: one per core)")
        ->type_name("N")
        ->group("Work");
    AddHelpOption(app)->group("Work");
    AddDecodeOptions(app, settings_.decode);
    TakeCatalogAndArguments(app);
  }

  int Run() override {
    settings_.arguments = Arguments();
    std::vector<std::string> const& arguments = settings_.arguments;
    if (arguments.empty()) FailUsage("name the catalog");
    if (ManyStreams()) return MonitorStreams();
    if (arguments.size() > 2) FailUsage("name the catalog and at most one input");
    std::string const input = arguments.size() == 2 ? arguments[1] : "-";
    DecodeOptions const decode = ReadDecodeOptions(settings_.decode);
    catalog::MonitorOptions const options = MonitorOptions();
    auto catalog = OpenCatalog(arguments[0], catalog::OpenMode::kReadOnly);
    InstallStopHandlers();
    IgnoreClosedPipes();
    EventPrinter printer(settings_.json);
    if (input != "-" && !decode.raw.enabled && IsRegularFile(input) && LooksLikeHashFile(input))
      return MonitorBlocks(*catalog, input, options, printer);
    return MonitorAudio(*catalog, input, decode, options, printer);
  }

 private:
  catalog::MonitorOptions MonitorOptions() const {
    catalog::MonitorOptions options;
    options.reportUnknown = settings_.unknown || settings_.minUnknown.has_value();
    options.minUnknown = settings_.minUnknown.value_or(options.minUnknown);
    options.minScore = settings_.minScore.value_or(catalog::kDefaultMinScore);
    return options;
  }

  // One input without the options of many streams is monitored as before:
  // its time line, no stream names, the input's own end.
  bool ManyStreams() const {
    std::vector<std::string> const& arguments = settings_.arguments;
    bool const named =
        arguments.size() == 2 && StreamFromArgument(arguments[1]).name != arguments[1];
    return settings_.streams || settings_.log || settings_.reconnect || settings_.stall ||
           settings_.retry || settings_.threads || arguments.size() > 2 || named;
  }

  int MonitorStreams() {
    std::vector<std::string> const& arguments = settings_.arguments;
    std::vector<StreamSource> streams;
    if (settings_.streams) streams = ReadStreamList(*settings_.streams);
    for (std::size_t i = 1; i < arguments.size(); ++i)
      streams.push_back(StreamFromArgument(arguments[i]));
    if (streams.empty()) FailUsage("name the streams: --streams FILE or inputs after the catalog");
    CheckStreams(streams);
    BroadcastSettings broadcast;
    broadcast.catalogPath = arguments[0];
    broadcast.monitor = MonitorOptions();
    broadcast.decode = ReadDecodeOptions(settings_.decode);
    broadcast.reconnect = settings_.reconnect;
    broadcast.stallSeconds = settings_.stall.value_or(broadcast.stallSeconds);
    broadcast.retrySeconds = settings_.retry.value_or(broadcast.retrySeconds);
    broadcast.threads = settings_.threads.value_or(0);
    std::shared_ptr<catalog::Catalog const> catalog =
        OpenCatalog(arguments[0], catalog::OpenMode::kReadOnly);
    std::unique_ptr<catalog::PlaysLog> log;
    if (settings_.log) {
      try {
        log = catalog::PlaysLog::Open(*settings_.log, true);
      } catch (catalog::CatalogError const& error) {
        throw ToolError(StatusOf(error), error.what());
      }
    }
    InstallStopHandlers();
    IgnoreClosedPipes();
    // Hundreds of reader threads would each get an allocator arena of
    // their own, whose freed pieces of audio stay scattered; a few shared
    // arenas keep the memory of a long run where it settles (the readers
    // allocate ten times a second each, far too little to contend).
    mallopt(M_ARENA_MAX, 4);
    BroadcastOutput output(settings_.json, log.get());
    // Kept until the process ends: readers still waiting on their inputs
    // use it.
    BroadcastMonitor monitor(broadcast, catalog, output, gStopSignal);
    int status = monitor.Run(streams);
    if (std::optional<std::string> failure = output.LogFailure()) {
      std::fprintf(stderr, "mirel monitor: %s\n", failure->c_str());
      status = kExitOutput;
    }
    if (output.Failed() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "mirel monitor: standard output: write error\n");
      status = kExitOutput;
    }
    log.reset();  // the last play is committed; the log is closed whole
    std::fflush(stderr);
    // Readers may still wait on live inputs that send nothing: the process
    // ends without waiting for them.
    std::_Exit(status);
  }

  int MonitorBlocks(catalog::Catalog const& catalog, std::string const& input,
                    catalog::MonitorOptions const& options, EventPrinter& printer) {
    BufferHandle buffer = LoadHashFile(input);
    std::vector<std::uint64_t> const words = mirel::HashWordsOfBuffer(buffer.get());
    catalog::Monitor monitor(catalog, options, std::ref(printer));
    constexpr std::size_t kPiece = 16;
    for (std::size_t at = 0; at < words.size() && gStopSignal.load() == 0 && !printer.Failed();
         at += kPiece)
      monitor.FeedBlocks(words.data() + at, std::min(kPiece, words.size() - at));
    monitor.Finish();
    return Finish(printer);
  }

  int MonitorAudio(catalog::Catalog const& catalog, std::string const& input,
                   DecodeOptions const& decode, catalog::MonitorOptions options,
                   EventPrinter& printer) {
    // The stream is opened here, so that a file that cannot be read is
    // reported before anything runs; the reader thread takes it over.
    auto stream = [&input, &decode] {
      OpeningInput const opening;
      return std::make_shared<PcmStream>(input, decode);
    }();
    stream->SetChunkFrames(std::max(1, stream->Description().sampleRate / kPiecesPerSecond));
    options.sampleRate = stream->SampleRate();
    options.channels = 1;
    options.sampleCode = 16;
    catalog::Monitor monitor(catalog, options, std::ref(printer));

    auto queue = std::make_shared<PieceQueue>();
    // Stop requests go to this thread; the reader has them blocked.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::thread reader([stream, queue, input] {
      try {
        std::vector<std::int16_t> piece;
        while (stream->Read(piece)) queue->Push(std::move(piece));
        if (!stream->Fault().empty()) {
          std::fprintf(stderr, "mirel monitor: %s\n",
                       FileMessage(input, stream->Fault() +
                                              "; the part decoded before is monitored (--allow-partial)")
                           .c_str());
        }
        queue->End(std::nullopt);
      } catch (ToolError const& error) {
        queue->End(error);
      } catch (std::exception const& error) {
        queue->End(ToolError(kExitInput, FileMessage(input, error.what())));
      }
    });
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);

    std::vector<std::int16_t> piece;
    std::optional<catalog::CatalogError> failure;
    try {
      while (!printer.Failed() && queue->Pop(piece))
        monitor.Feed(piece.data(), piece.size() * sizeof(std::int16_t));
    } catch (catalog::CatalogError const& error) {
      failure = error;
    }
    bool const stopped = gStopSignal.load() != 0 || printer.Failed() || failure.has_value();
    queue->Close();
    try {
      monitor.Finish();
    } catch (catalog::CatalogError const& error) {
      if (!failure) failure = error;
    }
    if (stopped) {
      // The reader may be waiting on a live input that sends nothing: the
      // process ends without waiting for it.
      int const status = failure ? StatusOf(*failure) : Finish(printer);
      if (failure) std::fprintf(stderr, "mirel monitor: %s\n", failure->what());
      std::fflush(stderr);
      std::_Exit(status);
    }
    reader.join();
    if (std::optional<ToolError> error = queue->Error()) {
      std::fflush(stdout);
      throw *error;
    }
    return Finish(printer);
  }

  static int Finish(EventPrinter const& printer) {
    if (printer.Failed() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "mirel monitor: standard output: write error\n");
      return kExitOutput;
    }
    return kExitOk;
  }

  Settings settings_;
};

CommandRegistration<MonitorCommand> const kRegistration(8);

}  // namespace

}  // namespace mirel_tool
