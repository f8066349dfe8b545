// HashBuffer::Render with arbitrary block bytes, sizes and time stamps, with
// and without a file header in front, interleaved with the storage
// operations that change what Render finds (status, block count, index,
// cloning). After every step the stored blocks must lie inside the storage.
//
// Requests mostly stay below a few MiB of storage, so that runs stay fast;
// far-off times and header time stamps still ask for more, up to what the
// fuzz runner lets an allocation have (256 MiB).

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>

#include "FuzzSupport.h"

namespace {

using namespace mirel_fuzz;

constexpr int kMaxBlocks = 1 << 14;  // with 255-byte blocks, 4 MiB

bool IsRenderFailure(int result) {
  static unsigned int const kCodes[] = {
      0xC9D002FD, 0xDA600308, 0xC1100310, 0xC110031A, 0xC1100326,
      0xC9A00336, 0xCA700353, 0xC8500365, 0xCA600368,
  };
  for (unsigned int code : kCodes) {
    if (static_cast<unsigned int>(result) == code) return true;
  }
  return false;
}

void PutLittleEndian(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value,
                     int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A header that ParseHeader takes (mostly), followed by arbitrary bytes.
std::vector<std::uint8_t> MakeHeader(FuzzedDataProvider& input, HashBuffer& buffer) {
  std::vector<std::uint8_t> header(DataHeader::kSize, 0);
  std::memcpy(&header[0], "RIFF", 4);
  std::memcpy(&header[8], "HASH", 4);
  std::memcpy(&header[60], "data", 4);
  unsigned int own = buffer.GetFormat() ? buffer.GetFormat()->Code() : 1;
  PutLittleEndian(header, 12, input.ConsumeBool() ? own : PickFormatCode(input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<unsigned int>()), 4);
  PutLittleEndian(header, 16, 44, 4);
  PutLittleEndian(header, 20, input.ConsumeBool() ? buffer.GetBlockSize() : input.ConsumeIntegral<std::uint32_t>(), 4);
  PutLittleEndian(header, 24, input.ConsumeIntegral<std::uint32_t>(), 4);
  PutLittleEndian(header, 28, input.ConsumeIntegral<std::uint64_t>(), 8);
  PutLittleEndian(header, 36, input.ConsumeIntegral<std::uint64_t>(), 8);
  std::uint32_t payload = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint32_t>(0, 4096)
                                              : input.ConsumeIntegral<std::uint32_t>();
  PutLittleEndian(header, 64, payload, 4);
  PutLittleEndian(header, 4, payload + 60u, 4);
  return header;
}

long long PickTimeStamp(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0: return -1;  // append
    case 1: return input.ConsumeIntegralInRange<long long>(0, 4096);  // block index
    case 2: return input.ConsumeIntegralInRange<long long>(16777216, 1000000000LL);  // time
    case 3: return input.ConsumeIntegralInRange<long long>(LLONG_MIN, -2);
    default: return input.ConsumeIntegral<long long>();
  }
}

// Payload bytes the header says follow; a negative size makes Render trust
// the header's payload length, so the caller must really hold that many.
std::size_t BytesHeaderPromises(std::vector<std::uint8_t> const& data) {
  if (data.size() < static_cast<std::size_t>(DataHeader::kSize)) return DataHeader::kSize;
  std::uint32_t payload = 0;
  for (int i = 0; i < 4; ++i) payload |= static_cast<std::uint32_t>(data[64 + i]) << (8 * i);
  if (payload >= 0x100000u) payload = 0;
  return DataHeader::kSize + payload;
}

void RenderBytes(FuzzedDataProvider& input, HashBuffer& buffer) {
  DataType type{};
  DataType* typeArgument = &type;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: typeArgument = nullptr; break;
    case 1: break;  // kind 0: not known
    case 2: type.kind = buffer.GetDataType(nullptr, 0); break;
    default: type.kind = input.ConsumeIntegral<std::int32_t>(); break;
  }
  std::vector<std::uint8_t> data;
  if (input.ConsumeBool()) data = MakeHeader(input, buffer);
  std::vector<std::uint8_t> body =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
  data.insert(data.end(), body.begin(), body.end());

