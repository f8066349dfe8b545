// mirel.Monitor: follows a stream of audio or blocks for the tracks of a
// catalog (catalog::Monitor), segment by segment.

#include <mirel/catalog.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CatalogHandle.h"
#include "CatalogResults.h"
#include "Pcm.h"
#include "WordArrays.h"

namespace mirel_python {

namespace catalog = korvane::mirel::catalog;

namespace {

// The native monitor is made at the first feed, when the samples' dtype and
// channels give the stream's layout; every later feed keeps to it. Feeds
// run without the GIL, one at a time (the library's monitor is used from
// one thread at a time).
class MonitorHandle {
 public:
  // Collects the options and takes a share of the catalog; no native monitor exists yet, because
  // the sample layout is not known before the first feed.
  MonitorHandle(py::handle catalogObject, long long rate, std::optional<int> channels,
                bool unknown, double minUnknown, std::optional<int> minScore)
      : catalog_(OpenCatalogOf(catalogObject)), rate_(rate), channels_(channels) {
    if (rate < 1) throw py::value_error("rate must be a positive number of frames per second, not " +
                                        std::to_string(rate));
    options_.reportUnknown = unknown;
    options_.minUnknown = minUnknown;
    // Left out, the library's own default score stays in options_.
    if (minScore) options_.minScore = *minScore;
  }

  py::list Feed(py::object const& samples) {
    // Reads a Python object, so it comes before the GIL is released.
    Pcm const pcm = ReadPcm(samples, rate_, channels_);
    // Must stay ahead of the release: layout_ is read and set under the GIL and not under
    // feeding_.
    CheckLayout(pcm);
    std::vector<catalog::MonitorEvent> events;
    {
      py::gil_scoped_release released;
      // The GIL is given up before waiting for the mutex. A thread that waited while holding it
      // would block the one inside, which needs the GIL back to return. On leaving, the mutex is
      // freed first and the GIL taken after that.
      std::lock_guard<std::mutex> held(feeding_);
      // Comes before Native, so if it throws, no monitor is made and none of the chunk reaches the
      // stream.
      CheckFinite(pcm);
      // The size is in bytes: 1000 frames of stereo int16 are 2000 samples of 2 bytes, so 4000.
      Native(pcm).Feed(pcm.samples.data(),
                       static_cast<std::size_t>(pcm.frames * pcm.channels) *
                           static_cast<std::size_t>(pcm.bitsPerSample / 8));
      // Polled under the same lock as the feed, so another thread cannot collect the events this
      // chunk made known.
      events = monitor_->Poll();
    }
    return EventList(events);
  }

  // Works like Feed, but blocks have no sample layout, so there is nothing to compare with earlier
  // calls.
  py::list FeedBlocks(py::handle blocks) {
    catalog::BlockWords const words = WordsFromArray(blocks, "blocks");
    std::vector<catalog::MonitorEvent> events;
    {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> held(feeding_);
      // Started with the sample fields of options_ as they stand, since only Native fills them in.
      if (!monitor_) Start();
      monitor_->FeedBlocks(words.data(), words.size());
      events = monitor_->Poll();
    }
    return EventList(events);
  }

  py::list Finish() {
    std::vector<catalog::MonitorEvent> events;
    {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> held(feeding_);
      // A stream that was never fed still gets a monitor here, so finishing it is a normal call
      // and not one through a null pointer.
      if (!monitor_) Start();
      monitor_->Finish();
      events = monitor_->Poll();
    }
    return EventList(events);
  }

  // Waits for a running feed to end, without holding the GIL meanwhile, and gives 0.0 before the
  // monitor exists.
  double Position() {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> held(feeding_);
    return monitor_ ? monitor_->Position() : 0.0;
  }

 private:
  // Samples of another dtype or channel count than the first feed's would
  // be read in the wrong layout.
  void CheckLayout(Pcm const& pcm) {
    // The first feed has nothing to be compared with; its layout becomes the one that later feeds
    // must match.
    if (!layout_) {
      layout_ = {pcm.bitsPerSample, pcm.channels};
      return;
    }
    // After a first feed of stereo int16, a mono float32 chunk raises "samples must keep the first
    // feed's layout (2 channels of int16), not 1 channel of float32".
    if (layout_->first != pcm.bitsPerSample || layout_->second != pcm.channels)
      throw py::value_error("samples must keep the first feed's layout (" +
                            LayoutText(layout_->first, layout_->second) + "), not " +
                            LayoutText(pcm.bitsPerSample, pcm.channels));
  }

  static std::string LayoutText(int bits, int channels) {
    char const* type = bits == 16 ? "int16" : bits == 32 ? "float32" : "float64";
    return std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") + " of " + type;
  }

