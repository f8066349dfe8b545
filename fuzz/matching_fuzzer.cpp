// Matching of two arbitrary fingerprints from an arbitrary region: Lookup in
// both directions and with capped lengths, Compare, Verify and Align. Each
// record's storage is exactly its blocks, so that a read outside either
// record is caught. The block size can be any of 1 to 255, as a loaded file
// may declare, and the request may answer anything.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>

#include "FuzzSupport.h"

namespace {

using namespace mirel_fuzz;

class FuzzedRequest : public DataRequest {
 public:
  FuzzedRequest(long long level, long long floor) : level(level), floor(floor) {}
  long long GetKeyValue(char const* key, int) override {
    if (std::strcmp(key, "error_level") == 0) return level;
    if (std::strcmp(key, "error_floor") == 0) return floor;
    return 0;
  }

 private:
  long long level;
  long long floor;
};

std::unique_ptr<HashBuffer> MakeRecord(FuzzedDataProvider& input) {
  unsigned int code = PickFormatCode(input.ConsumeIntegral<std::uint8_t>(), 1);
  auto record = std::make_unique<HashBuffer>(code, nullptr, 0);
  if (input.ConsumeIntegralInRange(0, 3) == 0) record->SetBlockSize(input.ConsumeIntegralInRange(1, 255));
  int blockSize = record->GetBlockSize();
  int count = input.ConsumeIntegralInRange(0, 300);
  if (blockSize <= 0 || count == 0) return record;
  record->Allocate(count, 0);
  record->SetBlockCount(count, 0);
  unsigned char* storage = record->GetSample(0);
  MIREL_FUZZ_CHECK(storage != nullptr);
  std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(blockSize);
  std::vector<std::uint8_t> fill = input.ConsumeBytes<std::uint8_t>(bytes);
  // Short input: repeat what there is, so that records can be similar.
  for (std::size_t i = 0; i < bytes && !fill.empty(); ++i) storage[i] = fill[i % fill.size()];
  return record;
}

int PickStart(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? input.ConsumeIntegralInRange(-2, 310) : input.ConsumeIntegral<int>();
}

MatchRegion PickRegion(FuzzedDataProvider& input) {
  MatchRegion region{};
  region.startA = PickStart(input);
  region.startB = PickStart(input);
  if (input.ConsumeBool()) {
    region.lengthA = input.ConsumeIntegral<int>();
    region.lengthB = input.ConsumeIntegral<int>();
    region.matchCount = input.ConsumeIntegral<int>();
    region.score = input.ConsumeIntegral<int>();
  }
  return region;
}

long long PickLimit(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: return 0;
    case 1: return input.ConsumeIntegralInRange(-10, 400);
    default: return input.ConsumeIntegral<std::int32_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::unique_ptr<HashBuffer> a = MakeRecord(input);
  std::unique_ptr<HashBuffer> b = input.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : MakeRecord(input);
  HashBuffer& other = b ? *b : *a;  // a record matched against itself, sometimes
  std::unique_ptr<FuzzedRequest> request;
  if (input.ConsumeBool()) request = std::make_unique<FuzzedRequest>(PickLimit(input), PickLimit(input));

  MatchRegion region = PickRegion(input);
  MatchRegion kept = region;
  int direction = input.ConsumeBool() ? input.ConsumeIntegralInRange(-3, 3) : input.ConsumeIntegral<int>();

  a->Lookup(&other, &region, request.get(), direction);
  region = kept;
  int score = a->Compare(&other, &region, request.get(), 0);
  MIREL_FUZZ_CHECK(score <= 99);
  MIREL_FUZZ_CHECK(score == region.score);
  MIREL_FUZZ_CHECK(region.matchCount >= 0);

  region = kept;
  int verified = a->Verify(&other, &region, request.get(), 0);
  MIREL_FUZZ_CHECK(verified == 0 || verified == 1);
  MIREL_FUZZ_CHECK(std::memcmp(&region, &kept, sizeof region) == 0);
  int aligned = a->Align(&other, &region, request.get(), 0);
  MIREL_FUZZ_CHECK(aligned == 0 || aligned == 1);
  MIREL_FUZZ_CHECK(std::memcmp(&region, &kept, sizeof region) == 0);

  MIREL_FUZZ_CHECK(a->Lookup(&other, nullptr, request.get(), 1) == 0);
  MIREL_FUZZ_CHECK(a->Compare(&other, nullptr, request.get(), 0) == 0);
  return 0;
}
