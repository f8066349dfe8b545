// How the mirel program reads audio: damaged, empty, foreign and misnamed
// files of every container, standard input, the decoding window (--offset,
// --length), partial input, FFmpeg's messages and whole directories (-r).
// The files are made at test time with ffmpeg from the bundled recording.

#include <regex>

#include "cli_audio.h"

namespace {

using namespace cli_test;

// ------------------------------------------------------- damaged and foreign

struct ContainerCase {
  // Ends the test's name through the lambda at the end of INSTANTIATE_TEST_SUITE_P, so it must be
  // unique and hold only letters, digits and underscores. The extension may repeat, as with the
  // three wav cases.
  char const* name;
  char const* extension;
  std::string codec;  // ffmpeg's arguments for the output
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ContainerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(ContainerCase const& c, std::ostream* out) { *out << c.name; }

// ExpectFailure is shared by both parameterised tests, so each kind of bad input is held to the
// same exit status, empty output and single line of error. WithParamInterface supplies GetParam(),
// which hands a test its ContainerCase.
class BadInputTest : public CliTest, public ::testing::WithParamInterface<ContainerCase> {
 protected:
  // One line on standard error that names the file, and exit status 3.
  void ExpectFailure(Result const& r, std::string const& file, std::string const& words,
                     std::string const& what) {
    EXPECT_EQ(r.status, 3) << what << "\n" << Describe(r);
    EXPECT_EQ(r.out, "") << what;
    // Empty words ask only for the file's name and a colon, which suits callers that accept more
    // than one reason.
    EXPECT_TRUE(Contains(r.err, file + ": " + words)) << what << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
  }
};

// DURATION= of a text record.
double TextDuration(std::string const& record) {
  // A missing field gives -1, which fails the lower bounds the callers check. The 9 is the length
  // of "DURATION=", and atof stops at the end of the number: "DURATION=4.000" followed by a new
  // line gives 4.0.
  size_t const at = record.find("DURATION=");
  return at == std::string::npos ? -1.0 : std::atof(record.c_str() + at + 9);
}

// Adds a generated picture as a second input and maps its video before the audio of input 0, so
// the sound is not the first stream of the file. The picture has no end of its own: -shortest
// stops it with the audio.
std::string const kWithVideo =
    "-f lavfi -i testsrc=size=64x48:rate=5 -shortest -map 1:v -map 0:a ";

// A file cut in the middle, read by name and through a pipe: a clear failure
// that says where decoding stopped (or that the container is damaged), and
// with --allow-partial a fingerprint of what came before, with a warning.
TEST_P(BadInputTest, TruncatedFilesAreReported) {
  ContainerCase const& c = GetParam();
  std::string const whole = Write(std::string("whole.") + c.extension, Stereo(sample_), c.codec);
  std::string const bytes = ReadFile(whole);
  // Checked before halving, so that the cut file still holds at least 500 bytes and fails for
  // being cut, not for being next to nothing.
  ASSERT_GT(bytes.size(), 1000u);
  std::string const cut = std::string("cut.") + c.extension;
  WriteFile(dir_ / cut, bytes.substr(0, bytes.size() / 2));

  // No words are asked for here because two reasons are acceptable; the check after it names both.
  Result named = dir_.Mirel("fingerprint " + cut);
  ExpectFailure(named, cut, "", "by name");
  EXPECT_TRUE(Contains(named.err, "decoding stopped at ") || Contains(named.err, "damaged: "))
      << named.err;
  // With cat the tool's standard input is a real pipe that cannot seek, unlike a redirected file.
  // The reason given may differ from the one by name, so only the status and the single line are
  // checked.
  Result piped = dir_.Shell("cat " + cut + " | " + Quote(kTool) + " fingerprint -");
  ExpectFailure(piped, "(standard input)", "", "through a pipe");

  Result partial = dir_.Mirel("fingerprint --allow-partial " + cut);
  // The run by name decides whether a partial result is due. A container can lose its index with
  // the second half, as m4a_index_last does, and then there may be no sound to recover, so nothing
  // is asked of the partial run.
  if (Contains(named.err, "decoding stopped at ")) {
    EXPECT_EQ(partial.status, 0) << Describe(partial);
    EXPECT_TRUE(Contains(partial.out, "FILE=" + cut));
    EXPECT_TRUE(Contains(partial.err, "; the ")) << partial.err;
    EXPECT_TRUE(Contains(partial.err, "decoded before are fingerprinted (--allow-partial)"))
        << partial.err;
    double const seconds = TextDuration(partial.out);
    // Half the bytes of a recording of about 10 s is about 5 s of sound, but bytes and time do not
    // match exactly in compressed or video files, hence the wide range.
    EXPECT_GT(seconds, 2.0) << partial.out;
    EXPECT_LT(seconds, 8.0) << partial.out;
  }
}

// Empty files, text under an audio extension, and audio under another
// format's extension: the bytes decide, never the name.
TEST_P(BadInputTest, EmptyForeignAndMisnamedFiles) {
  ContainerCase const& c = GetParam();
  std::string const extension = c.extension;
  WriteFile(dir_ / ("empty." + extension), "");
  ExpectFailure(dir_.Mirel("fingerprint empty." + extension), "empty." + extension, "empty file",
                "empty");
  WriteFile(dir_ / ("words." + extension), "these are words, not sound\n");
  ExpectFailure(dir_.Mirel("fingerprint words." + extension), "words." + extension,
                "not a recognised audio", "words");
  // The same bytes arrive as a redirected file, so no extension can take part in the verdict and
  // the message must name standard input instead.
  ExpectFailure(dir_.Mirel("fingerprint -", dir_ / ("words." + extension)), "(standard input)",
                "not a recognised audio", "words on standard input");

  std::string const whole = Write("whole." + extension, sample_, c.codec);
  // The mp3 case takes .wav and the others take .mp3, so the new extension differs from the true
  // one in each case.
  std::string const misnamed = extension == "mp3" ? "misnamed.wav" : "misnamed.mp3";
  WriteFile(dir_ / misnamed, ReadFile(whole));
  Result right = dir_.Mirel("fingerprint --hex " + Quote(whole));
  Result wrong = dir_.Mirel("fingerprint --hex " + misnamed);
  // Failed runs print nothing on standard output, so two failures would compare as equal below.
  // The statuses are therefore checked first.
  ASSERT_EQ(right.status, 0) << Describe(right);
  EXPECT_EQ(wrong.status, 0) << Describe(wrong);
  EXPECT_EQ(wrong.out, right.out);
}

// Each case runs both tests above. The pair m4a and m4a_index_last differs only in +faststart,
// which moves the index to the front: cutting the file in half then leaves the index in the first
// case and loses it in the second.
INSTANTIATE_TEST_SUITE_P(
    EachContainer, BadInputTest,
    ::testing::Values(
        ContainerCase{"wav", "wav", "-c:a pcm_s16le"},
        ContainerCase{"wavex", "wav", "-c:a pcm_s24le"},
        ContainerCase{"rf64", "wav", "-rf64 always"},
        ContainerCase{"w64", "w64", ""}, ContainerCase{"aiff", "aiff", ""},
        ContainerCase{"au", "au", ""}, ContainerCase{"caf", "caf", ""},
        ContainerCase{"flac", "flac", ""}, ContainerCase{"vorbis", "ogg", "-c:a libvorbis"},
        ContainerCase{"opus", "opus", ""}, ContainerCase{"mp3", "mp3", ""},
        ContainerCase{"m4a", "m4a", "-c:a aac -movflags +faststart"},
        ContainerCase{"m4a_index_last", "m4a", "-c:a aac"}, ContainerCase{"wma", "wma", ""},
        ContainerCase{"mp4", "mp4", kWithVideo + "-c:v libx264 -c:a aac -movflags +faststart"},
        ContainerCase{"mkv", "mkv", kWithVideo + "-c:v libx264 -c:a libvorbis"},
        ContainerCase{"webm", "webm", kWithVideo + "-c:v libvpx -c:a libopus"}),
    [](auto const& info) { return std::string(info.param.name); });

class MediaTest : public CliTest {};

TEST_F(MediaTest, CorruptStretchStopsDecodingWhereItBegins) {
  for (char const* extension : {"mp3", "flac", "ogg", "m4a"}) {
    // With its index at the front, the m4a file is hit in its sound by the damage in the middle.
    // The other formats need no such option.
    std::string const whole = Write(std::string("whole.") + extension, sample_,
                                    std::string(extension) == "m4a" ? "-movflags +faststart" : "");
    std::string bytes = ReadFile(whole);
    // Overwrites 2000 bytes from the middle on, so the file must hold at least 4000. The values
    // follow i and are the same for each run: i = 1000 gives 201 and i = 1001 gives 88. They stay
    // within 0 to 250, so 0xFF, the byte that begins an MP3 or FLAC sync word, is never written.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i)
      bytes[i] = char(i * 7919 % 251);
    std::string const corrupt = std::string("corrupt.") + extension;
    WriteFile(dir_ / corrupt, bytes);
    Result r = dir_.Mirel("fingerprint " + corrupt);
    EXPECT_EQ(r.status, 3) << Describe(r);
    // Where it stopped, of how long the file says it is, and why: no more
    // (FFmpeg's own words only with -v).
    EXPECT_TRUE(std::regex_match(r.err, std::regex("mirel fingerprint: corrupt\\.[a-z0-9]+: decoding "
                                                   "stopped at [1-9]\\.[0-9] s of 10\\.[01] s: "
                                                   "invalid data\n")))
        << r.err;
  }
}

// An error in the last packet of a file decoded to its announced length
// loses nothing a listener hears: the file is read whole with one warning,
// where damage in its middle still stops decoding.
TEST_F(MediaTest, AnErrorInTheLastPacketIsReadAsComplete) {
  std::string const whole = Write("whole.ogg", sample_, "-c:a libvorbis");
  std::string bytes = ReadFile(whole);
  // XOR with a value other than zero changes the byte whatever it was, where writing a fixed value
  // might leave the file undamaged.
  bytes[bytes.size() - 60] = char(bytes[bytes.size() - 60] ^ 0x55);
  WriteFile(dir_ / "end.ogg", bytes);
  Result r = dir_.Mirel("fingerprint end.ogg");
  EXPECT_EQ(r.status, 0) << Describe(r);
  // regex_match must cover the whole of standard error, so a second line of any kind fails the
  // test. Both times have to be 9.x s: the error counts as harmless only because decoding had got
  // to the end.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("mirel fingerprint: end\\.ogg: an error in the last packet "
                                                 "\\(invalid data\\) at 9\\.[0-9] s of 9\\.[0-9] s; read as "
                                                 "complete\n")))
      << r.err;
  EXPECT_GT(TextDuration(r.out), 9.0) << r.out;
}

