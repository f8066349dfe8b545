/*
 * Answers the HTTP requests of a catalog service. Register ties each route to a handler, and most
 * handlers run inside Guarded, so they report failure by throwing and leave the error reply to it.
 * Handlers that take a body check query parameters or authorization first and read the body
 * afterwards. Changes to the catalog are made under the mutex writing_, taken only when everything
 * else is ready. Whether the catalog is opened for writing depends on the token alone.
 */
#include "CatalogService.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "HttpError.h"
#include "MonitorStream.h"
#include "RequestContent.h"
#include "Responses.h"
#include "../common/Files.h"

namespace mirel_tool {

namespace {

// Any bytes after the prefix, '/' and line breaks too (names may hold them).
char const kTrackPath[] = "/v1/tracks/*";

// A body that has not arrived whole by then is given up (a client that
// trickles its body holds a worker no longer than this).
constexpr auto kBodyDeadline = std::chrono::seconds(60);

// A bound as the messages name it: "0", "100", "0.5".
std::string FixedText(double value) {
  char text[32];
  // %g drops trailing zeros, so 100.0 reads "100" and 0.5 stays "0.5".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A whole-number query parameter from `low` to `high`, or `fallback`.
int IntParameter(httplib::Request const& request, char const* name, int fallback, int low, int high) {
  // The fallback is returned without a range check, so callers must pass a sensible one. A
  // parameter that is present but empty is an error, not a fallback.
  if (!request.has_param(name)) return fallback;
  std::string const text = request.get_param_value(name);
  std::string const range = std::to_string(low) + " to " + std::to_string(high);
  // Signs are refused with every other non-digit. The cap of ten characters keeps stoll from
  // overflowing: 9999999999 fits a long long but not an int, which is why the range is tested
  // before the cast.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    throw HttpError(400, std::string(name) + " must be a whole number from " + range);
  long long const value = std::stoll(text);
  if (value < low || value > high)
    throw HttpError(400, std::string(name) + " must be a whole number from " + range);
  return static_cast<int>(value);
}

// A decimal query parameter from `low` to `high`, or `fallback`.
double DecimalParameter(httplib::Request const& request, char const* name, double fallback, double low,
                        double high) {
  if (!request.has_param(name)) return fallback;
  std::string const text = request.get_param_value(name);
  std::string const range = FixedText(low) + " to " + FixedText(high);
  // Digits and a point only: no signs, exponents, "inf" or "nan".
  bool const plain =
      !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789.") == std::string::npos;
  char* end = nullptr;
  // The -1.0 is never returned, because text that is not plain throws below before `end`, still
  // null then, is read.
  double const value = plain ? std::strtod(text.c_str(), &end) : -1.0;
  // Text that strtod does not use up is refused: "1.2.3" stops at the second point, and "."
  // converts nothing and leaves `end` at the start.
  if (!plain || *end != '\0' || !(value >= low && value <= high))
    throw HttpError(400, std::string(name) + " must be a number from " + range);
  return value;
}

// An absent flag is false, but one given with an empty value, as in "?blocks=", is true. Any other
// word than the four accepted ones is a 400.
bool FlagParameter(httplib::Request const& request, char const* name) {
  if (!request.has_param(name)) return false;
  std::string const value = request.get_param_value(name);
  if (value == "1" || value == "true" || value.empty()) return true;
  if (value == "0" || value == "false") return false;
  throw HttpError(400, std::string(name) + " must be 1 or 0");
}

std::string TrackName(httplib::Request const& request) {
  std::string name = PathTail(request, kTrackPath);
  // Refused here, so the handlers never look up, add or remove an empty name.
  if (name.empty()) throw HttpError(400, "the track name is empty");
  return name;
}

// The status of a catalog failure that is not about the request; its reason
// is the catalog's.
[[noreturn]] void FailCatalog(catalog::CatalogError const& error) {
  Reason const reason = catalog::ReasonOf(error.Code());
  switch (error.Code()) {
    case catalog::CatalogErrc::kInvalidArgument:
      throw HttpError(422, error.what(), reason);
    case catalog::CatalogErrc::kNoSuchTrack:
      throw HttpError(404, error.what(), reason);
    case catalog::CatalogErrc::kNameTaken:
      throw HttpError(409, error.what(), reason);
    case catalog::CatalogErrc::kFull:
      throw HttpError(507, "the catalog is full", reason);
    default:
      break;
  }
  // The message names the server's files: it goes to the log, not to the client.
  std::fprintf(stderr, "mirel serve: catalog failure: %s\n", error.what());
  // Of the codes left, only kIo gets 503, which tells a client that a later try may work; the
  // others get 500.
  if (error.Code() == catalog::CatalogErrc::kIo) throw HttpError(503, "the catalog cannot be changed now", reason);
  throw HttpError(500, "the catalog cannot be read", reason);
}

// Runs a handler and answers what it throws as {"error": ...}.
template <class Handler>
void Guarded(httplib::Response& response, Handler&& handler) {
  // The clause for std::exception has to stay last: it would also catch bad_alloc and turn its 503
  // into a 500.
  try {
    handler();
  } catch (HttpError const& error) {
    ReplyError(response, error.Status(), error.what(), error.FailureReason());
  } catch (catalog::CatalogError const& error) {
    // FailCatalog always leaves by throwing an HttpError. An exception thrown inside a catch
    // clause is not caught by the clauses beside it, so it needs this try of its own.
    try {
      FailCatalog(error);
    } catch (HttpError const& mapped) {
      ReplyError(response, mapped.Status(), mapped.what(), mapped.FailureReason());
    }
  } catch (std::bad_alloc const&) {
    ReplyError(response, 503, "out of memory for this request", Reason::kOutOfMemory);
  } catch (std::exception const& error) {
    std::fprintf(stderr, "mirel serve: request failed: %s\n", error.what());
    ReplyError(response, 500, "internal error", Reason::kInternal);
  }
}

}  // namespace

CatalogService::CatalogService(ServiceSettings const& settings, BearerToken token)
    : settings_(settings), token_(std::move(token)) {
  // Asks the member token_, because the parameter has been moved from by now. Without a token the
  // catalog is opened read-only, in line with Authorize refusing every change.
  catalog::OpenMode const mode =
      token_.Enabled() ? catalog::OpenMode::kReadWrite : catalog::OpenMode::kReadOnly;
  catalog_ = std::make_unique<LiveCatalog>(settings_.catalogPath, mode);
}

// Defined where LiveCatalog is a complete type, which the unique_ptr needs to delete it.
CatalogService::~CatalogService() = default;

catalog::CatalogStats CatalogService::Stats() const { return catalog_->Stats(); }

void CatalogService::Register(Router& server) {
  using httplib::ContentReader;
  using httplib::Request;
  using httplib::Response;
  // Does not touch the catalog, so it answers "ok" even while the catalog cannot be read.
  server.Get("/healthz", [](Request const&, Response& response) {
    ReplyJson(response, 200, Json{{"status", "ok"}});
  });
  // The handler gets a reader instead of a finished body, so Identify can refuse bad parameters
  // before it reads anything. The names listed after it are those Identify looks up; keep the two
  // in step.
  server.Post("/v1/identify", [this](Request const& request, Response& response, ContentReader const& reader) {
    Guarded(response, [&] { Identify(request, response, reader); });
  }).Parameters({"top", "min_score", "min_evidence", "max_speed", "blocks"});
  server.Get("/v1/tracks", [this](Request const& request, Response& response) {
    Guarded(response, [&] { ListTracks(request, response); });
  }).Parameters({"offset", "limit"});
  server.Get(kTrackPath, [this](Request const& request, Response& response) {
    Guarded(response, [&] { ShowTrack(request, response); });
  });
  // The Guarded chained to the route is a member of what Put returns, not the helper that wraps
  // the handler. It is given the token check, which PutTrack makes again itself.
  server.Put(kTrackPath, [this](Request const& request, Response& response, ContentReader const& reader) {
    Guarded(response, [&] { PutTrack(request, response, reader); });
  }).Parameters({"source"}).Guarded([this](Request const& request) { Authorize(request); });
  server.Delete(kTrackPath, [this](Request const& request, Response& response) {
    Guarded(response, [&] { DeleteTrack(request, response); });
  }).Guarded([this](Request const& request) { Authorize(request); });
  server.Get("/v1/stats", [this](Request const& request, Response& response) {
    Guarded(response, [&] { ShowStats(request, response); });
  });
  server.Get("/v1/about", [this](Request const& request, Response& response) {
    Guarded(response, [&] { ShowAbout(request, response); });
  });
  // Runs outside the Guarded helper and works on a snapshot of the catalog taken when the request
  // is opened.
  server.Stream("/v1/monitor", [this](Request const& request) {
    return OpenMonitorStream(request, catalog_->Snapshot());
  }).Parameters({"rate", "channels", "format", "min_score"});
}

std::string CatalogService::ReadBody(httplib::ContentReader const& reader) const {
  std::string body;
  bool tooLarge = false;
  bool tooSlow = false;
  auto const deadline = std::chrono::steady_clock::now() + kBodyDeadline;
  bool const whole = reader([&](char const* data, std::size_t length) {
    // Written as a subtraction so that it cannot overflow: this test keeps body.size() from
    // passing maxBody. With a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11
    // refused.
    if (length > settings_.maxBody - body.size()) {
      tooLarge = true;
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      tooSlow = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  // A callback that returns false also makes the reader report failure, so both flags are tested
  // before `whole`; otherwise a 413 or 408 would come out as the general 400.
  if (tooLarge) {
    throw HttpError(413, "the body is larger than the " + std::to_string(settings_.maxBody) +
                             " bytes the service takes");
  }
  if (tooSlow) throw HttpError(408, "the body did not arrive in time");
  if (!whole) throw HttpError(400, "the body could not be read to its end");
  return body;
}

void CatalogService::Authorize(httplib::Request const& request) const {
  // Presence is passed separately because an absent header also reads as "", which would otherwise
  // count as malformed and not as missing.
  switch (token_.Check(request.get_header_value("Authorization"), request.has_header("Authorization"))) {
    case Authorization::kGranted:
      return;
    case Authorization::kDisabled:
      throw HttpError(403, "changes are disabled: the service runs without --token-file");
    case Authorization::kMissing:
      throw HttpError(401, "changes need the header Authorization: Bearer TOKEN");
    case Authorization::kMalformed:
      throw HttpError(401, "the Authorization header is not of the form Bearer TOKEN");
    case Authorization::kWrong:
      throw HttpError(403, "the token is not the one of this service");
  }
}

catalog::BlockWords CatalogService::TrackBlocks(catalog::Match const& match, std::size_t count) const {
  // A negative offset means that the query starts before the track. With offset -3 and 10 query
  // blocks, first is 0 and skipped 3, so 7 blocks are read from the track's start; with offset 5,
  // 10 blocks are read from block 5. The result is not padded for the skipped part.
  std::int64_t const first = std::max<std::int64_t>(0, match.offsetBlocks);
  std::int64_t const skipped = first - match.offsetBlocks;
  // The query ends before the track begins; returning here keeps the count passed to ReadBlocks
  // above zero.
  if (skipped >= static_cast<std::int64_t>(count)) return {};
  try {
    return catalog_->ReadBlocks(match.track.id, first, static_cast<std::int64_t>(count) - skipped);
  } catch (catalog::CatalogError const& error) {
    if (error.Code() == catalog::CatalogErrc::kNoSuchTrack) return {};  // removed since: no picture of it
    throw;  // damage is reported, never drawn as an empty picture
  }
}

void CatalogService::Identify(httplib::Request const& request, httplib::Response& response,
                              httplib::ContentReader const& reader) {
  catalog::IdentifyOptions options;
  options.maxMatches = IntParameter(request, "top", 1, 1, 100);
  options.minScore = IntParameter(request, "min_score", catalog::kDefaultMinScore, 0, 99);
  options.minEvidence = DecimalParameter(request, "min_evidence", catalog::kDefaultMinEvidence, 0, 100);
  options.maxSpeed = DecimalParameter(request, "max_speed", catalog::kDefaultMaxSpeed, 0.0,
                                      catalog::kLargestMaxSpeed);
  bool const withBlocks = FlagParameter(request, "blocks");
  std::string const body = ReadBody(reader);
  // This limit serves the queries that arrive as blocks or as a hash file; audio is limited in
  // seconds while it is decoded.
  std::size_t const maxBlocks = static_cast<std::size_t>(settings_.maxQuerySeconds * catalog::kBlocksPerSecond);

  catalog::BlockWords query;
  std::vector<catalog::Match> matches;
  BodyKind const kind = KindOfBody(request.get_header_value("Content-Type"), body);
  if (kind == BodyKind::kAudio) {
    DecodedPcm const pcm = DecodeAudioBody(body, decode_, settings_.maxQuerySeconds);
    // `audio` only points into pcm's samples, so pcm has to outlive the Identify call. Taking the
    // sample count as the frame count holds because there is one sample per frame.
    catalog::PcmAudio audio;
    audio.samples = pcm.samples.data();
    audio.frames = pcm.samples.size();
    audio.sampleRate = pcm.sampleRate;
    matches = catalog_->Identify(audio, options);
    // The match is made from the samples, so the audio is fingerprinted here only when the answer
    // is to show blocks. Otherwise `query` stays empty, and nothing below reads it.
    if (withBlocks) query = FingerprintPcm(pcm);
  } else {
    query = kind == BodyKind::kBlocks ? ParseBlocks(body) : ReadHashFileBody(body);
    // Refused before the search, so an overlong query costs no lookup.
    if (query.size() > maxBlocks) {
      throw HttpError(422, "the query is " + std::to_string(query.size()) + " blocks long; the service takes at most " +
                               std::to_string(maxBlocks) + " (" + std::to_string(int(settings_.maxQuerySeconds)) + " s)",
                      Reason::kTooLong);
    }
    matches = catalog_->Identify(query, options);
  }

  Json answer;
  answer["matches"] = Json::array();
  for (catalog::Match const& match : matches) {
    Json json = MatchJson(match);
    // One read of the catalog per match, each covering at most as many blocks as the query has.
    if (withBlocks) json["track_blocks"] = BlocksJson(TrackBlocks(match, query.size()));
    answer["matches"].push_back(std::move(json));
  }
  if (withBlocks) answer["query_blocks"] = BlocksJson(query);
  ReplyJson(response, 200, answer);
}

void CatalogService::ListTracks(httplib::Request const& request, httplib::Response& response) {
  int const offset = IntParameter(request, "offset", 0, 0, 2147483647);
  int const limit = IntParameter(request, "limit", 100, 1, 1000);
  // Fetched once, so the page, the total and the next link describe the same list.
  std::vector<catalog::TrackInfo> const tracks = catalog_->Tracks();
  // Both ends are clamped to the list, so an offset past the end gives an empty page and no error.
  // With 250 tracks and a limit of 100, offset 100 ends at 200 and links to offset 200; offset 200
  // ends at 250 and has a null "next".
  std::size_t const first = std::min(tracks.size(), static_cast<std::size_t>(offset));
  std::size_t const end = std::min(tracks.size(), first + static_cast<std::size_t>(limit));
  Json answer;
  answer["tracks"] = Json::array();
  for (std::size_t i = first; i < end; ++i) answer["tracks"].push_back(TrackJson(tracks[i]));
  answer["total"] = tracks.size();
  answer["offset"] = offset;
  answer["limit"] = limit;
  if (end < tracks.size()) {
    answer["next"] = "/v1/tracks?offset=" + std::to_string(end) + "&limit=" + std::to_string(limit);
  } else {
    answer["next"] = nullptr;
  }
  ReplyJson(response, 200, answer);
}

void CatalogService::ShowTrack(httplib::Request const& request, httplib::Response& response) {
  std::optional<catalog::TrackInfo> const track = catalog_->Find(TrackName(request));
  if (!track) throw HttpError(404, "no track of that name in the catalog", Reason::kNoSuchTrack);
  ReplyJson(response, 200, TrackJson(*track));
}

void CatalogService::PutTrack(httplib::Request const& request, httplib::Response& response,
                              httplib::ContentReader const& reader) {
  // Comes before ReadBody, so a request without the right token is turned away before its body is
  // taken in.
  Authorize(request);
  std::string const name = TrackName(request);
  // Only the exact value "*" asks for a new track; with any other value an existing track is
  // replaced.
  bool const onlyNew = request.get_header_value("If-None-Match") == "*";
  std::string const body = ReadBody(reader);

  catalog::NewTrack track;
  track.name = name;
  track.source = request.has_param("source") ? request.get_param_value("source") : std::string();
  switch (KindOfBody(request.get_header_value("Content-Type"), body)) {
    case BodyKind::kBlocks:
      track.blocks = ParseBlocks(body);
      break;
    case BodyKind::kHashFile:
      track.blocks = ReadHashFileBody(body);
      break;
    case BodyKind::kAudio: {
      // Only decoded audio brings its own duration; for blocks and hash files the field keeps its
      // default.
      FingerprintedBody print = FingerprintAudioBody(body, decode_);
      track.blocks = std::move(print.blocks);
      track.duration = print.seconds;
      break;
    }
  }

  // Taken after the body has been read and fingerprinted, so a slow upload does not hold up other
  // writers. It has to cover both Find and Add: otherwise another request could add or remove the
  // name in between, and `existed` would give the wrong status.
  std::lock_guard<std::mutex> const lock(writing_);
  bool const existed = catalog_->Find(name).has_value();
  if (existed && onlyNew) throw HttpError(412, "a track of that name is already in the catalog");
  catalog::TrackInfo const added =
      catalog_->Add(track, onlyNew ? catalog::AddMode::kRefuseExisting : catalog::AddMode::kReplace);
  // `existed` was noted before Add, since afterwards the name is there in either case: 201 for a
  // new track, 200 for a replaced one.
  ReplyJson(response, existed ? 200 : 201, TrackJson(added));
}

void CatalogService::DeleteTrack(httplib::Request const& request, httplib::Response& response) {
  Authorize(request);
  std::string const name = TrackName(request);
  // The same mutex as in PutTrack, so a removal cannot fall between its lookup and its add.
  std::lock_guard<std::mutex> const lock(writing_);
  try {
    catalog_->Remove(name);
  } catch (catalog::CatalogError const& error) {
    // Gives the same message as ShowTrack in place of the library's text; other failures go on to
    // Guarded.
    if (error.Code() == catalog::CatalogErrc::kNoSuchTrack)
      throw HttpError(404, "no track of that name in the catalog", Reason::kNoSuchTrack);
    throw;
  }
  // A 204 reply has no body, so none is written.
  response.status = 204;
}

void CatalogService::ShowStats(httplib::Request const&, httplib::Response& response) {
  ReplyJson(response, 200, StatsJson(catalog_->Stats()));
}

void CatalogService::ShowAbout(httplib::Request const&, httplib::Response& response) {
  // Read once, so that the track count and the hours belong together.
  catalog::CatalogStats const stats = catalog_->Stats();
  Json answer;
  // Clients see the catalog's bare name, not where it lies on the server.
  AddFileName(answer, "catalog", CatalogName());
  answer["tracks"] = stats.tracks;
  answer["hours"] = JsonDecimal(stats.hours, 3);
  answer["max_query"] = settings_.maxQuerySeconds;
  answer["writable"] = token_.Enabled();
  ReplyJson(response, 200, answer);
}

std::string CatalogService::CatalogName() const {
  // Trailing slashes would leave no last component to name: "/data/songs/" becomes "/data/songs"
  // and gives "songs". The size test keeps "/" itself from becoming empty.
  std::string path = settings_.catalogPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return BaseNameWithoutExtension(path);
}

}  // namespace mirel_tool
