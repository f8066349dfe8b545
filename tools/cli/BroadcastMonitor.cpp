#include "BroadcastMonitor.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "../decode/PcmDecoder.h"
#include "../output/Records.h"
#include "WallClock.h"

namespace mirel_tool {

namespace {

// A live input is read a tenth of a second at a time.
constexpr int kPiecesPerSecond = 10;
// Pieces of decoded audio waiting per stream; its reader waits while this
// many are queued (a file is then read as fast as it is monitored).
constexpr std::size_t kQueuedPieces = 32;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr double kFirstRetrySeconds = 0.25;
// Where a live stream's second 0 lies in wall-clock time is judged from
// the pieces of the last two seconds.
constexpr std::size_t kAnchorPieces = 20;

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A file ends for good; a FIFO or device gets a new writer, and a network
// address comes back.
bool Reopenable(std::string const& input) {
  if (IsNetworkAddress(input)) return true;
  struct stat info {};
  return input != "-" && stat(input.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// What changes when another process writes the catalog: the file and its
// write-ahead log.
struct FileStamp {
  long long size = -1;
  long long nanoseconds = 0;
  bool operator==(FileStamp const& other) const {
    return size == other.size && nanoseconds == other.nanoseconds;
  }
};

FileStamp StampOf(std::string const& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  return FileStamp{(long long)info.st_size,
                   (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

struct CatalogStamp {
  FileStamp file;
  FileStamp log;
  bool operator==(CatalogStamp const& other) const { return file == other.file && log == other.log; }
  bool operator!=(CatalogStamp const& other) const { return !(*this == other); }
};

CatalogStamp CatalogStampOf(std::string const& path) {
  return CatalogStamp{StampOf(path), StampOf(path + "-wal")};
}

struct Item {
  enum Kind { kPiece, kOutage, kResume, kSkipped, kClosed } kind = kPiece;
  std::vector<std::int16_t> samples;
  int rate = 0;
  double wall = 0.0;  // when the piece came; when the outage began or ended
  std::string note;
  bool error = false;
};

}  // namespace

struct BroadcastMonitor::Engine {
  struct Stream {
    StreamSource source;
    // Shared by its reader, the supervisor and the worker on it.
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Item> items;
    bool queued = false;     // on the ready list or on a worker
    bool inOutage = false;
    bool hadData = false;
    double lastData = 0.0;
    // The worker's own.
    std::unique_ptr<catalog::Monitor> monitor;
    std::shared_ptr<catalog::Catalog const> catalog;
    std::deque<double> anchors;  // per recent piece: its arrival less its end on the monitor's clock
    double anchor = 0.0;     // wall-clock time of the monitor's second 0
    double fed = 0.0;        // seconds the monitor has taken
    bool resumed = false;    // the monitor came after an outage
    double timelineEnd = 0.0;  // the stream's time line where the last monitor ended
    double audioEndWall = 0.0; // and the wall-clock time of its last audio
    double outageWall = 0.0;
    bool closed = false;
  };

  BroadcastSettings settings;
  BroadcastOutput& output;
  std::atomic<int> const& stopSignal;
  std::vector<std::unique_ptr<Stream>> streams;

  std::mutex catalogMutex;
  std::shared_ptr<catalog::Catalog const> catalog;

  std::mutex readyMutex;
  std::condition_variable readyChanged;
  std::deque<Stream*> ready;
  bool workersDone = false;

  std::mutex closedMutex;
  std::condition_variable closedChanged;
  std::size_t closedStreams = 0;
  bool anyFailed = false;

  std::atomic<bool> stopping{false};

  Engine(BroadcastSettings s, std::shared_ptr<catalog::Catalog const> c, BroadcastOutput& o,
         std::atomic<int> const& stop)
      : settings(std::move(s)), output(o), stopSignal(stop), catalog(std::move(c)) {}

  std::shared_ptr<catalog::Catalog const> Current() {
    std::lock_guard<std::mutex> lock(catalogMutex);
    return catalog;
  }

  // --- the queue of a stream -------------------------------------------

  // Control items never wait for room; pieces do, unless stopping.
  void PushLocked(Stream& stream, std::unique_lock<std::mutex>& lock, Item&& item) {
    if (item.kind == Item::kPiece)
      stream.room.wait(lock, [&] { return stream.items.size() < kQueuedPieces || stopping.load(); });
    stream.items.push_back(std::move(item));
    if (!stream.queued) {
      stream.queued = true;
      std::lock_guard<std::mutex> readyLock(readyMutex);
      ready.push_back(&stream);
      readyChanged.notify_one();
    }
  }

  void Push(Stream& stream, Item&& item) {
    std::unique_lock<std::mutex> lock(stream.mutex);
    PushLocked(stream, lock, std::move(item));
  }

  void BeginOutageLocked(Stream& stream, std::unique_lock<std::mutex>& lock, double at,
                         std::string const& reason) {
    if (stream.inOutage) return;
    stream.inOutage = true;
    Item item;
    item.kind = Item::kOutage;
    item.wall = at;
    item.note = reason;
    PushLocked(stream, lock, std::move(item));
  }

  // --- reading -------------------------------------------------------------

  void Deliver(Stream& stream, std::vector<std::int16_t>& samples, int rate) {
    double const now = WallSeconds();
    std::unique_lock<std::mutex> lock(stream.mutex);
    stream.lastData = now;
    stream.hadData = true;
    if (stream.inOutage) {
      stream.inOutage = false;
      Item back;
      back.kind = Item::kResume;
      back.wall = now - double(samples.size()) / rate;
      PushLocked(stream, lock, std::move(back));
    }
    Item item;
    item.samples = std::move(samples);
    item.rate = rate;
    item.wall = now;
    PushLocked(stream, lock, std::move(item));
  }

  void Skipped(Stream& stream, std::string const& note) {
    if (note.empty()) return;
    Item item;
    item.kind = Item::kSkipped;
    item.wall = WallSeconds();
    item.note = note;
    Push(stream, std::move(item));
  }

  void Read(Stream& stream) {
    DecodeOptions decode = settings.decode;
    decode.live.enabled = true;
    decode.live.timeoutSeconds = settings.stallSeconds;
    decode.allowPartial = true;  // a fault ends this reading, not the monitor
    int attempt = 0;
    std::string const& input = stream.source.input;
    for (;;) {
      std::string reason;
      bool error = false;
      try {
        PcmStream pcm(input, decode);
        pcm.SetChunkFrames(std::max(1, pcm.Description().sampleRate / kPiecesPerSecond));
        int const rate = pcm.SampleRate();
        std::vector<std::int16_t> piece;
        while (!stopping.load() && pcm.Read(piece)) {
          Skipped(stream, pcm.TakeSkipped());
          if (piece.empty()) continue;
          attempt = 0;
          Deliver(stream, piece, rate);
        }
        error = !pcm.Fault().empty();
        reason = error ? pcm.Fault() : "the input ended";
        // What FFmpeg said just before a read failed is about that failure
        // (a connection cut), not damaged audio.
        std::string const last = pcm.TakeSkipped();
        if (!error) Skipped(stream, last);
      } catch (std::exception const& failure) {
        reason = failure.what();
        error = true;
      }
      if (stopping.load()) return;
      if (!settings.reconnect || !Reopenable(input)) {
        Item item;
        item.kind = Item::kClosed;
        item.wall = WallSeconds();
        item.note = reason;
        item.error = error;
        Push(stream, std::move(item));
        return;
      }
      {
        std::unique_lock<std::mutex> lock(stream.mutex);
        double const at = stream.hadData ? stream.lastData : WallSeconds();
        BeginOutageLocked(stream, lock, at, reason);
      }
      double const wait = std::min(settings.retrySeconds, kFirstRetrySeconds * std::pow(2.0, attempt));
      ++attempt;
      for (double waited = 0.0; waited < wait && !stopping.load(); waited += 0.05) Sleep(0.05);
      if (stopping.load()) return;
    }
  }

  // --- monitoring (on the workers) -----------------------------------------

  // The stream's time line at the monitor's second 0: it runs on through
  // an outage by the wall-clock time the outage took.
  static double Base(Stream const& stream) {
    if (!stream.resumed) return 0.0;
    return stream.timelineEnd + std::max(0.0, stream.anchor - stream.audioEndWall);
  }

  // A piece of a live stream comes when it is sent, so arrival less place
  // is the same for every piece, but for those that came in a burst on
  // connecting (sent earlier: less) and those held while the decoder
  // looked at the stream's start (more); the median of the last two
  // seconds is neither.
  static void UpdateAnchor(Stream& stream, double arrival) {
    stream.anchors.push_back(arrival - stream.fed);
    if (stream.anchors.size() > kAnchorPieces) stream.anchors.pop_front();
    std::vector<double> recent(stream.anchors.begin(), stream.anchors.end());
    std::nth_element(recent.begin(), recent.begin() + recent.size() / 2, recent.end());
    stream.anchor = recent[recent.size() / 2];
  }

  SegmentTimes TimesOf(Stream const& stream, catalog::Segment const& segment) const {
    double const base = Base(stream);
    return SegmentTimes{base + segment.start, base + segment.end, stream.anchor + segment.start,
                        stream.anchor + segment.end};
  }

  void StartMonitor(Stream& stream, int rate, double wall, std::size_t frames) {
    catalog::MonitorOptions options = settings.monitor;
    options.sampleRate = rate;
    options.channels = 1;
    options.sampleCode = 16;
    stream.catalog = Current();
    Stream* self = &stream;
    stream.monitor = std::make_unique<catalog::Monitor>(
        stream.catalog, options, [this, self](catalog::MonitorEvent const& event) {
          output.Segment(self->source, event, TimesOf(*self, event.segment));
        });
    stream.fed = 0.0;
    stream.anchors.clear();
    stream.anchor = wall - double(frames) / rate;
  }

  void EndMonitor(Stream& stream) {
    if (!stream.monitor) return;
    try {
      stream.monitor->Finish();
    } catch (catalog::CatalogError const& error) {
      output.Note(stream.source, "skipped", WallSeconds(), error.what());
    }
    stream.timelineEnd = Base(stream) + stream.fed;
    stream.audioEndWall = stream.anchor + stream.fed;
    stream.monitor.reset();
    stream.catalog.reset();
  }

  void Feed(Stream& stream, Item& item) {
    std::size_t const frames = item.samples.size();
    double const seconds = double(frames) / item.rate;
    if (!stream.monitor) StartMonitor(stream, item.rate, item.wall, frames);
    std::shared_ptr<catalog::Catalog const> current = Current();
    if (current != stream.catalog) {
      stream.catalog = current;
      stream.monitor->UseCatalog(current);
    }
    try {
      stream.fed += seconds;
      UpdateAnchor(stream, item.wall);
      stream.monitor->Feed(item.samples.data(), frames * sizeof(std::int16_t));
    } catch (catalog::CatalogError const& error) {
      output.Note(stream.source, "skipped", item.wall, error.what());
    }
  }

  void Process(Stream& stream, Item& item) {
    if (stream.closed) return;
    switch (item.kind) {
      case Item::kPiece:
        Feed(stream, item);
        break;
      case Item::kOutage:
        EndMonitor(stream);
        stream.outageWall = item.wall;
        output.Outage(stream.source, item.wall, std::nullopt, item.note);
        break;
      case Item::kResume:
        // The stream's time line starts with its first audio and runs on
        // through every outage after.
        stream.resumed = stream.timelineEnd > 0.0;
        output.Outage(stream.source, stream.outageWall, item.wall, "the stream is back");
        break;
      case Item::kSkipped:
        // On the monitor's clock, which a file read faster than real time
        // runs ahead on.
        output.Note(stream.source, "skipped",
                    stream.monitor ? stream.anchor + stream.fed : item.wall, item.note);
        break;
      case Item::kClosed:
        EndMonitor(stream);
        if (item.error) output.Note(stream.source, "closed", item.wall, item.note);
        stream.closed = true;
        {
          std::lock_guard<std::mutex> lock(closedMutex);
          ++closedStreams;
          anyFailed = anyFailed || item.error;
          closedChanged.notify_all();
        }
        break;
    }
  }

  void Work() {
    for (;;) {
      Stream* stream = nullptr;
      {
        std::unique_lock<std::mutex> lock(readyMutex);
        readyChanged.wait(lock, [this] { return !ready.empty() || workersDone; });
        if (ready.empty()) return;
        stream = ready.front();
        ready.pop_front();
      }
      std::deque<Item> items;
      {
        std::lock_guard<std::mutex> lock(stream->mutex);
        items.swap(stream->items);
        stream->room.notify_all();
      }
      for (Item& item : items) Process(*stream, item);
      std::lock_guard<std::mutex> lock(stream->mutex);
      if (stream->items.empty()) {
        stream->queued = false;
      } else {
        std::lock_guard<std::mutex> readyLock(readyMutex);
        ready.push_back(stream);  // behind the others waiting
        readyChanged.notify_one();
      }
    }
  }

  // --- supervising (the calling thread) ------------------------------------

  void CheckStalls() {
    double const now = WallSeconds();
    for (auto& stream : streams) {
      std::unique_lock<std::mutex> lock(stream->mutex);
      if (!stream->hadData || stream->inOutage || now - stream->lastData < settings.stallSeconds)
        continue;
      BeginOutageLocked(*stream, lock, stream->lastData,
                        "no data for " + Seconds(settings.stallSeconds) + " s");
    }
  }

  void Reload() {
    try {
      std::shared_ptr<catalog::Catalog const> fresh =
          OpenCatalog(settings.catalogPath, catalog::OpenMode::kReadOnly);
      long long const tracks = fresh->Stats().tracks;
      {
        std::lock_guard<std::mutex> lock(catalogMutex);
        catalog = std::move(fresh);
      }
      std::fprintf(stderr, "mirel monitor: the catalog changed: %lld tracks from now on\n", tracks);
      std::fflush(stderr);
    } catch (std::exception const& error) {
      std::fprintf(stderr, "mirel monitor: the catalog changed and cannot be read again (%s); "
                           "the one read before stays\n", error.what());
    }
  }

  void WatchCatalog() {
    CatalogStamp seen = CatalogStampOf(settings.catalogPath);
    while (!stopping.load()) {
      for (double waited = 0.0; waited < settings.catalogCheckSeconds && !stopping.load();
           waited += 0.05)
        Sleep(0.05);
      CatalogStamp const now = CatalogStampOf(settings.catalogPath);
      if (now == seen || stopping.load()) continue;
      seen = now;
      Reload();
    }
  }

  void CloseAll(std::string const& reason) {
    for (auto& stream : streams) {
      Item item;
      item.kind = Item::kClosed;
      item.wall = WallSeconds();
      item.note = reason;
      Push(*stream, std::move(item));
    }
  }

  bool AllClosed() {
    std::lock_guard<std::mutex> lock(closedMutex);
    return closedStreams == streams.size();
  }

  int Run(std::vector<StreamSource> const& sources) {
    for (StreamSource const& source : sources) {
      streams.push_back(std::make_unique<Stream>());
      streams.back()->source = source;
    }
    unsigned const threads =
        settings.threads > 0 ? unsigned(settings.threads)
                             : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::min<std::size_t>(threads, streams.size()); ++i)
      workers.emplace_back([this] { Work(); });
    // Readers run with the stop signals blocked, so that they reach the
    // supervisor, which sees them between ticks.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    for (auto& stream : streams) {
      Stream* self = stream.get();
      std::thread([this, self] { Read(*self); }).detach();
    }
    std::thread watcher([this] { WatchCatalog(); });
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);

    bool stopped = false;
    while (!AllClosed()) {
      if (!stopped && (stopSignal.load() != 0 || output.Failed())) {
        stopped = true;
        stopping.store(true);
        for (auto& stream : streams) stream->room.notify_all();
        CloseAll("stopped");
      }
      if (!stopped) CheckStalls();
      std::unique_lock<std::mutex> lock(closedMutex);
      closedChanged.wait_for(lock, kTick);
    }
    stopping.store(true);
    watcher.join();
    {
      std::lock_guard<std::mutex> lock(readyMutex);
      workersDone = true;
      readyChanged.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    // Readers still waiting on a live input are left behind: the process
    // ends without them.
    return anyFailed && !stopped ? kExitInput : kExitOk;
  }
};

BroadcastMonitor::BroadcastMonitor(BroadcastSettings settings,
                                   std::shared_ptr<catalog::Catalog const> catalog,
                                   BroadcastOutput& output, std::atomic<int> const& stopSignal)
    : engine_(std::make_unique<Engine>(std::move(settings), std::move(catalog), output, stopSignal)) {}

BroadcastMonitor::~BroadcastMonitor() = default;

int BroadcastMonitor::Run(std::vector<StreamSource> const& streams) { return engine_->Run(streams); }

}  // namespace mirel_tool
