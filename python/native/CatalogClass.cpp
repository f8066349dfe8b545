// mirel.Catalog: a catalog of tracks (libmirelcatalog) that identifies clips.

#include <mirel/catalog.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatalogAudio.h"
#include "CatalogHandle.h"
#include "CatalogResults.h"
#include "Errors.h"
#include "WordArrays.h"

namespace mirel_python {

namespace catalog = korvane::mirel::catalog;

namespace {

// Only these exact one-letter strings are accepted, so "rw" or an empty mode raises ValueError.
// The constructor calls this before it releases the GIL and before it opens anything, so a bad
// mode never reaches the file.
catalog::OpenMode ParseMode(std::string const& mode) {
  if (mode == "r") return catalog::OpenMode::kReadOnly;
  if (mode == "w") return catalog::OpenMode::kReadWrite;
  if (mode == "c") return catalog::OpenMode::kCreateIfMissing;
  throw py::value_error("mode must be 'r' (read only), 'w' (read and write) or 'c' (create "
                        "when missing), not '" + mode + "'");
}

// Names are byte strings to the catalog; str names are kept as their
// UTF-8 bytes (undecodable bytes of a name read back come back as
// surrogates and go in again as the same bytes).
std::string NameBytes(py::handle name, char const* what) {
  // A bytes name passes through untouched, which lets a caller give a name that is not valid UTF-8
  // without going through str.
  if (py::isinstance<py::bytes>(name)) return name.cast<std::string>();
  if (!py::isinstance<py::str>(name))
    throw py::type_error(std::string(what) + " must be str, not " + TypeName(name));
  // A stored byte 0xFF is read back by TextOf as the surrogate U+DCFF, and this turns it into 0xFF
  // again, so a name taken from a result finds the same track. The two sides must keep the same
  // error handler. Surrogates outside U+DC80 to U+DCFF have no byte to return to and raise
  // UnicodeEncodeError.
  return py::reinterpret_borrow<py::str>(name).attr("encode")("utf-8", "surrogateescape")
      .cast<std::string>();
}

// The bytes of an optional text argument, empty for None.
std::string OptionalBytes(py::handle text, char const* what) {
  // None and an empty string both give empty bytes, so the catalog cannot tell an omitted source
  // or tag from an empty one.
  return text.is_none() ? std::string() : NameBytes(text, what);
}

// Seconds of a track's source; without them the catalog takes the blocks'
// length (it reads a negative duration so).
double TrackSeconds(std::optional<double> duration) {
  if (!duration) return -1.0;
  // Zero, negatives, NaN and infinities are refused. The -1.0 that means "take the blocks' length"
  // can therefore come from None alone, never from a caller who passes a negative duration.
  if (!std::isfinite(*duration) || *duration <= 0)
    throw py::value_error("duration must be a positive number of seconds or None, not " +
                          std::string(py::str(py::float_(*duration))));
  return *duration;
}

// The catalog stays alive while a call that released the GIL uses it, even
// when another thread closes it meanwhile.
class CatalogHandle {
 public:
  // The mode is parsed while the GIL is held, and only then does the opening run without it. When
  // Open throws, unwinding destroys the release guard first, so the GIL is held again by the time
  // the exception is translated for Python.
  CatalogHandle(std::filesystem::path const& path, std::string const& mode)
      : path_(path.string()), mode_(mode) {
    catalog::OpenMode const openMode = ParseMode(mode);
    py::gil_scoped_release released;
    catalog_ = catalog::Catalog::Open(path_, openMode);
  }