// A pipe keeps only its first and last bytes for the checks of a container's
// header and ending: files far longer than those are still noticed when cut.
TEST_F(MediaTest, LongFilesCutOffAreNoticedThroughAPipe) {
  // Six pieces of about 10 s make a minute of sound.
  Audio const minute = Stereo(Concatenated({sample_, Reversed(sample_), sample_, Reversed(sample_),
                                            sample_, Reversed(sample_)}));
  for (char const* extension : {"ogg", "opus", "mp3", "flac", "wav"}) {
    std::string const whole = Write(std::string("minute.") + extension, minute, "");
    std::string const bytes = ReadFile(whole);
    // Seven tenths of this size still leaves 280000 bytes or more, so the cut file is itself a
    // long one.
    ASSERT_GT(bytes.size(), 400000u) << extension;
    std::string const cut = std::string("cut.") + extension;
    WriteFile(dir_ / cut, bytes.substr(0, bytes.size() * 7 / 10));
    Result r = dir_.Shell("cat " + cut + " | " + Quote(kTool) + " fingerprint -");
    EXPECT_EQ(r.status, 3) << extension << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.err, "(standard input): decoding stopped at ")) << extension << r.err;
    // The uncut file goes through the same pipe and must pass; otherwise a tool that refused all
    // piped input would satisfy the checks above.
    Result complete = dir_.Shell("cat " + whole + " | " + Quote(kTool) + " fingerprint -");
    EXPECT_EQ(complete.status, 0) << extension << "\n" << Describe(complete);
  }
}

