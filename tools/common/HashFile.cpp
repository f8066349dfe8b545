#include "HashFile.h"

#include "PendingFile.h"
#include "Files.h"
#include "ToolError.h"

namespace mirel_tool {

namespace {

BufferHandle CreateAudioHash() {
  BufferHandle buffer = mirel::AudioHashOf({});
  if (!buffer) throw ToolError(kExitInternal, "the library could not create an audio hash");
  return buffer;
}

}  // namespace

bool LooksLikeHashFile(std::string const& path) {
  std::string const head = ReadFilePrefix(path, 12);
  return mirel::HasHashFileSignature(reinterpret_cast<unsigned char const*>(head.data()),
                                     static_cast<int>(head.size()));
}

// The library checks the file (header, format, block size, payload against
// the file) and loads it, so every command refuses the same files with the
// same words.
BufferHandle LoadHashFile(std::string const& path) {
  CheckInputFile(path);
  BufferHandle buffer = CreateAudioHash();
  mirel::HashFileCheck const check = mirel::LoadHashFile(path.c_str(), buffer.get());
  if (!check.Sound()) FailInput(path, check.Message(), mirel::ReasonOfResult(check.result));
  return buffer;
}

void SaveHashFile(mirel::DataBuffer* buffer, std::string const& path) {
  PendingFile pending(path);
  int expected = mirel::GetBufferLength(buffer, 0);
  int result = mirel::StoreBuffer(buffer, pending.WritePath().c_str());
  if (result < 0) FailOutput(path, "cannot be saved: " + mirel::ResultText(result));
  if (result != expected) {
    FailOutput(path, "cannot be saved: " + std::to_string(result) + " of " +
                         std::to_string(expected) + " bytes written");
  }
  pending.Commit();
}

}  // namespace mirel_tool
