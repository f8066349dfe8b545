/*
 * Lets commands leave out their catalog argument by putting the one from the environment in front,
 * unless the first argument already names a catalog by its extension or its file header.
 */
#include "DefaultCatalog.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace mirel_tool {

namespace {

// A catalog is an SQLite 3 file whose header holds the catalog's
// application id ("MCTL", big-endian at byte 68).
bool IsCatalogFile(std::string const& path) {
  std::ifstream file(path, std::ios::binary);
  char header[72] = {};
  // A file that is absent, unreadable or shorter than 72 bytes fails this read and is no catalog.
  if (!file.read(header, sizeof header)) return false;
  // The 16 bytes include the literal's terminating zero, which is part of SQLite's header string.
  return std::memcmp(header, "SQLite format 3", 16) == 0 && std::memcmp(header + 68, "MCTL", 4) == 0;
}

bool EndsWith(std::string const& text, char const* suffix) {
  std::size_t const length = std::strlen(suffix);
  // The length is compared first; otherwise the subtraction would wrap for a short text.
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

bool NamesCatalog(std::string const& path) { return EndsWith(path, ".mcat") || IsCatalogFile(path); }

void PrependDefaultCatalog(std::vector<std::string>& arguments) {
  char const* const fallback = std::getenv("MIREL_CATALOG");
  if (fallback == nullptr || *fallback == '\0') return;
  if (!arguments.empty() && NamesCatalog(arguments.front())) return;
  arguments.insert(arguments.begin(), fallback);
}

}  // namespace mirel_tool
