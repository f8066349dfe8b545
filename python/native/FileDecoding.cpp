// mirel.fingerprint_file: audio files through the tool's decoding
// (libmireldecode).

#include <mirel/decode/FileAudio.h>
#include <mirel/decode/FileFingerprint.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "WordArrays.h"
#include "Errors.h"

namespace mirel_python {

namespace decode = korvane::mirel::decode;

namespace {

// None becomes 0.0, which the decoder takes as no limit. A length of 0 from the caller is
// therefore refused: passed on, it would mean the whole file instead of nothing.
double MaxSeconds(std::optional<double> length) {
  if (!length) return 0.0;
  // NaN compares false with everything and would slip past "<= 0", so the finite check is needed
  // as well. The message formats the number through Python's str, which needs the GIL.
  if (!std::isfinite(*length) || *length <= 0)
    throw py::value_error("length must be a positive number of seconds or None, not " +
                          std::string(py::str(py::float_(*length))));
  return *length;
}

// Unlike a length, an offset of 0 is valid and means the start of the audio.
double OffsetSeconds(double offset) {
  if (!std::isfinite(offset) || offset < 0)
    throw py::value_error("offset must be a number of seconds of 0 or more, not " +
                          std::string(py::str(py::float_(offset))));
  return offset;
}

// Rethrows the decoder's error as a ReasonError, the type that the translator in Errors.cpp turns
// into MirelError with code None. It touches no Python object, so FingerprintFile can call it with
// the GIL released.
decode::FileFingerprint Decode(std::filesystem::path const& path, double maxSeconds,
                               double offsetSeconds) {
  try {
    return decode::FingerprintFile(path.string(), maxSeconds, offsetSeconds);
  } catch (decode::DecodeError const& error) {
    throw ReasonError(error.what(), error.FailureReason());
  }
}

py::object FingerprintFile(std::filesystem::path const& path, std::optional<double> length,
                           double offset, bool details) {
  // The numbers are checked before the file, so a bad length or offset raises ValueError even when
  // the path does not exist.
  double const maxSeconds = MaxSeconds(length);
  double const offsetSeconds = OffsetSeconds(offset);
  // Runs while the GIL is still held, as it may raise a Python error. It makes a missing file a
  // FileNotFoundError rather than a MirelError from the decoder.
  CheckReadableFile(path);
  decode::FileFingerprint print;
  {
    // Other Python threads run during the decoding. If Decode throws, leaving this block takes the
    // GIL back before the exception is translated.
    py::gil_scoped_release released;
    print = Decode(path, maxSeconds, offsetSeconds);
  }
  py::array_t<std::uint64_t> blocks = ArrayFromWords(print.blocks);
  // The move hands the array over as a py::object without touching its reference count.
  if (!details) return std::move(blocks);
  py::dict d;
  d["file"] = path.string();
  d["duration"] = print.seconds;
  d["blocks"] = blocks;
  d["sample_rate"] = print.sampleRate;
  d["channels"] = print.channels;
  d["decoder"] = print.decoder;
  d["resampler"] = print.resampler;
  return std::move(d);
}

// Follows the steps of FingerprintFile, with the same length rule and file check, but has no
// offset and stops at the decoded samples.
py::dict DecodeFile(std::filesystem::path const& path, std::optional<double> length) {
  double const maxSeconds = MaxSeconds(length);
  CheckReadableFile(path);
  decode::FileAudio audio;
  {
    py::gil_scoped_release released;
    try {
      audio = decode::DecodeFile(path.string(), maxSeconds);
    } catch (decode::DecodeError const& error) {
      // The same conversion as in Decode, done without the GIL; the scope around it restores the
      // GIL on the way out.
      throw ReasonError(error.what(), error.FailureReason());
    }
  }
  // NumPy allocates the array and the samples are copied into it, because audio is destroyed on
  // return. Creating the array needs the GIL, hence its place after the block.
  py::array_t<std::int16_t> samples(static_cast<py::ssize_t>(audio.samples.size()));
  std::copy(audio.samples.begin(), audio.samples.end(), samples.mutable_data());
  py::dict d;
  d["samples"] = samples;
  d["rate"] = audio.sampleRate;
  d["duration"] = audio.seconds;
  return d;
}

char const kDecodeFileDoc[] = R"(Decode an audio file to the samples a catalog identifies.

The same decoding as ``mirel identify`` and ``mirel serve`` give a query:
the tool's decoder, mixed to mono and resampled to 8 kHz. Hand the samples
to :meth:`Catalog.identify` (with their ``rate``), which fingerprints them
at several start phases.

Parameters
----------
path : str or os.PathLike
length : float, optional
    Decode at most ``length`` seconds (default: all of it).

Returns
-------
dict
    ``samples`` (int16, one-dimensional), ``rate`` (their frames per
    second) and ``duration`` (seconds decoded).

Raises
------
OSError, ValueError, MirelError
    As :func:`fingerprint_file` raises them.

Examples
--------
>>> audio = mirel.decode_file("data/sample.flac")
>>> audio["rate"], audio["duration"], audio["samples"].dtype
(8000, 10.0, dtype('int16'))
)";

char const kFingerprintFileDoc[] = R"(Decode an audio file and fingerprint it as ``mirel fingerprint`` does.

The same decoder, resampling and limits as the command-line tool: any
audio or video file the tool reads (through FFmpeg: WAV, FLAC, Ogg Vorbis,
Opus, MP3, AAC, the sound of a video, ...), mixed to mono and resampled to
8 kHz before the library fingerprints it.

Parameters
----------
path : str or os.PathLike
length : float, optional
    Fingerprint at most ``length`` seconds (default: all of it), like
    ``mirel fingerprint --length``.
offset : float, default 0
    Start that many seconds into the audio, like ``--offset``.
details : bool, default False
    Return a dict instead of the blocks alone.

Returns
-------
numpy.ndarray or dict
    The uint64 blocks; with ``details`` a dict with ``file``,
    ``duration`` (seconds of decoded audio fingerprinted), ``blocks``,
    ``sample_rate`` and ``channels`` (of the file), ``decoder`` and
    ``resampler``.

Raises
------
OSError
    When the file cannot be opened (FileNotFoundError, ...).
ValueError
    For a length that is not a positive number of seconds, or an offset
    below 0.
MirelError
    When the file cannot be decoded, or its audio is shorter than one block
    or longer than a hash file holds; the message names the file and why.

Examples
--------
>>> blocks = mirel.fingerprint_file("data/sample.flac")
>>> blocks.shape
(160,)
>>> record = mirel.fingerprint_file("data/sample.flac", length=2.5, details=True)
>>> record["duration"], record["blocks"].shape, record["sample_rate"]
(2.5, (40,), 22050)
>>> mirel.fingerprint_file("data/sample.flac", 2.5, offset=5).shape
(40,)
)";

}  // namespace

void BindFileDecoding(py::module_& module) {
  // The filesystem caster included above lets path be a str or an os.PathLike. What follows
  // kw_only, offset and details, must be given by name.
  module.def("fingerprint_file", &FingerprintFile, py::arg("path"), py::arg("length") = py::none(),
             py::kw_only(), py::arg("offset") = 0.0, py::arg("details") = false,
             kFingerprintFileDoc);
  module.def("decode_file", &DecodeFile, py::arg("path"), py::arg("length") = py::none(),
             kDecodeFileDoc);
}

}  // namespace mirel_python
