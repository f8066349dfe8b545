// Load on 'mirel serve': raw-block queries of noisy 10 s clips of the real
// tracks of the scale benchmark's catalog (bench/catalog/catalog_scale.cpp:
// the same music, the same noise), sent to a service on this machine.
//
//   serve_load_bench library --catalog FILE [--queries Q] [--connections T]
//       the identify rate of the library on those queries, on one thread
//       (or on T threads at once, each with all the queries)
//   serve_load_bench closed --port P --connections C --seconds S
//       C connections, each sending its next query as soon as it has an answer
//   serve_load_bench open --port P --connections C --rate R --seconds S
//       R queries a second spread over C connections, at fixed times; latency
//       counts from the time a query was due, so a stalled service shows.
//       Each connection sends one query at a time: a query due while the
//       previous one is unanswered goes out late, and how late is reported
//       (late_p99_ms). Every query due within the seconds is sent; those
//       still unsent kClientTimeoutSeconds after the end count as failures.
//
// Prints one JSON object. Traffic goes to 127.0.0.1 only, and each run is
// bounded by its seconds.

#include <httplib.h>
#include <mirel/catalog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;
using Clock = std::chrono::steady_clock;

constexpr int kRealTracks = 20;          // as in the scale benchmark
constexpr double kTrackSeconds = 180.0;
constexpr double kClipSeconds = 10.0;
constexpr double kSnrDb = 5.0;
constexpr int kClientTimeoutSeconds = 5;

struct Settings {
  std::string mode;
  std::string catalog;
  int port = 0;
  int connections = 1;
  double rate = 0.0;
  double seconds = 10.0;
  int queries = 100;
};

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  if (argc < 2) {
    std::fprintf(stderr, "usage: serve_load_bench library|closed|open [options]\n");
    std::exit(2);
  }
  settings.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    char const* value = argv[i + 1];
    if (name == "--catalog") settings.catalog = value;
    else if (name == "--port") settings.port = std::atoi(value);
    else if (name == "--connections") settings.connections = std::max(1, std::atoi(value));
    else if (name == "--rate") settings.rate = std::atof(value);
    else if (name == "--seconds") settings.seconds = std::min(3600.0, std::atof(value));
    else if (name == "--queries") settings.queries = std::max(1, std::atoi(value));
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return settings;
}

std::string AsBody(cat::BlockWords const& words) {
  std::string body(words.size() * 8, '\0');
  for (std::size_t b = 0; b < words.size(); ++b)
    for (int i = 0; i < 8; ++i) body[b * 8 + std::size_t(i)] = char((words[b] >> (8 * i)) & 0xFF);
  return body;
}

