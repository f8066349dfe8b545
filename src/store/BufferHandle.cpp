/*
 * Converts between hash words and the engine's audio hash buffers, lowest byte first in both
 * directions. No words give a buffer without blocks, while a failure gives a null handle.
 */
#include <mirel/store/BufferHandle.h>

#include <climits>

#include <mirel/engine/HashFormat.h>
#include <mirel/fingerprint/Analysis.h>
#include <mirel/store/DataBuffer.h>

namespace korvane::mirel {

BufferHandle AudioHashOf(HashWords const& words) {
  BufferHandle buffer(CreateObject(kAudioFormatCode, 0));
  if (!buffer || words.empty()) return buffer;
  if (words.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  int const count = static_cast<int>(words.size());
  // The order matters: storage is allocated before the block count is set, and both precede
  // GetSample. The first failing step stops the chain.
  if (buffer->GetBlockSize() != kBytesPerBlock || buffer->Allocate(count, 0) <= 0 ||
      buffer->SetBlockCount(count, 0) != count)
    return nullptr;
  for (int block = 0; block < count; ++block) {
    unsigned char* bytes = buffer->GetSample(block);
    std::uint64_t word = words[static_cast<std::size_t>(block)];
    for (int i = 0; i < kBytesPerBlock; ++i, word >>= 8) bytes[i] = static_cast<unsigned char>(word);
  }
  return buffer;
}

HashWords HashWordsOfBuffer(DataBuffer* buffer) {
  auto* record = dynamic_cast<DataRecord*>(buffer);
  return record != nullptr ? HashWordsOf(record) : HashWords();
}

}  // namespace korvane::mirel
