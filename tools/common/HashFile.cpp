#include "HashFile.h"

#include <cstring>

#include "../output/PendingFile.h"
#include "Files.h"
#include "ToolError.h"

namespace mirel_tool {

namespace {

constexpr int kHeaderBytes = 68;

unsigned HeaderWord(std::string const& bytes, int at) {
  return ReadLittle32(reinterpret_cast<unsigned char const*>(bytes.data()) + at);
}

// "RIFF" ... "HASH": how every hash file starts.
bool HasHashSignature(std::string const& head) {
  return head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "HASH") == 0;
}

// What the header and the file size say, to explain a refusal in plain words.
std::string Diagnosis(std::string const& header, long long fileSize) {
  if (static_cast<long long>(header.size()) < kHeaderBytes) {
    return "truncated: " + std::to_string(fileSize) + " bytes, a hash file header has " +
           std::to_string(kHeaderBytes);
  }
  unsigned code = HeaderWord(header, 12);
  if (!mirel::HashFormat::GetHashFormat(code)) return "unknown hash format " + FormatTag(code);
  long long payload = HeaderWord(header, 64);
  if (payload > kLargestHashPayload) {
    return "too large: the header announces " + std::to_string(payload) +
           " bytes of blocks, the library loads at most " + std::to_string(kLargestHashPayload);
  }
  if (kHeaderBytes + payload > fileSize) {
    return "truncated: the header announces " + std::to_string(payload) +
           " bytes of blocks, the file holds " + std::to_string(fileSize - kHeaderBytes);
  }
  return "damaged hash file";
}

}  // namespace

bool LooksLikeHashFile(std::string const& path) {
  return HasHashSignature(ReadFilePrefix(path, 12));
}

BufferHandle LoadHashFile(std::string const& path) {
  long long fileSize = CheckInputFile(path);
  std::string header = ReadFilePrefix(path, kHeaderBytes);
  if (!HasHashSignature(header))
    FailInput(path, "not a hash file (no RIFF/HASH header)");
  BufferHandle buffer = CreateAudioHash();
  mirel::BinaryFile file(path.c_str(), "rb");
  int result = buffer->Load(&file, 0);
  if (result < 0) FailInput(path, Diagnosis(header, fileSize) + " (" + ResultText(result) + ")");
  if (mirel::GetBufferBlockCount(buffer.get()) == 0) FailInput(path, "hash file without blocks");
  if (mirel::GetBufferBlockSize(buffer.get()) < 8)
    FailInput(path, "damaged hash file: blocks of fewer than 8 bytes");
  return buffer;
}

void SaveHashFile(mirel::DataBuffer* buffer, std::string const& path) {
  PendingFile pending(path);
  int expected = mirel::GetBufferLength(buffer, 0);
  int result = mirel::StoreBuffer(buffer, pending.WritePath().c_str());
  if (result < 0) FailOutput(path, "cannot be saved: " + ResultText(result));
  if (result != expected) {
    FailOutput(path, "cannot be saved: " + std::to_string(result) + " of " +
                         std::to_string(expected) + " bytes written");
  }
  pending.Commit();
}

}  // namespace mirel_tool
