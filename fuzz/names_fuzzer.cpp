// Names and codes from outside: the text of any result code, the format code
// of any file name, the factory's answer to any key, and the format of any
// code. Texts must be well formed; a name's code must be one of the two
// format codes or -1.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzSupport.h"

namespace {

using namespace mirel_fuzz;

void CheckResultText(ClassFactory& factory, int code) {
  std::string text = factory.GetInfo(code, nullptr);
  MIREL_FUZZ_CHECK(text.find('\0') == std::string::npos);
  if (code > 0) MIREL_FUZZ_CHECK(text == "result " + std::to_string(code));
  if (code == 0) MIREL_FUZZ_CHECK(text == "success");
}

void CheckNameCode(ClassFactory& factory, std::string const& name) {
  int code = factory.GetDataType(name.c_str(), 0);
  MIREL_FUZZ_CHECK(code == -1 || static_cast<unsigned int>(code) == kAudioFormatCode ||
                   static_cast<unsigned int>(code) == kVideoFormatCode);
  if (name.empty()) MIREL_FUZZ_CHECK(code == -1);
}

void CheckKey(ClassFactory& factory, std::string const& key) {
  long long value = factory.GetKeyValue(key.c_str(), 0);
  MIREL_FUZZ_CHECK(value == factory[key.c_str()]);
  MIREL_FUZZ_CHECK(factory.SetKeyValue(key.c_str(), value) == static_cast<long long>(static_cast<std::int32_t>(0xC12001EA)));
}

void CheckFormat(unsigned int code) {
  HashFormat* format = HashFormat::GetHashFormat(code);
  if (format) MIREL_FUZZ_CHECK(format == HashFormat::GetHashFormat(format->Code()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ClassFactory& factory = *GetClassFactory(nullptr, 0);
  CheckResultText(factory, input.ConsumeIntegral<int>());
  CheckFormat(input.ConsumeIntegral<unsigned int>());
  std::string key = input.ConsumeRandomLengthString(64);
  CheckKey(factory, key);
  CheckNameCode(factory, input.ConsumeRemainingBytesAsString().c_str());
  return 0;
}
