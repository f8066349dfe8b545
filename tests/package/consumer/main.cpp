// A program outside the library's tree, built against the installed package.

#include <mirel/mirel.h>

#include <cstdio>
#include <cstring>

namespace mirel = korvane::mirel;

int main() {
  int failures = 0;
  auto expect = [&failures](bool ok, char const* what) {
    if (!ok) {
      std::fprintf(stderr, "consumer: %s\n", what);
      ++failures;
    }
  };

  expect(std::strcmp(mirel::GetVersion(), "0.0.1") == 0, "version");
  mirel::ClassFactory* factory = mirel::GetClassFactory(nullptr, 0);
  expect(factory == &mirel::GlbBaseFactory, "current factory");
  expect(factory->GetDataType("song.mra1", 0) == static_cast<int>(mirel::kAudioFormatCode),
         "format code of a file name");
  expect(factory->GetInfo(mirel::kInvalidObjectHandle167, nullptr) ==
             "invalid object handle, code 167",
         "result text");
  mirel::HashFormat const* format = mirel::HashFormat::GetHashFormat(mirel::kAudioFormatCode);
  expect(format != nullptr && format->blockSize == 8, "audio format");

  if (failures == 0) std::printf("consumer: mirel %s ok\n", mirel::GetVersion());
  return failures == 0 ? 0 : 1;
}