  int size = static_cast<int>(data.size());
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    size = input.ConsumeIntegralInRange<int>(INT_MIN, -1);
    data.resize(std::max(data.size(), BytesHeaderPromises(data)), 0);
  } else if (input.ConsumeBool()) {
    size = input.ConsumeIntegralInRange<int>(0, size);
  }
  long long timeStamp = PickTimeStamp(input);

  // Exactly sized, so that a read past the caller's bytes is caught.
  std::vector<std::uint8_t> exact(data);
  exact.shrink_to_fit();
  int result = buffer.Render(typeArgument, 0, exact.empty() ? nullptr : exact.data(), size,
                             timeStamp);
  MIREL_FUZZ_CHECK(result >= 0 || IsRenderFailure(result));
}

void Scroll(FuzzedDataProvider& input, HashBuffer& buffer) {
  int size = input.ConsumeBool() ? input.ConsumeIntegralInRange(-4096, 4096)
                                 : input.ConsumeIntegral<int>();
  int result = buffer.Render(nullptr, 0, nullptr, size, 0);
  MIREL_FUZZ_CHECK(result >= 0 || IsRenderFailure(result));
}

void Clone(FuzzedDataProvider& input, HashBuffer& buffer) {
  DataBuffer* clone = nullptr;
  bool copy = input.ConsumeBool();
  MIREL_FUZZ_CHECK(buffer.Create(&clone, copy ? kCopyContents : 0) == 0xA6);
  MIREL_FUZZ_CHECK(clone != nullptr);
  auto& copied = *static_cast<HashBuffer*>(clone);
  TouchStoredBlocks(copied);
  if (copy && copied.GetBufferSize(0) == buffer.GetBufferSize(0)) {
    MIREL_FUZZ_CHECK(copied.GetBlockCount() == buffer.GetBlockCount());
    if (buffer.GetBlockCount() > 0) {
      MIREL_FUZZ_CHECK(std::memcmp(copied.GetSample(0), buffer.GetSample(0),
                                   static_cast<std::size_t>(buffer.GetBlockCount()) *
                                       buffer.GetBlockSize()) == 0);
    }
  }
  if (input.ConsumeBool()) {
    copied.Initialize(&buffer);
  } else {
    buffer.Initialize(input.ConsumeBool() ? &copied : nullptr);
  }
  TouchStoredBlocks(copied);
  MIREL_FUZZ_CHECK(clone->Release() == 0);
}

void Step(FuzzedDataProvider& input, HashBuffer& buffer) {
  switch (input.ConsumeIntegralInRange(0, 9)) {
    case 0: case 1: case 2: case 3: RenderBytes(input, buffer); break;
    case 4: Scroll(input, buffer); break;
    case 5:
      buffer.SetBlockCount(input.ConsumeIntegralInRange(-16, kMaxBlocks),
                           input.ConsumeIntegralInRange(0, 3));
      break;
    case 6: buffer.SetBlockIndex(input.ConsumeIntegralInRange(-16, kMaxBlocks)); break;
    case 7: {
      static unsigned int const kStatus[] = {0, STATUS_GROW, STATUS_FIXED, STATUS_GROW | STATUS_FIXED};
      buffer.SetStatus(static_cast<int>(kStatus[input.ConsumeIntegralInRange(0, 3)]));
      break;
    }
    case 8:
      buffer.SetTimeStamp(input.ConsumeIntegral<std::int32_t>(), input.ConsumeIntegralInRange(-1, 64));
      break;
    default: Clone(input, buffer); break;
  }
  TouchStoredBlocks(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  unsigned int code = PickFormatCode(input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<unsigned int>());
  HashBuffer buffer(code, nullptr, input.ConsumeBool() ? 0x10000 : 0);
  if (input.ConsumeBool()) buffer.SetBlockSize(input.ConsumeIntegralInRange(-1, 300));
  if (input.ConsumeBool()) buffer.Allocate(input.ConsumeIntegralInRange(0, 64), input.ConsumeIntegralInRange(0, 3) << 1);
  for (int steps = 0; steps < 16 && input.remaining_bytes() > 0; ++steps) Step(input, buffer);
  return 0;
}
