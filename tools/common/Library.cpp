/*
 * Wraps library calls for the tool: a missing object or a buffer of the wrong type becomes an
 * internal ToolError, while a result code without text still yields something printable.
 */
#include "Library.h"

#include <cstdio>

#include "ToolError.h"

namespace mirel_tool {

BufferHandle CreateAudioHash() {
  BufferHandle buffer(mirel::CreateObject(mirel::kAudioFormatCode, 0));
  if (!buffer) throw ToolError(kExitInternal, "the library could not create an audio hash");
  return buffer;
}

std::string VersionLine() {
  return std::string("mirel ") + mirel::GetVersion() + " (build " + mirel::GetBuildNumber() + ", " +
         mirel::GetBuildInfo() + ")";
}

std::string ResultText(int code) {
  mirel::ClassFactory* factory = mirel::GetClassFactory(nullptr, 0);
  std::string text = factory ? factory->GetInfo(code, nullptr) : std::string();
  // Reached both without a factory and for a code that has no text; -1, for example, gives "result
  // 0xFFFFFFFF".
  if (text.empty()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    text = std::string("result ") + hex;
  }
  return text;
}

mirel::HashBuffer* AsHashBuffer(mirel::DataBuffer* buffer) {
  // The cast of a null buffer is null as well, so that case throws too.
  auto* hash = dynamic_cast<mirel::HashBuffer*>(buffer);
  if (!hash) throw ToolError(kExitInternal, "the library returned a buffer that is no hash buffer");
  return hash;
}

unsigned char const* BlockBytes(mirel::DataBuffer* buffer) {
  return static_cast<unsigned char const*>(mirel::GetBufferSample(buffer, 0));
}

std::vector<std::uint64_t> ReadHashWords(mirel::DataBuffer* buffer) {
  return mirel::HashWordsOf(AsHashBuffer(buffer));
}

}  // namespace mirel_tool
