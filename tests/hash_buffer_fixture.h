#pragma once

#include <mirel/mirel.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvane::mirel::testing {

// A hash buffer whose blocks are letters: block "A" is blockSize bytes of
// 'A'. It appends blocks the way the audio hash does and shows the members
// a test needs to check.
class LetterBuffer : public HashBuffer {
 public:
  explicit LetterBuffer(unsigned int code = kAudioFormatCode, int flags = 0)
      : HashBuffer(code, nullptr, flags) {}

  // One block, written like a hash writer: make block blockCount writable,
  // take its address again (a scroll may have moved it), fill it, count it.
  int Append(char letter) {
    int const index = SetBlockIndex(blockCount);
    if (index < 0) return index;
    unsigned char* block = (*this)[blockCount];
    if (block == nullptr) return kVoidMemoryPointer295;
    std::memset(block, letter, blockSize);
    ++blockCount;
    status |= STATUS_MODIFIED;
    return 1;
  }

  void AppendAll(std::string const& letters) {
    for (char letter : letters) Append(letter);
  }

  // The first byte of every stored block; a zero block shows as '.'.
  std::string Letters() {
    std::string letters;
    for (int i = 0; i < blockCount; ++i) {
      unsigned char const* block = GetSample(i);
      letters += block == nullptr ? '?' : block[0] == 0 ? '.' : static_cast<char>(block[0]);
    }
    return letters;
  }

  int BlockCapacity() const { return blockSize == 0 ? 0 : bufferSize / blockSize; }
  unsigned char* Storage() const { return storage; }
  void MarkNotCounted() { retainCount = -1; }
};

// Raw bytes of blocks named by letters.
inline std::vector<unsigned char> LetterBlocks(std::string const& letters, int blockSize = 8) {
  std::vector<unsigned char> bytes;
  for (char letter : letters) bytes.insert(bytes.end(), static_cast<std::size_t>(blockSize), letter);
  return bytes;
}

// A hash file image: the header for the buffer's blocks, then the blocks.
inline std::vector<unsigned char> FileImage(HashBuffer& buffer) {
  DataHeader header;
  buffer.BuildHeader(&header, 0);
  std::vector<unsigned char> image(header.bytes, header.bytes + DataHeader::kSize);
  int const payload = buffer.GetBlockCount() * buffer.GetBlockSize();
  unsigned char const* blocks = buffer.GetSample(0);
  if (blocks != nullptr) image.insert(image.end(), blocks, blocks + payload);
  return image;
}

}  // namespace korvane::mirel::testing