  // Works in three stages that the other calls follow too: Python arguments become plain C++
  // values under the GIL, the catalog does its work without the GIL, and the result becomes a dict
  // with the GIL back. Arguments are read before Get, so a bad name or duration is reported even
  // when the catalog is closed.
  py::dict Add(py::handle name, py::handle blocks, py::handle source,
               std::optional<double> duration, bool replace, py::handle title,
               py::handle artist, py::handle album) {
    catalog::NewTrack track;
    track.name = NameBytes(name, "name");
    track.source = OptionalBytes(source, "source");
    track.duration = TrackSeconds(duration);
    // The tags as `mirel catalog add` keeps those of a file (an empty one is
    // no tag).
    track.file.title = OptionalBytes(title, "title");
    track.file.artist = OptionalBytes(artist, "artist");
    track.file.album = OptionalBytes(album, "album");
    track.blocks = WordsFromArray(blocks, "blocks");
    auto const open = Get();
    // Declared outside the inner block so that it outlives the guard: TrackDict creates Python
    // objects and must not run until the block's end has taken the GIL back.
    catalog::TrackInfo added;
    {
      py::gil_scoped_release released;
      // Without replace a name already in the catalog is refused, which reaches Python as
      // CatalogError with the reason 'name_taken'.
      added = open->Add(track, replace ? catalog::AddMode::kReplace
                                       : catalog::AddMode::kRefuseExisting);
    }
    return TrackDict(added);
  }

  // Returns nothing, so it needs no inner block: the guard lasts to the end of the function. It is
  // declared after the Python argument has been read, because NameBytes needs the GIL.
  void Remove(py::handle name) {
    std::string const bytes = NameBytes(name, "name");
    auto const open = Get();
    py::gil_scoped_release released;
    open->Remove(bytes);
  }

  // The whole result is gathered in a C++ vector before the first dict is made. The list is a
  // snapshot, and tracks added or removed by another thread afterwards do not show in it.
  py::list Tracks() {
    auto const open = Get();
    std::vector<catalog::TrackInfo> tracks;
    {
      py::gil_scoped_release released;
      tracks = open->Tracks();
    }
    py::list list;
    for (catalog::TrackInfo const& track : tracks) list.append(TrackDict(track));
    return list;
  }

  // A name that is not in the catalog is an ordinary answer here and gives None, whereas Remove
  // raises for it.
  py::object Find(py::handle name) {
    std::string const bytes = NameBytes(name, "name");
    auto const open = Get();
    std::optional<catalog::TrackInfo> track;
    {
      py::gil_scoped_release released;
      track = open->Find(bytes);
    }
    // Both branches are cast to py::object because the conditional operator needs one common type,
    // and a dict and None have different ones.
    return track ? py::object(TrackDict(*track)) : py::object(py::none());
  }

  py::dict Stats() {
    auto const open = Get();
    catalog::CatalogStats stats;
    {
      py::gil_scoped_release released;
      stats = open->Stats();
    }
    return StatsDict(stats);
  }

  // Takes either blocks or samples and chooses by the array's dtype. Options left as None are not
  // touched, so the library's own defaults in IdentifyOptions stay in force. No range is checked
  // here: an option the catalog refuses comes back as its invalid-argument error, which the
  // translator below raises as ValueError.
  py::list Identify(py::object const& query, int top, long long rate, std::optional<int> channels,
                    std::optional<int> minScore, std::optional<double> minEvidence,
                    std::optional<double> maxSpeed) {
    catalog::IdentifyOptions options;
    options.maxMatches = top;
    if (minScore) options.minScore = *minScore;
    if (minEvidence) options.minEvidence = *minEvidence;
    if (maxSpeed) options.maxSpeed = *maxSpeed;
    auto const open = Get();
    std::vector<catalog::Match> matches;
    if (IsBlocks(query)) {
      // For blocks, rate and channels are not looked at: the words already are the fingerprint.
      // The array is copied into words under the GIL, so another thread that changes the numpy
      // array during the search cannot affect it.
      catalog::BlockWords const words = WordsFromArray(query, "blocks");
      py::gil_scoped_release released;
      matches = open->Identify(words, options);
    } else {
      // The audio must be built before the guard, since it reads Python objects. It must also stay
      // in this scope for the whole search, because Audio() only points into its buffers. Being
      // declared first, it is destroyed after the guard, with the GIL held again.
      CatalogAudio const audio(query, rate, channels);
      py::gil_scoped_release released;
      matches = open->Identify(audio.Audio(), options);
    }
    py::list list;
    for (catalog::Match const& match : matches) list.append(MatchDict(match));
    return list;
  }