  // The caller must hold feeding_. Rate, channels and sample code are set only when the monitor is
  // made; afterwards the existing one is returned and pcm is not looked at.
  catalog::Monitor& Native(Pcm const& pcm) {
    if (!monitor_) {
      options_.sampleRate = static_cast<int>(rate_);
      options_.channels = pcm.channels;
      // The number of bits serves as the sample code.
      options_.sampleCode = pcm.bitsPerSample;
      Start();
    }
    return *monitor_;
  }

  // Call with feeding_ held. If the constructor throws, monitor_ stays null and the next call
  // tries again.
  void Start() { monitor_ = std::make_unique<catalog::Monitor>(*catalog_, options_); }

  // Needs the GIL, so the callers run it after their locked block, on a list of events that is
  // theirs alone.
  static py::list EventList(std::vector<catalog::MonitorEvent> const& events) {
    py::list list;
    for (catalog::MonitorEvent const& event : events) list.append(EventDict(event));
    return list;
  }

  // Its place above monitor_ matters: members are destroyed in reverse order, so the monitor goes
  // first.
  std::shared_ptr<catalog::Catalog> catalog_;  // outlives the monitor, as the library needs
  long long rate_;
  std::optional<int> channels_;
  catalog::MonitorOptions options_;
  std::optional<std::pair<int, int>> layout_;  // bits per sample, channels
  // Guards monitor_ and, once the object is constructed, options_.
  std::mutex feeding_;
  // Null until the first feed or finish.
  std::unique_ptr<catalog::Monitor> monitor_;
};

char const kMonitorDoc[] = R"(Follows a stream for the tracks of a catalog, as ``mirel monitor`` does.

Feed it chunks of samples (or of blocks) of any length as they come; each
call returns the events that became known: a segment's ``"start"`` about
3 s after a track starts, its ``"end"`` 1 to 2 s after it stops or is cut
into another. Memory stays the same however long it runs.

Parameters
----------
catalog : Catalog
    The catalog to search; the monitor keeps it open while it lives.
rate : int, default 8000
    Frames per second of the samples.
channels : int, optional
    Channels of one-dimensional samples (default 1). The first feed's
    dtype and channels are the stream's; later feeds keep to them.
unknown : bool, default False
    Also report the stretches where no track plays.
min_unknown : float, default 10.0
    The shortest such stretch reported, in seconds.
min_score : int, optional
    The score a track must reach to be confirmed (default 10).

Events are dicts with the keys of a line of ``mirel monitor --json``:
``event`` ("start" or "end"), ``start`` and ``end`` (seconds of the
stream; at "start" the end is as far as the segment is known to run),
``track``, ``source`` (and ``title``, ``artist``, ``album`` when the file
had them), ``offset`` (seconds into the track at ``start``) and ``score``;
an unknown stretch has ``track``, ``offset`` and ``score`` None.

Examples
--------
>>> monitor = mirel.Monitor(catalog)
>>> stream = np.concatenate([np.zeros(8000 * 3, np.int16), tone, np.zeros(8000 * 5, np.int16)])
>>> events = [e for chunk in np.array_split(stream, 18) for e in monitor.feed(chunk)]
>>> events += monitor.finish()
>>> [(e["event"], e["track"], e["start"]) for e in events]
[('start', 'tune', 3.0), ('end', 'tune', 3.0)]
)";

}  // namespace

void BindMonitor(py::module_& module) {
  // The types in py::init must follow the constructor's parameters in order. The arguments after
  // kw_only have to be named in Python, so two numbers such as min_unknown and min_score cannot be
  // swapped by position.
  py::class_<MonitorHandle>(module, "Monitor", kMonitorDoc)
      .def(py::init<py::handle, long long, std::optional<int>, bool, double, std::optional<int>>(),
           py::arg("catalog"), py::arg("rate") = 8000, py::arg("channels") = py::none(),
           py::kw_only(), py::arg("unknown") = false, py::arg("min_unknown") = 10.0,
           py::arg("min_score") = py::none())
      .def("feed", &MonitorHandle::Feed, py::arg("samples"),
           "Take the next samples (a numpy array as :func:`fingerprint` takes); return\n"
           "the events they made known, as a list of dicts.\n\n"
           "A monitor takes samples or blocks, not both; after :meth:`finish` it\n"
           "takes neither (ValueError).\n")
      .def("feed_blocks", &MonitorHandle::FeedBlocks, py::arg("blocks"),
           "Take the next blocks (uint64, 16 a second) instead of samples, e.g. of a\n"
           "hash file; return the events they made known.\n")
      .def("finish", &MonitorHandle::Finish,
           "The end of the stream: the open segment ends where the stream ends. Returns\n"
           "the last events.\n")
      .def_property_readonly("position", &MonitorHandle::Position,
                             "Seconds of the stream taken so far.");
}

}  // namespace mirel_python
