// Puts FaultyStore in front of every SQLite store a process opens: loaded
// with LD_PRELOAD, this OpenSqliteStore comes before the catalog library's
// own, which it calls. MIREL_TEST_STORE_FAULT names the fault
// (OPERATION:CALL:io or OPERATION:CALL:full, ":once" for one that does not
// stay); without it the stores are the real ones. The front ends (the
// command line, the service, the Python module) are thus tested as they
// are built.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "faulty_store.h"

namespace korvane::mirel::catalog {

std::unique_ptr<CatalogStore> OpenSqliteStore(std::string const& path, OpenMode mode) {
  using Open = std::unique_ptr<CatalogStore> (*)(std::string const&, OpenMode);
  static Open const real = reinterpret_cast<Open>(dlsym(
      RTLD_NEXT,
      "_ZN7korvane5mirel7catalog15OpenSqliteStoreERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEENS1_8OpenModeE"));
  if (real == nullptr) {
    std::fprintf(stderr, "faulty store: the catalog library's OpenSqliteStore is not found\n");
    std::abort();
  }
  std::unique_ptr<CatalogStore> store = real(path, mode);
  char const* text = std::getenv("MIREL_TEST_STORE_FAULT");
  catalog_test::StoreFault fault;
  if (text == nullptr || !catalog_test::ParseStoreFault(text, &fault)) return store;
  return std::make_unique<catalog_test::FaultyStore>(std::move(store), fault);
}

}  // namespace korvane::mirel::catalog
