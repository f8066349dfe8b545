#include "CatalogAccess.h"

#include <ctime>

#include "../common/Files.h"

namespace mirel_tool {

std::unique_ptr<catalog::Catalog> OpenCatalog(std::string const& path, catalog::OpenMode mode) {
  try {
    return catalog::Catalog::Open(path, mode);
  } catch (catalog::CatalogError const& error) {
    throw ToolError(StatusOf(error), error.what());
  }
}

ExitStatus StatusOf(catalog::CatalogError const& error) {
  switch (error.Code()) {
    case catalog::CatalogErrc::kIo:
    case catalog::CatalogErrc::kFull:
      return kExitOutput;
    default:
      return kExitInput;
  }
}

namespace {

// Bytes of the UTF-8 sequence that starts at `p` (1 to 4), or 0 when none does.
std::size_t Utf8Length(std::string const& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char const lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5                   ? 4
                                                                       : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  if (length == 3 && lead == 0xE0 && byte(at + 1) < 0xA0) return 0;  // overlong
  if (length == 3 && lead == 0xED && byte(at + 1) >= 0xA0) return 0;  // surrogates
  if (length == 4 && lead == 0xF0 && byte(at + 1) < 0x90) return 0;  // overlong
  if (length == 4 && lead == 0xF4 && byte(at + 1) >= 0x90) return 0;  // above U+10FFFF
  return length;
}

}  // namespace

std::string PrintableName(std::string const& name) {
  static char const kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char const c = static_cast<unsigned char>(name[i]);
    std::size_t const length = Utf8Length(name, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (length == 0 || c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(name, i, length);
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

std::string UtcTime(std::int64_t seconds) {
  std::time_t const time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string DefaultTrackName(std::string const& path) {
  return path == "-" ? "stdin" : BaseNameWithoutExtension(path);
}

}  // namespace mirel_tool
