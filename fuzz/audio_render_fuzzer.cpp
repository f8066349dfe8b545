// AudioHash1::Render with an arbitrary input description (rate, sample-size
// code, channel count) and arbitrary PCM bytes cut into arbitrary chunks,
// each handed over in a buffer of exactly its length so that a read past a
// chunk's end is caught. When every chunk holds whole input frames of one
// layout, the blocks must equal those of the same bytes rendered in one call.

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <memory>

#include "FuzzSupport.h"

namespace {

using namespace mirel_fuzz;

// Analysed samples per run, about 400 frames, so that runs stay fast.
constexpr double kOutputBudget = 2e5;

DataType PickInputType(FuzzedDataProvider& input) {
  static int const kRates[] = {0, -1, 8000, 16000, 44100, 48000, 4000, 8001, 1, 1000000};
  static int const kBits[] = {16, -16, 8, -8, 32, -32, 64, -64, 24, 0};
  static int const kChannels[] = {1, 2, 6, 0, -3, 255};
  DataType type{};
  type.kind = input.ConsumeIntegralInRange(0, 15) == 0 ? input.ConsumeIntegral<std::int32_t>()
                                                        : kKindAudio;
  std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
  type.sampleRate = pick < 200 ? kRates[pick % 10] : input.ConsumeIntegral<std::int32_t>();
  pick = input.ConsumeIntegral<std::uint8_t>();
  type.bitsPerSample = pick < 220 ? kBits[pick % 10] : input.ConsumeIntegral<std::int32_t>();
  pick = input.ConsumeIntegral<std::uint8_t>();
  type.channelCount = pick < 200   ? kChannels[pick % 6]
                      : pick < 240 ? input.ConsumeIntegralInRange(1, 64)
                                   : input.ConsumeIntegral<std::int32_t>();
  return type;
}

int FrameBytes(DataType const& type) {
  long long bits = type.bitsPerSample < 0 ? -static_cast<long long>(type.bitsPerSample) : type.bitsPerSample;
  int sampleBytes = bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : bits == 64 ? 8 : 0;
  long long frame = static_cast<long long>(sampleBytes) * std::max(1, type.channelCount);
  return frame > 0 && frame <= INT_MAX ? static_cast<int>(frame) : 0;
}

// Analysed samples a chunk turns into, roughly: a slow source is spread over
// many output samples (a 1 Hz source gives 8000 per input frame).
double RateFactor(DataType const& type, bool nullType) {
  double rate = nullType || type.sampleRate <= 0 ? 8000.0 : type.sampleRate;
  return 8000.0 / rate;
}

double OutputSamples(DataType const& type, bool nullType, std::size_t length) {
  int frameBytes = nullType ? 2 : FrameBytes(type);
  if (frameBytes == 0) return 0.0;
  return static_cast<double>(length / static_cast<std::size_t>(frameBytes)) * RateFactor(type, nullType);
}

// The longest chunk of whole frames that stays within `budget` output samples.
std::size_t BytesWithin(DataType const& type, bool nullType, double budget) {
  int frameBytes = nullType ? 2 : FrameBytes(type);
  double frames = budget > 0 ? budget / RateFactor(type, nullType) : 0.0;
  return static_cast<std::size_t>(frames) * static_cast<std::size_t>(frameBytes > 0 ? frameBytes : 1);
}

// The storage layouts the hash can write into: growing, a small sliding
// window, or a fixed buffer.
void PrepareStorage(std::uint8_t mode, HashBuffer& hash) {
  if (mode % 3 == 1) hash.Allocate(8, 0);
  if (mode % 3 == 2) {
    hash.Allocate(8, 0);
    hash.SetStatus(static_cast<int>(STATUS_FIXED));
  }
}

struct Chunk {
  std::unique_ptr<std::uint8_t[]> bytes;
  int length;
};

Chunk CopyChunk(std::uint8_t const* from, int length) {
  Chunk chunk{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length > 0 ? length : 1]), length};
  if (length > 0) std::memcpy(chunk.bytes.get(), from, static_cast<std::size_t>(length));
  return chunk;
}

int Render(AudioHash1& hash, DataType const* type, std::uint8_t const* data, int length) {
  Chunk chunk = CopyChunk(data, length);
  return hash.Render(type, 0, length > 0 ? chunk.bytes.get() : nullptr, length, 0);
}

void CheckRenderResult(AudioHash1& hash, DataType const* type, int result) {
  if (!type || type->kind != kKindAudio) return;  // a hash buffer's Render answered
  if (!hash.GetFormat()) {
    MIREL_FUZZ_CHECK(static_cast<unsigned int>(result) == 0xD660009Du);
    return;
  }
  MIREL_FUZZ_CHECK(result == hash.GetBlockCount() + 1);
  int waiting = hash.GetInputLength();
  MIREL_FUZZ_CHECK(waiting >= 0 && waiting < hash.GetFormat()->hopLength);
}

struct MeritRequest {
  int kind;
  int count;
  int presetKind;  // -1: no preset
  double preset;
};

MeritRequest PickMeritRequest(FuzzedDataProvider& input) {
  MeritRequest request{input.ConsumeIntegralInRange(0, 4), input.ConsumeIntegralInRange(0, 1), -1, 0.0};
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    request.presetKind = input.ConsumeIntegralInRange(0, 4);
    request.preset = input.ConsumeFloatingPoint<double>();
  }
  return request;
}