  // Splits on the dtype as Identify does, but hands the open catalog to a library function that
  // walks the whole recording. minUnknown is passed even when unknown is false.
  py::list FindSegments(py::object const& query, long long rate, std::optional<int> channels,
                        bool unknown, double minUnknown, std::optional<int> minScore) {
    catalog::MonitorOptions options;
    options.reportUnknown = unknown;
    options.minUnknown = minUnknown;
    if (minScore) options.minScore = *minScore;
    auto const open = Get();
    // Filled in one of the two branches, each of which holds its own release guard. Both guards
    // have ended by the time the dicts are built below.
    std::vector<catalog::Segment> segments;
    if (IsBlocks(query)) {
      catalog::BlockWords const words = WordsFromArray(query, "blocks");
      py::gil_scoped_release released;
      segments = catalog::FindSegments(*open, words, options);
    } else {
      CatalogAudio const audio(query, rate, channels);
      py::gil_scoped_release released;
      segments = catalog::FindSegments(*open, audio.Audio(), options);
    }
    py::list list;
    for (catalog::Segment const& segment : segments) list.append(SegmentDict(segment));
    return list;
  }

  // Compares the stored tracks with each other, so there is no query to convert and only the
  // options come from Python. A minScore of None leaves the library's default in place.
  py::list FindDuplicates(double minDuration, std::optional<int> minScore) {
    catalog::DuplicateOptions options;
    options.minDuration = minDuration;
    if (minScore) options.minScore = *minScore;
    auto const open = Get();
    std::vector<catalog::Duplicate> found;
    {
      py::gil_scoped_release released;
      found = catalog::FindDuplicates(*open, options);
    }
    py::list list;
    for (catalog::Duplicate const& duplicate : found) list.append(DuplicateDict(duplicate));
    return list;
  }

  // The open catalog, shared with whoever reads it after a call returns (a
  // monitor).
  std::shared_ptr<catalog::Catalog> Get() const {
    // catalog_ is read here and moved away in Close, both under the GIL, and no other lock
    // protects it. Call Get before releasing the GIL, and work on the returned copy rather than on
    // catalog_ itself. The pointer is null only after Close, since a constructor that fails leaves
    // no object behind.
    if (!catalog_) throw py::value_error("operation on a closed catalog");
    return catalog_;
  }

  // Needs an open catalog and raises ValueError after Close, unlike Close itself, which may be
  // called again.
  void SaveIndex() {
    auto const open = Get();
    py::gil_scoped_release released;
    open->SaveIndex();
  }

  void Close() {
    // Moving the pointer out marks the handle closed at once, while the GIL is still held, so
    // later calls from other threads get the ValueError from Get. A second Close moves a null
    // pointer, and the reset below then does nothing.
    std::shared_ptr<catalog::Catalog> closing = std::move(catalog_);
    py::gil_scoped_release released;
    // Drops this handle's reference without the GIL, so that other Python threads run while files
    // are written. If a call in progress or a monitor still holds a copy, the catalog lives on
    // until the last of them lets go.
    closing.reset();  // a writable catalog writes its index now
  }

  // Goes through Stats, so len() computes all the figures and raises ValueError on a closed
  // catalog. Python also uses the length for truth tests: an empty catalog counts as false, and
  // testing a closed one raises. Use the closed property to ask whether it is open.
  long long Length() { return Stats()["tracks"].cast<long long>(); }
  bool Closed() const { return !catalog_; }
  std::string const& Path() const { return path_; }
  std::string const& Mode() const { return mode_; }
  // Does not call Get, so it works on a closed catalog too, for example <mirel.Catalog 'music.db'
  // mode 'c' closed>. The path goes through Python's repr, which adds the quotes and escapes
  // special characters.
  std::string Repr() const {
    return "<mirel.Catalog " + std::string(py::repr(py::str(path_))) + " mode '" + mode_ + "'" +
           (catalog_ ? "" : " closed") + ">";
  }