// Without +faststart ffmpeg writes the index of an m4a file after the sound, and decoding needs
// the index first. Reaching it takes a seek, which a pipe does not allow.
TEST_F(MediaTest, AnIndexAtTheEndNeedsAFileNotAPipe) {
  std::string const m4a = Write("late.m4a", sample_, "-c:a aac");
  Result piped = dir_.Shell("cat late.m4a | " + Quote(kTool) + " fingerprint -");
  EXPECT_EQ(piped.status, 3) << Describe(piped);
  EXPECT_TRUE(Contains(piped.err, "cannot be read from a pipe: give its name or redirect it"))
      << piped.err;
  // The argument is still "-", but standard input is now the file itself: what counts is whether
  // the input can seek, not how it was named.
  EXPECT_EQ(dir_.Mirel("fingerprint -", m4a).status, 0) << "redirected, it can seek";
}

TEST_F(MediaTest, PlaylistsAndReferencesOpenNothingElse) {
  // The lists point to a real, readable WAV file. If the tool followed them it would succeed, so
  // the failure below cannot come from a missing target.
  std::string const target = SampleWav();
  WriteFile(dir_ / "list.m3u8",
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + target + "\n#EXT-X-ENDLIST\n");
  WriteFile(dir_ / "list.ffconcat", "ffconcat version 1.0\nfile '" + target + "'\n");
  for (char const* name : {"list.m3u8", "list.ffconcat"}) {
    Result r = dir_.Mirel(std::string("fingerprint ") + name);
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, std::string(name) + ": ")) << r.err;
  }
  // Only the m3u8 list is held to this wording; for the ffconcat list the loop asks just for a
  // failure that names it.
  Result r = dir_.Mirel("fingerprint list.m3u8");
  EXPECT_TRUE(Contains(r.err, "refers to other files or addresses, which are not opened")) << r.err;
}

