#pragma once

#include <httplib.h>
#include <mirel/catalog.h>

#include <memory>

#include "StreamHandler.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// The stream of GET /v1/monitor: the library's monitor over one state of
// the catalog, fed with 16-bit little-endian PCM at ?rate= and ?channels=
// (1 by default), or with raw blocks (?format=blocks, 8 bytes each, as an
// app fingerprints them); ?min_score= as for identify. Each event goes out
// as it happens, with the fields of 'mirel monitor --json'. Throws HttpError
// 400 for parameters out of range.
std::unique_ptr<StreamHandler> OpenMonitorStream(httplib::Request const& request,
                                                 std::shared_ptr<catalog::Catalog const> catalog);

}  // namespace mirel_tool