 private:
  // Tells a fingerprint from samples: only a numpy array of unsigned 8-byte integers counts as
  // blocks, in either byte order. An int64 array or a plain list is therefore treated as samples,
  // and the sample reader decides whether to accept it. The shape is not tested here;
  // WordsFromArray does that.
  static bool IsBlocks(py::handle query) {
    if (!py::isinstance<py::array>(query)) return false;
    py::dtype const dtype = py::reinterpret_borrow<py::array>(query).dtype();
    return dtype.kind() == 'u' && dtype.itemsize() == 8;
  }

  // Kept apart from the catalog so that the path and mode properties and the repr still answer
  // after Close.
  std::string path_;
  std::string mode_;
  // Null means closed. Running calls hold their own copies, so resetting this one does not end the
  // catalog under them.
  std::shared_ptr<catalog::Catalog> catalog_;
};

// Creates CatalogError as a subclass of MirelError, so the module must already have MirelError
// when this runs. It then installs the translator that turns the library's C++ exception into a
// Python one.
void RegisterCatalogErrors(py::module_& module) {
  // Static because the translator below is passed as a plain function pointer and cannot capture a
  // local. A handle does not count references, so the one created here is kept for the life of the
  // process and nothing touches Python during static destruction.
  static py::handle const error(PyErr_NewExceptionWithDoc(
      "mirel.CatalogError",
      "A catalog refused an operation.\n\n"
      "``reason`` names the condition: 'missing', 'not_a_catalog', 'newer_schema',\n"
      "'corrupt', 'name_taken', 'no_such_track', 'full' or 'io', the words the\n"
      "mirel command's --json and the HTTP service give; the message names the\n"
      "catalog and says why. A name, fingerprint or option the catalog does not\n"
      "accept raises ValueError instead (its ``reason`` is 'invalid_argument').\n\n"
      "Examples\n"
      "--------\n"
      ">>> try:\n"
      "...     mirel.Catalog('missing.db', 'r')\n"
      "... except mirel.CatalogError as error:\n"
      "...     print(error.reason)\n"
      "missing\n",
      module.attr("MirelError").ptr(), nullptr));
  // Creating the class returns null on failure with a Python error already set; this passes that
  // error on instead of storing a null handle in the module.
  if (!error) throw py::error_already_set();
  module.attr("CatalogError") = error;
  // Catches catalog failures only. Any other exception leaves the lambda again when rethrown, and
  // pybind11 then tries the translators registered earlier.
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (catalog::CatalogError const& failure) {
      char const* const reason = korvane::mirel::ReasonWord(catalog::ReasonOf(failure.Code()));
      // A refused argument is the caller's mistake, so it becomes ValueError, like the checks made
      // in this file. Code that catches only CatalogError will not see it.
      if (failure.Code() == catalog::CatalogErrc::kInvalidArgument) {
        // The instance is made by hand, not left to Python, so that reason can be attached before
        // it is raised.
        py::object instance = py::reinterpret_borrow<py::object>(PyExc_ValueError)(failure.what());
        instance.attr("reason") = reason;
        PyErr_SetObject(PyExc_ValueError, instance.ptr());
        return;
      }
      py::object instance = py::reinterpret_borrow<py::object>(error)(failure.what());
      instance.attr("reason") = reason;
      // Set to None so that reading code on a caught CatalogError gives a value and not an
      // AttributeError.
      instance.attr("code") = py::none();
      PyErr_SetObject(error.ptr(), instance.ptr());
    }
  });
}

// The example's figures agree at 16 blocks a second: 160 blocks last 10.0 seconds, and a clip cut
// at block 40 starts 40 / 16 = 2.5 seconds into the track.
char const kCatalogDoc[] = R"(A catalog of tracks that tells which track a clip comes from, and where.

The catalog is one SQLite file (its search index beside it as
PATH.index). Many threads may identify at once, also while one adds or
removes tracks; every call releases the GIL.