// --------------------------------------------------------------- exactness

// 16-bit WAV and FLAC files give the library exactly the samples raw PCM
// gives it, in whole and in any window of them.
TEST_F(MediaTest, SixteenBitFilesGiveTheFingerprintOfTheirRawSamples) {
  Audio const stereo = Stereo(sample_);
  std::string const wav = Write("exact.wav", stereo);
  std::string const flac = Write("exact.flac", stereo, "-c:a flac");
  std::string const raw = dir_ / "exact.s16";
  // The s16le output has no header, so the rate and the channels have to be given to the tool
  // below and must match those of the WAV file.
  ASSERT_TRUE(RunCommand(Ffmpeg("-i " + Quote(wav) + " -f s16le " + Quote(raw))));
  // The windows cover the whole file, each option alone, both together and a length that runs past
  // the end. An offset of 1.25 s at 22050 Hz is 27562.5 frames, so raw and decoded input must also
  // round to the same frame.
  for (std::string window : {"", "--offset 2.5", "--length 3", "--offset 1.25 --length 4.5",
                             "--offset 7 --length 100"}) {
    for (char const* resampler : {"builtin", "soxr"}) {
      std::string const options = window + " --hex --resampler " + resampler + " ";
      Result fromRaw =
          dir_.Mirel("fingerprint " + options + "--raw --rate 22050 --channels 2 " + Quote(raw));
      ASSERT_EQ(fromRaw.status, 0) << Describe(fromRaw);
      // The hashes are compared as text with no tolerance: one sample more or less at an edge of
      // the window may show here.
      EXPECT_EQ(dir_.Mirel("fingerprint " + options + Quote(wav)).out, fromRaw.out)
          << "wav " << options;
      EXPECT_EQ(dir_.Mirel("fingerprint " + options + Quote(flac)).out, fromRaw.out)
          << "flac " << options;
    }
  }
}

