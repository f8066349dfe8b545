#pragma once

#include <httplib.h>
#include <mirel/catalog.h>

#include <memory>
#include <mutex>
#include <string>

#include "../decode/FileFingerprinter.h"
#include "BearerToken.h"
#include "LiveCatalog.h"
#include "Router.h"
#include "ServiceSettings.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// The API of 'mirel serve' over one open catalog (docs/serve.md):
//   POST /v1/identify, GET /v1/tracks, GET|PUT|DELETE /v1/tracks/{name},
//   GET /v1/stats, GET /v1/about (for the page) and GET /healthz.
// Identification runs on every worker at once; adding and removing tracks
// (with the bearer token) one at a time.
class CatalogService {
 public:
  // Opens the catalog: read-only without a token, for writing with one.
  // Throws ToolError when the catalog cannot be opened.
  CatalogService(ServiceSettings const& settings, BearerToken token);
  ~CatalogService();

  void Register(Router& server);
  catalog::CatalogStats Stats() const;

 private:
  void Identify(httplib::Request const& request, httplib::Response& response,
                httplib::ContentReader const& reader);
  void ListTracks(httplib::Request const& request, httplib::Response& response);
  void ShowTrack(httplib::Request const& request, httplib::Response& response);
  void PutTrack(httplib::Request const& request, httplib::Response& response,
                httplib::ContentReader const& reader);
  void DeleteTrack(httplib::Request const& request, httplib::Response& response);
  void ShowStats(httplib::Request const& request, httplib::Response& response);
  void ShowAbout(httplib::Request const& request, httplib::Response& response);
  // What the page calls the catalog: its file's name without the extension.
  std::string CatalogName() const;

  void Authorize(httplib::Request const& request) const;
  std::string ReadBody(httplib::ContentReader const& reader) const;
  catalog::BlockWords TrackBlocks(catalog::Match const& match, std::size_t count) const;

  ServiceSettings settings_;
  BearerToken token_;
  DecodeOptions decode_;
  std::unique_ptr<LiveCatalog> catalog_;  // follows changes by other processes
  std::mutex writing_;
};

}  // namespace mirel_tool
