/*
 * Turns the messages of one stream into JSON events. OpenMonitorStream checks the query parameters
 * before it builds the handler, so a bad one ends in an HttpError and no stream. The handler then
 * feeds each binary message to the monitor and drains the events it has ready into out, one JSON
 * text each, with a last round at the end.
 */
#include "MonitorStream.h"

#include <mirel/catalog/Monitor.h>

#include <string>
#include <vector>

#include "../results/CatalogJson.h"
#include "../results/Json.h"
#include "HttpError.h"

namespace mirel_tool {

namespace {

int WholeParameter(httplib::Request const& request, char const* name, int fallback, int low, int high) {
  if (!request.has_param(name)) return fallback;
  std::string const text = request.get_param_value(name);
  std::string const range = std::to_string(low) + " to " + std::to_string(high);
  // At most ten digits reach std::stoll, so it cannot overflow, and the range is checked before
  // narrowing: 4294967297 is refused rather than wrapping to 1. A parameter that is present but
  // empty is refused too, not replaced by the fallback.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoll(text) < low || std::stoll(text) > high)
    throw HttpError(400, std::string(name) + " must be a whole number from " + range);
  return static_cast<int>(std::stoll(text));
}

class MonitorStream : public StreamHandler {
 public:
  // catalog_ must stay declared before monitor_: members are initialised in that order, and the
  // monitor is built from *catalog_, as the parameter has been moved from by then.
  MonitorStream(std::shared_ptr<catalog::Catalog const> catalog, catalog::MonitorOptions const& options,
                bool blocks)
      : catalog_(std::move(catalog)), monitor_(*catalog_, options), blocks_(blocks) {}

  void Binary(std::string_view data, std::vector<std::string>& out) override {
    if (blocks_) {
      // No remainder is carried to the next message, so a block cannot straddle two: 16 bytes are
      // two blocks, 20 are refused.
      if (data.size() % 8 != 0) throw StreamError(1007, "a message of blocks holds whole 8-byte blocks");
      std::vector<std::uint64_t> words(data.size() / 8);
      for (std::size_t b = 0; b < words.size(); ++b) {
        std::uint64_t word = 0;
        // Built from the last byte down, so the first is the lowest: 01 followed by seven zero
        // bytes gives 1. The cast keeps bytes from 0x80 up from being sign-extended into the word.
        for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(data[b * 8 + std::size_t(i)]);
        words[b] = word;
      }
      monitor_.FeedBlocks(words.data(), words.size());
    } else {
      monitor_.Feed(data.data(), data.size());
    }
    Events(out);
  }

  void Finish(std::vector<std::string>& out) override {
    // Polled again after the end, so that events the monitor reports only then still go out.
    monitor_.Finish();
    Events(out);
  }

 private:
  void Events(std::vector<std::string>& out) {
    for (catalog::MonitorEvent const& event : monitor_.Poll()) {
      Json object;
      object["event"] = event.kind == catalog::SegmentEvent::kStart ? "start" : "end";
      AddSegmentJson(object, event.segment);
      out.push_back(JsonText(object, -1));
    }
  }

  std::shared_ptr<catalog::Catalog const> catalog_;  // the monitor reads it: kept as long
  catalog::Monitor monitor_;
  bool blocks_;
};

}  // namespace

std::unique_ptr<StreamHandler> OpenMonitorStream(httplib::Request const& request,
                                                 std::shared_ptr<catalog::Catalog const> catalog) {
  std::string const format = request.has_param("format") ? request.get_param_value("format") : "pcm";
  if (format != "pcm" && format != "blocks") throw HttpError(400, "format must be pcm or blocks");
  bool const blocks = format == "blocks";
  catalog::MonitorOptions options;
  options.minScore = WholeParameter(request, "min_score", catalog::kDefaultMinScore, 0, 99);
  if (!blocks) {
    if (!request.has_param("rate")) throw HttpError(400, "rate (samples a second) is needed for PCM");
    // The fallback of 8000 is not reached, since a missing rate was refused just above; a missing
    // channels does mean 1.
    options.sampleRate = WholeParameter(request, "rate", 8000, 1000, 384000);
    options.channels = WholeParameter(request, "channels", 1, 1, 8);
    options.sampleCode = 16;
  } else if (request.has_param("rate") || request.has_param("channels")) {
    throw HttpError(400, "rate and channels are for PCM, not for blocks");
  }
  return std::make_unique<MonitorStream>(std::move(catalog), options, blocks);
}

}  // namespace mirel_tool