// ------------------------------------------------------------------ window

TEST_F(MediaTest, OffsetAndLengthChooseThePartFingerprinted) {
  // The file lasts about 20 s, the recording and then its reverse. The window from 13.5 to 17.5 s
  // lies wholly in the reversed half, so finding it at 13.5 s shows that the offset was counted
  // from the start of the file.
  for (char const* extension : {"wav", "mp3", "ogg", "opus"}) {
    std::string const file = Write(std::string("long.") + extension,
                                   Concatenated({sample_, Reversed(sample_)}), "");
    Result part = dir_.Mirel("fingerprint --offset 13.5 --length 4 -o part.mra1 --text " + file);
    ASSERT_EQ(part.status, 0) << extension << "\n" << Describe(part);
    EXPECT_TRUE(Contains(part.out, "DURATION=4.000\nBLOCKS=64\n")) << extension << part.out;
    Result found = dir_.Mirel("compare " + file + " part.mra1");
    EXPECT_EQ(found.status, 0) << extension << "\n" << Describe(found);
    // The place can be off by up to one block; the 1e-9 only absorbs floating-point rounding at
    // that limit.
    EXPECT_NEAR(OffsetSeconds(found.out), 13.5, kBlockSeconds + 1e-9) << extension << found.out;
    EXPECT_GE(Score(found.out), 80) << extension << found.out;
    // Past the end there is nothing to fingerprint.
    Result beyond = dir_.Mirel(std::string("fingerprint --offset 30 ") + file);
    // An offset of 30 s is a valid number that this 20 s file cannot satisfy, so the status is 3,
    // as for bad input, and not the 2 of a malformed option.
    EXPECT_EQ(beyond.status, 3) << Describe(beyond);
    EXPECT_TRUE(Contains(beyond.err, "nothing to fingerprint: --offset 30 s lies past the end"))
        << beyond.err;
  }
  // compare and image take the same window for both inputs.
  EXPECT_EQ(Score(dir_.Mirel("compare --offset 1 --length 5 " + Quote(kSample) + " " +
                             Quote(SampleWav()))
                      .out),
            99);
  // One value each for negative, zero, not a number and too large: 1e400 is beyond the range of a
  // double. They are refused as usage errors with status 2.
  for (char const* bad : {"--offset -1", "--length 0", "--length x", "--offset 1e400"}) {
    Result r = dir_.Mirel(std::string("fingerprint ") + bad + " " + Quote(kSample));
    EXPECT_EQ(r.status, 2) << bad << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.err, "must be a number of seconds")) << r.err;
  }
}

// --------------------------------------------------------------- messages

TEST_F(MediaTest, FfmpegSpeaksOnlyWhenAsked) {
  std::string const whole = Write("talk.mp3", sample_, "");
  std::string const bytes = ReadFile(whole);
  WriteFile(dir_ / "cut.mp3", bytes.substr(0, bytes.size() / 2));
  Result quiet = dir_.Mirel("fingerprint --allow-partial cut.mp3");
  EXPECT_EQ(quiet.status, 0) << Describe(quiet);
  // The one line allowed is the tool's own warning about partial input.
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1) << quiet.err;
  EXPECT_FALSE(Contains(quiet.err, "ffmpeg:")) << quiet.err;
  Result told = dir_.Mirel("fingerprint -v --allow-partial cut.mp3");
  EXPECT_EQ(told.status, 0) << Describe(told);
  // mp3float is the name of FFmpeg's MP3 decoder, so this line comes from the library, with the
  // tool and the file put before it.
  EXPECT_TRUE(Contains(told.err, "mirel: cut.mp3: ffmpeg: mp3float: ")) << told.err;
  // -v may add to standard error only; the fingerprint must stay the same.
  EXPECT_EQ(told.out, quiet.out);
}

