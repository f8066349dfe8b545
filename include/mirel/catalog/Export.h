#pragma once

// Symbols of libmirelcatalog are hidden by default; only what carries
// MIREL_CATALOG_API is part of its binary interface.
#if defined(_WIN32)
#  define MIREL_CATALOG_API __declspec(dllexport)
#else
#  define MIREL_CATALOG_API __attribute__((visibility("default")))
#endif