Parameters
----------
path : str or os.PathLike
mode : {"c", "r", "w"}, default "c"
    "c" creates the catalog when it is missing, "r" opens an existing one
    read only, "w" an existing one for reading and writing.

Raises
------
CatalogError
    When the file is missing (modes "r" and "w"), is no catalog, or is
    damaged.

Examples
--------
>>> with mirel.Catalog("music.db") as catalog:
...     track = catalog.add("tune", blocks, source="tune.wav")
...     matches = catalog.identify(blocks[40:120])
>>> track["name"], track["blocks"], track["duration"]
('tune', 160, 10.0)
>>> [(m["track"], m["offset"], m["score"]) for m in matches]
[('tune', 2.5, 99)]
)";

// In the example the tone is cut at frame 16000, 2 seconds in, and follows 4 seconds of silence.
// Start and offset are both reported 0.375 seconds later than that, so their difference is still
// 4.375 - 2.375 = 2 seconds.
char const kFindSegmentsDoc[] = R"(The tracks that play in a long recording (a mix, a programme), in order.

The recording is followed as :class:`Monitor` follows a stream, which is
what ``mirel identify --segments`` does with a file.

Parameters
----------
query : numpy.ndarray
    The recording's blocks (uint64) or samples, as :meth:`identify` takes
    them.
rate : int, default 8000
    Frames per second of samples.
channels : int, optional
    Channels of one-dimensional samples (default 1).
unknown : bool, default False
    Also list the stretches where no track plays.
min_unknown : float, default 10.0
    The shortest such stretch listed, in seconds.
min_score : int, optional
    The score a track must reach to be taken (default 10).

Returns
-------
list of dict
    ``start`` and ``end`` (seconds into the recording), ``track``,
    ``source`` (and the tags), ``offset`` (seconds into the track at
    ``start``) and ``score``; an unknown stretch has ``track``, ``offset``
    and ``score`` None. The keys of ``mirel identify --segments --json``.

Examples
--------
>>> silence = np.zeros(8000 * 4, np.int16)
>>> recording = np.concatenate([silence, tone[16000:], silence])
>>> [(s["track"], s["start"], s["offset"]) for s in catalog.find_segments(recording)]
[('tune', 4.375, 2.375)]
)";

// The default of 10.0 seconds is set in BindCatalog, while the score's default comes from the
// library, so a change to either must be repeated in this text.
char const kFindDuplicatesDoc[] = R"(Pairs of tracks that share audio: one verdict per pair.

Parameters
----------
min_duration : float, default 10.0
    Seconds of shared audio a pair needs (1 or more).
min_score : int, optional
    The score a pair must reach (default 10).

Returns
-------
list of dict
    By the first track's id: ``first`` and ``second``, each ``{"track",
    "source", "start", "end"}`` (and the tags) with where the shared audio
    lies in that track; ``duration`` (seconds shared), ``score``, ``kind``
    ("same" recording, one "contained" in the other, or a "partial" shared
    passage), ``stretches`` (how many separate stretches they share) and
    ``keep``, the name of the track to keep (None when both stay). The
    keys of ``mirel catalog duplicates --json``.

Examples
--------
>>> catalog.add("tune again", blocks)["id"]
2
>>> pair, = catalog.find_duplicates()
>>> pair["first"]["track"], pair["second"]["track"], pair["kind"], pair["keep"]
('tune', 'tune again', 'same', 'tune')
)";

// The duration rule described here is enforced by TrackSeconds before the catalog is called; a
// taken name is found by the catalog itself.
char const kAddDoc[] = R"(Add a track.

Parameters
----------
name : str or bytes
    Unique in the catalog, not empty.
blocks : numpy.ndarray
    The track's fingerprint: uint64, one-dimensional.
source : str or bytes, optional
    Where the fingerprint came from, such as the audio file's path.
duration : float, optional
    Seconds of the source; by default taken from the blocks.
replace : bool, default False
    Replace a track of the same name instead of refusing it.
title, artist, album : str or bytes, optional
    The tags of the source, kept and shown as ``mirel catalog add`` keeps
    and shows those of a tagged file (an empty one is no tag).