// ------------------------------------------------------------- directories

TEST_F(MediaTest, DirectoriesAreWalkedAndWhatIsNotAudioSkipped) {
  ASSERT_TRUE(RunCommand("mkdir -p " + Quote(dir_ / "music/album/disc") + " " +
                  Quote(dir_ / "music/.cache") + " " + Quote(dir_ / "prints")));
  Write("music/album/b.flac", sample_, "");
  Write("music/album/disc/a.mp3", sample_, "");
  Write("music/c.ogg", sample_, "-c:a libvorbis");
  // A sound file in a directory whose name begins with a dot: it must be neither fingerprinted nor
  // counted, which is why the summary below adds up to six files and not seven.
  Write("music/.cache/hidden.wav", sample_);
  WriteFile(dir_ / "music/album/cover.txt", "not audio");
  WriteFile(dir_ / "music/notes.md", "# notes");
  // A hash file left inside the tree, as an earlier run might leave it, has to be told from audio
  // and skipped with its own reason.
  ASSERT_EQ(dir_.Mirel("fingerprint -o music/album/old.mra1 " + Quote(kSample)).status, 0);

  Result r = dir_.Mirel("fingerprint -r --out-dir prints music");
  EXPECT_EQ(r.status, 0) << Describe(r);
  // Standard error is compared whole, so the order of the walk is part of the check: album comes
  // before notes.md, and the count comes last. Skipped files leave the status at 0.
  EXPECT_EQ(r.err,
            "mirel fingerprint: skipped music/album/cover.txt: not a recognised audio or video "
            "file\n"
            "mirel fingerprint: skipped music/album/old.mra1: is a hash file, not audio (mirel "
            "info and mirel compare read it)\n"
            "mirel fingerprint: skipped music/notes.md: not a recognised audio or video file\n"
            "mirel fingerprint: 3 files fingerprinted, 3 skipped (not audio), 0 failed\n");
  // The tree is rebuilt under prints without the leading music directory, and each extension is
  // replaced by mra1. sort makes the listing independent of the order find returns.
  EXPECT_EQ(dir_.Shell("cd prints && find . -type f | sort").out,
            "./album/b.mra1\n./album/disc/a.mra1\n./c.mra1\n");

  Result listed = dir_.Mirel("fingerprint -r -q --json music " + Quote(kSample));
  EXPECT_EQ(listed.status, 0) << Describe(listed);
  EXPECT_EQ(listed.err, "") << "-q: no skipped files, no count";
  // Inputs keep the order of the command line: first what the walk finds in music, sorted by path,
  // then the file named after it.
  EXPECT_EQ(Python(dir_, listed.out, "print(' '.join(o['file'] for o in d))"),
            "music/album/b.flac music/album/disc/a.mp3 music/c.ogg " + kSample + "\n");

  // A damaged file among them is a failure, not a skip.
  WriteFile(dir_ / "music/cut.flac", ReadFile(dir_ / "music/album/b.flac").substr(0, 20000));
  // One failure sets the status to 3, yet the walk goes on: the summary still counts the three
  // good files and the three skipped ones.
  Result damaged = dir_.Mirel("fingerprint -r music");
  EXPECT_EQ(damaged.status, 3) << Describe(damaged);
  EXPECT_TRUE(Contains(damaged.err, "music/cut.flac: decoding stopped at")) << damaged.err;
  EXPECT_TRUE(Contains(damaged.err, "3 files fingerprinted, 3 skipped (not audio), 1 failed"));
  // Without -r a directory is still no input.
  EXPECT_EQ(dir_.Mirel("fingerprint music").status, 3);
}

}  // namespace