std::vector<cat::BlockWords> MakeQueries(int count) {
  std::vector<std::vector<std::int16_t>> music;
  for (int t = 0; t < kRealTracks; ++t) music.push_back(MakeMusic(std::uint32_t(10000 + t), kTrackSeconds));
  std::mt19937 random(2);
  std::vector<cat::BlockWords> queries;
  for (int q = 0; q < count; ++q) {
    double const start = 5.0 + double(random() % 1600) / 10.0;
    queries.push_back(Fingerprint(Clip(music[std::size_t(q % kRealTracks)], start, kClipSeconds, kSnrDb,
                                       std::uint32_t(q))));
  }
  return queries;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

int RunLibrary(Settings const& settings, std::vector<cat::BlockWords> const& queries) {
  auto catalog = cat::Catalog::Open(settings.catalog, cat::OpenMode::kReadOnly);
  for (int q = 0; q < std::min<int>(10, int(queries.size())); ++q) catalog->Identify(queries[std::size_t(q)]);
  std::mutex mutex;
  std::vector<double> times;
  std::atomic<int> matched{0};
  auto work = [&] {
    std::vector<double> own;
    for (int pass = 0; pass < 3; ++pass) {
      for (cat::BlockWords const& query : queries) {
        auto const one = Clock::now();
        matched += !catalog->Identify(query).empty();
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - one).count());
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    times.insert(times.end(), own.begin(), own.end());
  };
  auto const start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < settings.connections; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("{\"mode\": \"library\", \"threads\": %d, \"identified\": %zu, \"matched\": %d, "
              "\"rate\": %.1f, \"median_ms\": %.3f, \"p99_ms\": %.3f}\n",
              settings.connections, times.size(), matched.load(), double(times.size()) / seconds,
              Percentile(times, 0.5), Percentile(times, 0.99));
  return 0;
}

struct Tally {
  std::mutex mutex;
  std::vector<double> latencies;  // of the 200 answers, ms
  std::vector<double> lateness;   // from due to sent, ms
  std::map<int, long> statuses;
  std::map<std::string, long> failures;  // no answer: why
  double lastAnswer = 0.0;
};

// One connection's share of the load: queries at the times `due` gives
// (never earlier), each answered or given up after kClientTimeoutSeconds.
void Drive(Settings const& settings, std::vector<std::string> const& bodies, int index, Clock::time_point start,
           Tally& tally) {
  httplib::Client client("127.0.0.1", settings.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // the head and the body go out at once, as a real client sends them
  client.set_connection_timeout(kClientTimeoutSeconds, 0);
  client.set_read_timeout(kClientTimeoutSeconds, 0);
  client.set_write_timeout(kClientTimeoutSeconds, 0);
  bool const open = settings.mode == "open";
  double const interval = open ? double(settings.connections) / settings.rate : 0.0;
  std::mt19937 random{std::uint32_t(index)};
  double due = open ? interval * double(index) / double(settings.connections) : 0.0;
  std::vector<double> latencies, lateness;
  std::map<int, long> statuses;
  std::map<std::string, long> failures;
  for (long n = 0;; ++n) {
    auto const dueTime = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
    if (due >= settings.seconds) break;
    if (open) std::this_thread::sleep_until(dueTime);
    auto const sent = Clock::now();
    double const elapsed = std::chrono::duration<double>(sent - start).count();
    if (!open && elapsed >= settings.seconds) break;
    if (open && elapsed >= settings.seconds + kClientTimeoutSeconds) {
      // The queries still due are not sent; they count, not vanish.
      failures["not sent: the connection fell behind"] += long((settings.seconds - due) / interval) + 1;
      break;
    }
    if (open) lateness.push_back(std::chrono::duration<double, std::milli>(sent - dueTime).count());
    std::string const& body = bodies[random() % bodies.size()];
    httplib::Result result = client.Post("/v1/identify", body, "application/x-mirel-blocks");
    auto const answered = Clock::now();
    double const ms = std::chrono::duration<double, std::milli>(answered - (open ? dueTime : sent)).count();
    if (!result) {
      ++failures[httplib::to_string(result.error())];
    } else {
      ++statuses[result->status];
      if (result->status == 200) latencies.push_back(ms);
    }
    due = open ? due + interval : std::chrono::duration<double>(answered - start).count();
  }
  std::lock_guard<std::mutex> lock(tally.mutex);
  tally.latencies.insert(tally.latencies.end(), latencies.begin(), latencies.end());
  tally.lateness.insert(tally.lateness.end(), lateness.begin(), lateness.end());
  for (auto const& [status, count] : statuses) tally.statuses[status] += count;
  for (auto const& [why, count] : failures) tally.failures[why] += count;
}

int RunLoad(Settings const& settings, std::vector<cat::BlockWords> const& queries) {
  if (settings.port <= 0 || (settings.mode == "open" && settings.rate <= 0)) {
    std::fprintf(stderr, "serve_load_bench: --port (and --rate for open) are needed\n");
    return 2;
  }
  std::vector<std::string> bodies;
  for (cat::BlockWords const& query : queries) bodies.push_back(AsBody(query));
  Tally tally;
  auto const start = Clock::now() + std::chrono::milliseconds(50);
  std::vector<std::thread> threads;
  for (int c = 0; c < settings.connections; ++c)
    threads.emplace_back([&, c] { Drive(settings, bodies, c, start, tally); });
  for (std::thread& thread : threads) thread.join();
  double const seconds = std::chrono::duration<double>(Clock::now() - start).count();

  long answered = 0, failed = 0;
  std::string statuses, failures;
  for (auto const& [status, count] : tally.statuses) {
    answered += count;
    statuses += (statuses.empty() ? "" : ", ") + ("\"" + std::to_string(status) + "\": ") + std::to_string(count);
  }
  for (auto const& [why, count] : tally.failures) {
    failed += count;
    failures += (failures.empty() ? "" : ", ") + ("\"" + why + "\": ") + std::to_string(count);
  }
  std::printf("{\"mode\": \"%s\", \"connections\": %d, \"rate\": %.1f, \"seconds\": %.2f, \"sent\": %ld, "
              "\"ok\": %zu, \"throughput\": %.1f, \"median_ms\": %.3f, \"p90_ms\": %.3f, \"p99_ms\": %.3f, "
              "\"max_ms\": %.3f, \"late_p99_ms\": %.3f, \"statuses\": {%s}, \"failures\": {%s}}\n",
              settings.mode.c_str(), settings.connections, settings.rate, seconds, answered + failed,
              tally.latencies.size(), double(tally.latencies.size()) / seconds, Percentile(tally.latencies, 0.5),
              Percentile(tally.latencies, 0.9), Percentile(tally.latencies, 0.99),
              Percentile(tally.latencies, 1.0), Percentile(tally.lateness, 0.99), statuses.c_str(), failures.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings const settings = ReadSettings(argc, argv);
  std::vector<cat::BlockWords> const queries = MakeQueries(settings.queries);
  if (settings.mode == "library") return RunLibrary(settings, queries);
  if (settings.mode == "closed" || settings.mode == "open") return RunLoad(settings, queries);
  std::fprintf(stderr, "serve_load_bench: the mode is library, closed or open\n");
  return 2;
}