void ReadMerits(MeritRequest const& request, AudioHash1& hash) {
  double value = 0.0;
  int result = hash.GetMerit(request.kind, &value, request.count);
  MIREL_FUZZ_CHECK(result == 0 || result == 1 || result == -1);
  if (result == 1 && request.kind == 1) MIREL_FUZZ_CHECK(!(value < -100.0));
  if (request.presetKind >= 0) {
    double preset = request.preset;
    hash.SetMerit(request.presetKind, &preset, 1);
  }
}

// One render of everything the chunks held, into a hash prepared the same way.
void CheckAgainstSingleCall(std::uint8_t storageMode, unsigned int code, DataType const* type,
                            std::vector<std::uint8_t> const& stream, AudioHash1& chunked) {
  AudioHash1 whole(code, nullptr, 0);
  PrepareStorage(storageMode, whole);
  Render(whole, type, stream.data(), static_cast<int>(stream.size()));
  MIREL_FUZZ_CHECK(whole.GetBlockCount() == chunked.GetBlockCount());
  MIREL_FUZZ_CHECK(whole.GetInputLength() == chunked.GetInputLength());
  int count = whole.GetBlockCount();
  if (count > 0) {
    MIREL_FUZZ_CHECK(std::memcmp(whole.GetSample(0), chunked.GetSample(0),
                                 static_cast<std::size_t>(count) * whole.GetBlockSize()) == 0);
  }
}

// What happens at one chunk: its bytes, its description, and whether a clone
// is taken or the merits are read after it.
struct Step {
  int at;
  int length;
  DataType type;
  bool nullType;
  bool cloneAfter;
  bool meritsAfter;
  MeritRequest merits;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned int code = PickFormatCode(input.ConsumeIntegralInRange<std::uint8_t>(0, 11), 7);
  std::uint8_t storageMode = input.ConsumeIntegral<std::uint8_t>();
  DataType type = PickInputType(input);
  bool nullType = input.ConsumeIntegralInRange(0, 15) == 0;
  bool wholeFrames = input.ConsumeBool();
  int repeats = input.ConsumeIntegralInRange(0, 7) == 0 ? input.ConsumeIntegralInRange(1, 160) : 1;

  std::vector<std::uint8_t> pcm;
  std::vector<Step> steps;
  bool sameLayoutThroughout = true;
  double outputs = 0.0;
  while (input.remaining_bytes() > 0 && steps.size() < 64 && outputs < kOutputBudget) {
    if (input.ConsumeIntegralInRange(0, 31) == 0) {
      sameLayoutThroughout = false;  // a caller that changes the layout mid-stream
      type = PickInputType(input);
      nullType = input.ConsumeIntegralInRange(0, 7) == 0;
    }
    int frameBytes = nullType ? 2 : FrameBytes(type);
    int length = input.ConsumeIntegralInRange(0, 9000);
    std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(static_cast<std::size_t>(length));
    if (wholeFrames && frameBytes > 0) bytes.resize(bytes.size() - bytes.size() % frameBytes);
    if (OutputSamples(type, nullType, bytes.size()) > kOutputBudget - outputs) {
      bytes.resize(std::min(bytes.size(), BytesWithin(type, nullType, kOutputBudget - outputs)));
    }
    Step step{static_cast<int>(pcm.size()), static_cast<int>(bytes.size()), type, nullType,
              input.ConsumeIntegralInRange(0, 31) == 0, input.ConsumeBool(), {}};
    if (step.meritsAfter) step.merits = PickMeritRequest(input);
    pcm.insert(pcm.end(), bytes.begin(), bytes.end());
    steps.push_back(step);
    outputs += OutputSamples(step.type, step.nullType, step.length);
  }

  // At most about 160 kB of audio per run (enough for the band history to
  // wrap at 8000 Hz), so that runs stay fast.
  repeats = std::min<int>(repeats, 1 + static_cast<int>(160000 / std::max<std::size_t>(pcm.size(), 1)));
  repeats = std::min<int>(repeats, 1 + static_cast<int>(kOutputBudget / std::max(outputs, 1.0)));

  AudioHash1 hash(code, nullptr, 0);
  PrepareStorage(storageMode, hash);
  DataBuffer* clone = nullptr;
  std::vector<std::uint8_t> rendered;
  for (int pass = 0; pass < repeats; ++pass) {
    for (Step const& step : steps) {
      DataType const* typeArgument = step.nullType ? nullptr : &step.type;
      int result = Render(hash, typeArgument, pcm.data() + step.at, step.length);
      CheckRenderResult(hash, typeArgument, result);
      if (clone) Render(*static_cast<AudioHash1*>(clone), typeArgument, pcm.data() + step.at, step.length);
      rendered.insert(rendered.end(), pcm.begin() + step.at, pcm.begin() + step.at + step.length);
      if (step.cloneAfter && !clone) {
        MIREL_FUZZ_CHECK(hash.Create(&clone, 0) == 0xAA && clone != nullptr);
      }
      if (step.meritsAfter) ReadMerits(step.merits, hash);
    }
  }
  TouchStoredBlocks(hash);
  if (clone) {
    TouchStoredBlocks(*static_cast<AudioHash1*>(clone));
    MIREL_FUZZ_CHECK(clone->Release() == 0);
  }

  // Without a record, or of another kind, the bytes were hash blocks, not audio.
  bool audio = !nullType && type.kind == kKindAudio;
  if (wholeFrames && audio && FrameBytes(type) > 0 && sameLayoutThroughout && !rendered.empty() &&
      rendered.size() <= static_cast<std::size_t>(INT_MAX)) {
    CheckAgainstSingleCall(storageMode, code, &type, rendered, hash);
  }
  return 0;
}
