// Fingerprinting throughput on each SIMD path, its scaling over threads, and
// the cost of the two analysis stages.
//
//   cmake -G Ninja -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMIREL_BUILD_BENCH=ON
//   ninja -C build/bench engine_bench && build/bench/bench/engine_bench
//
// "realtime" is seconds of audio fingerprinted per CPU second, single-threaded
// (per second of wall time, summed over the threads, for the threaded runs);
// "blocks_per_second" the hash blocks made per second likewise. A path the
// processor lacks is reported as skipped.

#include <benchmark/benchmark.h>
#include <mirel/mirel.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace korvane::mirel;

namespace {

// Interleaved 16-bit little-endian PCM: sweeps, a tone and noise, so that
// every band and every bit sees changing values.
std::vector<unsigned char> Recording(int rate, int channels, int seconds) {
  std::mt19937 random(1u);
  std::uniform_int_distribution<int> noise(-2000, 2000);
  long long const frames = static_cast<long long>(rate) * seconds;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(frames * channels * 2));
  std::size_t at = 0;
  for (long long i = 0; i < frames; ++i) {
    double const t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double const sweep = 400.0 + 150.0 * std::fmod(t * (c + 1), 20.0);
      double const v = 9000.0 * std::sin(2.0 * 3.14159265 * sweep * t) +
                       4000.0 * std::sin(2.0 * 3.14159265 * 1500.0 * t) + noise(random);
      auto const u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      bytes[at++] = static_cast<unsigned char>(u & 0xFF);
      bytes[at++] = static_cast<unsigned char>(u >> 8);
    }
  }
  return bytes;
}

DataType Pcm(int rate, int channels) {
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = rate;
  type.channelCount = channels;
  type.bitsPerSample = 16;
  return type;
}

constexpr int kSeconds = 60;

// Each thread's own recording, made once.
std::vector<unsigned char> const& SharedRecording(int rate, int channels) {
  static std::vector<unsigned char> const mono = Recording(8000, 1, kSeconds);
  static std::vector<unsigned char> const stereo = Recording(44100, 2, kSeconds);
  return rate == 8000 && channels == 1 ? mono : stereo;
}

bool UsePath(benchmark::State& state, SimdPath path) {
  if (SetSimdPath(path) == path) return true;
  state.SkipWithError("this processor lacks the path");
  return false;
}

// A whole recording per iteration into a new hash, as an application would
// fingerprint a file.
void Fingerprint(benchmark::State& state, SimdPath path, int rate, int channels) {
  if (!UsePath(state, path)) return;
  std::vector<unsigned char> const& pcm = SharedRecording(rate, channels);
  DataType const type = Pcm(rate, channels);
  int blocks = 0;
  for (auto _ : state) {
    auto* hash = new AudioHash1(kAudioFormatCode, nullptr, 0);
    hash->Retain();
    int const result = hash->Render(&type, 0, pcm.data(), static_cast<int>(pcm.size()), 0);
    benchmark::DoNotOptimize(result);
    blocks = hash->GetBlockCount();
    hash->Release();
  }
  auto const iterations = static_cast<double>(state.iterations());
  state.counters["realtime"] = benchmark::Counter(kSeconds * iterations, benchmark::Counter::kIsRate);
  state.counters["blocks_per_second"] =
      benchmark::Counter(blocks * iterations, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(pcm.size()) * state.iterations());
  // What one hash holds besides its block storage: the object and its render buffer.
  state.counters["hash_bytes"] = static_cast<double>(sizeof(AudioHash1) + sizeof(RenderBuffer));
}

// Independent recordings on several threads at once, as `mirel fingerprint
// -j N` runs them: the engine shares nothing between hashes, so the
// throughput should grow with the threads up to the cores.
void BM_FingerprintThreads(benchmark::State& state) {
  Fingerprint(state, GetSupportedSimdPath(), 8000, 1);
}

// A hash whose storage stays on its last block once full, so that analysing
// forever neither grows nor scrolls the storage.
AudioHash1* FixedHash(AudioHash1* hash) {
  hash->Retain();
  hash->Allocate(1024, 0);
  hash->SetStatus(static_cast<int>(STATUS_FIXED));
  return hash;
}

// Transform alone: the band amplitudes are computed but not analysed.
class TransformOnly : public AudioHash1 {
 public:
  TransformOnly() : AudioHash1(kAudioFormatCode, nullptr, 0) {}
  int Analyze(double* bands, int) override {
    benchmark::DoNotOptimize(bands[0]);
    return 1;
  }
};

std::vector<double> Frame() {
  std::vector<double> frame(1024);
  std::mt19937 random(2u);
  std::uniform_real_distribution<double> value(-0.5, 0.5);
  for (double& v : frame) v = value(random);
  return frame;
}

void BM_Transform(benchmark::State& state) {
  AudioHash1* hash = FixedHash(new TransformOnly());
  std::vector<double> frame = Frame();
  for (auto _ : state) benchmark::DoNotOptimize(hash->Transform(frame.data(), 1024));
  hash->Release();
}

void BM_Analyze(benchmark::State& state) {
  AudioHash1* hash = FixedHash(new AudioHash1(kAudioFormatCode, nullptr, 0));
  std::mt19937 random(3u);
  std::uniform_real_distribution<double> value(0.0, 0.2);
  std::vector<std::vector<double>> rows(64, std::vector<double>(18));
  for (auto& row : rows)
    for (double& v : row) v = value(random);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash->Analyze(rows[next].data(), 18));
    next = (next + 1) % rows.size();
  }
  hash->Release();
}

// Both stages, as Render runs them on every complete frame.
void BM_TransformAndAnalyze(benchmark::State& state) {
  AudioHash1* hash = FixedHash(new AudioHash1(kAudioFormatCode, nullptr, 0));
  std::vector<double> frame = Frame();
  for (auto _ : state) benchmark::DoNotOptimize(hash->Transform(frame.data(), 1024));
  hash->Release();
}

}  // namespace

BENCHMARK_CAPTURE(Fingerprint, 8k_mono_baseline, SimdPath::kBaseline, 8000, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fingerprint, 8k_mono_avx2, SimdPath::kAvx2, 8000, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fingerprint, 8k_mono_avx512, SimdPath::kAvx512, 8000, 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fingerprint, 44k1_stereo_baseline, SimdPath::kBaseline, 44100, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fingerprint, 44k1_stereo_avx2, SimdPath::kAvx2, 44100, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Fingerprint, 44k1_stereo_avx512, SimdPath::kAvx512, 44100, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerprintThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8);
BENCHMARK(BM_Transform);
BENCHMARK(BM_Analyze);
BENCHMARK(BM_TransformAndAnalyze);