Returns
-------
dict
    The track as the catalog keeps it: ``name``, ``id``, ``duration``,
    ``blocks`` (the block count), ``added`` (a UTC datetime) and ``source``,
    with ``title``, ``artist`` and ``album`` when it has them.

Raises
------
CatalogError
    ``reason`` "name_taken" for a name already there (without replace).
ValueError
    For an empty name or fingerprint, or a duration that is not a positive
    number of seconds.

Examples
--------
>>> catalog = mirel.Catalog("new.db")
>>> catalog.add("tune", blocks)["id"]
1
>>> catalog.add("song", blocks, title="Song", artist="The Band")["artist"]
'The Band'
)";

// In the examples blocks[40:120] is 80 blocks, or 5.0 seconds at 16 a second, and
// tone[20000:60000] is 40000 frames, also 5 seconds at a rate of 8000.
char const kIdentifyDoc[] = R"(Identify a clip: the tracks it comes from, best first.

Parameters
----------
query : numpy.ndarray
    The clip's blocks (uint64), or its samples as :func:`fingerprint`
    takes them (int16, or float32 / float64 with full scale at -1.0 and
    1.0), one-dimensional or of shape ``(frames, channels)``. Samples are
    fingerprinted at several start phases, which finds the framing closest
    to the catalog's; float samples are searched as 16-bit, as the mirel
    command decodes every file.
top : int, default 1
    The most tracks to report.
rate : int, default 8000
    Frames per second of samples.
channels : int, optional
    Channels of one-dimensional samples (default 1).
min_score : int, optional
    The score a match must reach (default: the catalog's, 10).
min_evidence : float, optional
    How far a match must stand out from the offsets beside it, as a share
    of the calibrated threshold (default 1; 0 to 100). Below 1 it also
    reports doubtful candidates, as ``mirel identify --min-evidence`` does.
max_speed : float, optional
    For samples: when the clip as it is matches nothing, it is searched
    again as if played up to this much faster or slower (default 0.10:
    10 %; 0 to 0.25; 0 searches it as it is only), as ``mirel identify
    --max-speed`` does. Blocks are searched as they are.

Returns
-------
list of dict
    One per track found, best first, empty when the clip is in none:
    ``track`` (its name), ``source`` (where its fingerprint came from),
    ``title``, ``artist`` and ``album`` when its file had those tags,
    ``offset`` (seconds from the track's start to the clip's),
    ``offset_blocks``, ``score`` (99 for identical blocks),
    ``bit_error_rate`` and ``duration`` (seconds of the clip matched),
    ``evidence``: how far the match stands out from the offsets beside it,
    as a share of the calibrated threshold (1 or more for every match),
    which orders matches of equal score, and ``speed``: the speed the clip
    was found played at (1.07 for 7 % fast; 1.0 when found as it is).
    These are the fields of ``mirel identify --json``, rounded as it prints
    them (seconds and the speed to 3 decimals, the bit error rate to 4, the
    evidence to 2).

Examples
--------
>>> match, = catalog.identify(blocks[40:120])
>>> match["track"], match["offset"], match["offset_blocks"], match["score"], match["duration"]
('tune', 2.5, 40, 99, 5.0)
>>> catalog.identify(tone[20000:60000], rate=8000)[0]["track"]
'tune'
)";

}  // namespace

// CatalogHandle is local to this file, so other code reaches a handle's catalog through here. The
// type is tested first to give a message that names the argument, and the cast takes a reference,
// so only the shared pointer is copied.
std::shared_ptr<catalog::Catalog> OpenCatalogOf(py::handle object) {
  if (!py::isinstance<CatalogHandle>(object))
    throw py::type_error("catalog must be a mirel.Catalog, not " + TypeName(object));
  return object.cast<CatalogHandle&>().Get();
}

// Adds the Catalog class and its error to the module. The error comes first, and it needs
// MirelError to be there already.
void BindCatalog(py::module_& module) {
  RegisterCatalogErrors(module);
  // Arguments after kw_only can be given by name only, so new ones can be added in any order
  // without breaking callers. A default of None reaches the methods as an empty optional or a None
  // handle. __enter__ returns the same object by reference, and __exit__ closes it and returns
  // None, so an exception raised inside a with block still reaches the caller.
  py::class_<CatalogHandle>(module, "Catalog", kCatalogDoc)
      .def(py::init<std::filesystem::path const&, std::string const&>(), py::arg("path"),
           py::arg("mode") = "c")
      .def("add", &CatalogHandle::Add, py::arg("name"), py::arg("blocks"), py::kw_only(),
           py::arg("source") = py::none(), py::arg("duration") = py::none(),
           py::arg("replace") = false, py::arg("title") = py::none(),
           py::arg("artist") = py::none(), py::arg("album") = py::none(), kAddDoc)
      .def("remove", &CatalogHandle::Remove, py::arg("name"),
           "Remove the track of that name (CatalogError 'no_such_track' when none).\n\n"
           "Examples\n--------\n>>> catalog.remove(\"tune\")\n")
      .def("tracks", &CatalogHandle::Tracks,
           "Every track, by ascending id, as dicts like those of :meth:`add`.\n\n"
           "Examples\n--------\n>>> [t[\"name\"] for t in catalog.tracks()]\n['tune']\n")
      .def("find", &CatalogHandle::Find, py::arg("name"),
           "The track of that name as a dict like those of :meth:`add`, or None.\n\n"
           "Examples\n--------\n>>> catalog.find(\"tune\")[\"blocks\"], catalog.find(\"other\")\n"
           "(160, None)\n")
      .def("stats", &CatalogHandle::Stats,
           "Sizes: ``tracks``, ``blocks``, ``hours`` of fingerprinted audio,\n"
           "``catalog_bytes`` (the file and its journal), ``index_bytes`` (the search\n"
           "index file, 0 when none is written) and ``block_bytes`` (8 per block).\n\n"
           "Examples\n--------\n>>> catalog.stats()[\"tracks\"], catalog.stats()[\"blocks\"]\n"
           "(1, 160)\n")
      .def("identify", &CatalogHandle::Identify, py::arg("query"), py::arg("top") = 1,
           py::kw_only(), py::arg("rate") = 8000, py::arg("channels") = py::none(),
           py::arg("min_score") = py::none(), py::arg("min_evidence") = py::none(),
           py::arg("max_speed") = py::none(), kIdentifyDoc)
      .def("find_segments", &CatalogHandle::FindSegments, py::arg("query"), py::kw_only(),
           py::arg("rate") = 8000, py::arg("channels") = py::none(), py::arg("unknown") = false,
           py::arg("min_unknown") = 10.0, py::arg("min_score") = py::none(), kFindSegmentsDoc)
      .def("find_duplicates", &CatalogHandle::FindDuplicates, py::kw_only(),
           py::arg("min_duration") = 10.0, py::arg("min_score") = py::none(), kFindDuplicatesDoc)
      .def("save_index", &CatalogHandle::SaveIndex,
           "Write the search index beside the catalog when the one there is behind, so\n"
           "that the next opening reads it instead of building it (writable catalogs\n"
           "also do this when closed).\n")
      .def("close", &CatalogHandle::Close,
           "Close the catalog; later calls raise ValueError. Closing twice is harmless.\n")
      .def("__enter__", [](CatalogHandle& self) -> CatalogHandle& { return self; },
           py::return_value_policy::reference)
      .def("__exit__", [](CatalogHandle& self, py::args) { self.Close(); })
      .def("__len__", &CatalogHandle::Length)
      .def("__repr__", &CatalogHandle::Repr)
      .def_property_readonly("closed", &CatalogHandle::Closed, "True once closed.")
      .def_property_readonly("path", &CatalogHandle::Path, "The catalog's path.")
      .def_property_readonly("mode", &CatalogHandle::Mode, "The mode it was opened in.");
}

}  // namespace mirel_python
