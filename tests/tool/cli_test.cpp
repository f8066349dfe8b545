// The mirel program run end to end, as a user runs it, on audio made at test
// time from the bundled recordings (data/sample.flac, data/sample-degraded.wav).

#include <png.h>

#include "cli_audio.h"

namespace {

using namespace cli_test;

// ------------------------------------------------------------ input formats

struct FormatCase {
  // Also the last part of the test's name, through the lambda at the end of the table, so it must
  // be unique within the table and hold only letters, digits and underscores, as googletest
  // demands.
  char const* name;
  // The extension tells ffmpeg which container to write. Several rows share a.wav without
  // clashing, because the fixture gives each test a directory of its own.
  char const* file;
  std::string codec;  // ffmpeg's arguments for the output
  // The Opus rows need 48000: that codec does not work at 22050 Hz, ffmpeg would resample the
  // audio, and the test's check of the reported rate would fail.
  int rate;           // 0: the sample's own
  bool stereo;
};

// googletest finds this overload by its argument type and uses it when it reports a parameter.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(FormatCase const& c, std::ostream* out) { *out << c.name; }

class FormatTest : public CliTest, public ::testing::WithParamInterface<FormatCase> {};

// Each format decodes to the recording it was made from, from its file as
// well as through a pipe.
TEST_P(FormatTest, DecodesAndMatchesTheOriginal) {
  FormatCase const& c = GetParam();
  // The changes come before encoding, so the file carries exactly the rate and channel count
  // checked below. Resampling runs first, on the mono samples, and Stereo then doubles what is
  // left.
  Audio audio = c.rate ? Resampled(sample_, c.rate) : sample_;
  if (c.stereo) audio = Stereo(audio);
  std::string path = Write(c.file, audio, c.codec);
  Result print = dir_.Mirel("fingerprint --json " + Quote(path));
  ASSERT_EQ(print.status, 0) << Describe(print);
  EXPECT_EQ(print.err, "") << "FFmpeg says nothing unless asked";
  // The JSON is reduced to four whole numbers on one line. Rounding the duration absorbs the
  // fraction of a second that a lossy codec may add as padding.
  std::string fields =
      Python(dir_, print.out,
             "o = d[0]\nprint(o['blocks'], o['sample_rate'], o['channels'], round(o['duration']))");
  std::istringstream in(fields);
  // Zero is a value none of the checks below accept, so when Python fails and returns an empty
  // string the extraction leaves zeros and the test fails there instead of passing on leftovers.
  int blocks = 0, rate = 0, channels = 0, seconds = 0;
  in >> blocks >> rate >> channels >> seconds;
  // 10 s at 0.0625 s a block make 160 blocks. The margin of 3 blocks, about 0.19 s, leaves room
  // for the padding and delay that encoders add at the ends.
  EXPECT_NEAR(blocks, 160, 3) << fields;
  EXPECT_EQ(rate, c.rate ? c.rate : 22050);
  EXPECT_EQ(channels, c.stereo ? 2 : 1);
  EXPECT_EQ(seconds, 10);
  Result compare = dir_.Mirel("compare " + Quote(kSample) + " " + Quote(path));
  EXPECT_EQ(compare.status, 0) << Describe(compare);
  EXPECT_NEAR(OffsetSeconds(compare.out), 0.0, kBlockSeconds + 1e-9) << compare.out;
  // Well above the default threshold of 25 that the JSON test reads as min_score: a transcoded
  // copy has to match clearly, not just pass.
  EXPECT_GE(Score(compare.out), 60) << compare.out;

  // The reference for both runs below, made from the named file so that the decoder is free to
  // seek in it.
  Result file = dir_.Mirel("fingerprint --hex " + Quote(path));
  // A pipe cannot be rewound, which is why the MP4 rows are written with +faststart: it moves the
  // index ahead of the audio data, where a reader that goes straight through meets it in time. The
  // redirected run two checks further down gives standard input that can seek, which is a
  // different case for the tool.
  Result piped = dir_.Shell("cat " + Quote(path) + " | " + Quote(kTool) + " fingerprint --hex -");
  EXPECT_EQ(piped.status, 0) << Describe(piped);
  EXPECT_EQ(piped.out, file.out) << "the same fingerprint through a pipe";
  EXPECT_EQ(dir_.Mirel("fingerprint --hex -", path).out, file.out) << "and redirected";
}

// These arguments follow the audio input in WriteAudio's command, so the audio is input 0 and the
// generated test picture input 1, as the two maps say. The picture source has no end of its own;
// -shortest stops the file where the audio ends, and without it ffmpeg would go on writing.
std::string const kWithVideo =
    "-f lavfi -i testsrc=size=64x48:rate=5 -shortest -map 1:v -map 0:a ";

// A row with empty codec arguments leaves the choice of codec to ffmpeg, which takes the default
// of the container named by the extension. The lambda turns the row's name into the test's suffix,
// so a single format can be picked with a filter ending in /flac, for example.
INSTANTIATE_TEST_SUITE_P(
    EachInputFormat, FormatTest,
    ::testing::Values(
        FormatCase{"wav16", "a.wav", "-c:a pcm_s16le", 0, false},
        FormatCase{"wavfloat", "a.wav", "-c:a pcm_f32le", 44100, true},
        FormatCase{"wav24", "a.wav", "-c:a pcm_s24le", 48000, true},
        FormatCase{"flac", "a.flac", "-c:a flac", 0, true},
        FormatCase{"vorbis", "a.ogg", "-c:a libvorbis", 0, false},
        FormatCase{"opus", "a.opus", "-c:a libopus", 48000, true},
        FormatCase{"mp3", "a.mp3", "-c:a libmp3lame", 0, false},
        FormatCase{"aac", "a.m4a", "-c:a aac -movflags +faststart", 0, true},
        FormatCase{"wma", "a.wma", "-c:a wmav2", 0, false},
        FormatCase{"aiff", "a.aiff", "", 0, true},
        FormatCase{"au", "a.au", "", 0, false},
        FormatCase{"caf", "a.caf", "", 0, false},
        FormatCase{"w64", "a.w64", "", 0, true},
        FormatCase{"rf64", "a.wav", "-rf64 always", 0, false},
        FormatCase{"mp4", "a.mp4", kWithVideo + "-c:v libx264 -c:a aac -movflags +faststart", 0,
                   true},
        FormatCase{"mkv", "a.mkv", kWithVideo + "-c:v libx264 -c:a libvorbis", 0, false},
        FormatCase{"webm", "a.webm", kWithVideo + "-c:v libvpx -c:a libopus", 48000, true}),
    [](auto const& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ raw PCM

template <typename T>
std::string RawBytes(std::vector<float> const& samples, T (*convert)(float)) {
  // The samples are laid out without a header in the machine's own byte order. Callers name T
  // explicitly, as in RawBytes<short>, since it cannot be deduced from a lambda; once it is named,
  // the lambda converts to the function pointer.
  std::string bytes;
  for (float s : samples) {
    T value = convert(s);
    bytes.append(reinterpret_cast<char const*>(&value), sizeof value);
  }
  return bytes;
}

// The raw reader is compared with the WAV reader on identical sample values, so any difference in
// the fingerprints comes from the reading and not from the audio. The 8-bit and stereo versions
// alter the values, and there the test asks for a match instead of equal output.
TEST_F(CliTest, RawPcmFromStandardInputGivesTheFingerprintOfTheSameSamples) {
  Audio audio = ReadAudio(SampleWav());  // exactly the 16-bit values
  std::string s16 = dir_ / "a.s16";
  // ReadAudio gives 16-bit values divided by 32768, so multiplying by the same number brings back
  // the exact integers. A sample of 0.5 becomes 16384 again, and the largest, 32767/32768, still
  // fits a short.
  WriteFile(
      s16, RawBytes<short>(audio.samples, [](float s) { return short(std::lrint(s * 32768.0f)); }));
  Result wav = dir_.Mirel("fingerprint --hex " + Quote(SampleWav()));
  ASSERT_EQ(wav.status, 0) << Describe(wav);
  // Raw and WAV input are compared under the same resampler, since the two resamplers may give
  // different fingerprints. The run before the loop uses the default and just has to succeed.
  for (char const* resampler : {"soxr", "builtin"}) {
    Result wavHere = dir_.Mirel(std::string("fingerprint --hex --resampler ") + resampler + " " +
                                Quote(SampleWav()));
    Result raw = dir_.Mirel(
        std::string("fingerprint --hex --raw --rate 22050 --resampler ") + resampler + " -", s16);
    ASSERT_EQ(raw.status, 0) << Describe(raw);
    EXPECT_EQ(raw.out, wavHere.out) << resampler;
    // --hex prints one block a line, so counting line ends counts blocks.
    size_t blocks = size_t(std::count(raw.out.begin(), raw.out.end(), '\n'));
    EXPECT_NEAR(double(blocks), 160, 1)
        << "10 s: 160 blocks, one less when the box-car resampler lags";
    // Seventeen is the 16 digits plus the line end. For 160 blocks the output is 2720 bytes, with
    // no room for a heading or a trailing blank line.
    EXPECT_EQ(raw.out.size(), blocks * 17) << "16 hex digits per block";
  }

  // Floats: the same values as a float WAV file, as 32- and as 64-bit samples.
  std::string floatWav = Write("float.wav", sample_, "-c:a pcm_f32le");
  Result expected = dir_.Mirel("fingerprint --hex " + Quote(floatWav));
  std::string f32 = dir_ / "a.f32";
  std::string f64 = dir_ / "a.f64";
  // The samples are written without scaling, and widening a float to a double is exact, so both
  // raw files hold the very values of the float WAV file and the fingerprints can be compared for
  // equality.
  WriteFile(f32, RawBytes<float>(sample_.samples, [](float s) { return s; }));
  WriteFile(f64, RawBytes<double>(sample_.samples, [](float s) { return double(s); }));
  EXPECT_EQ(dir_.Mirel("fingerprint --hex --raw --rate 22050 --bits 32 -", f32).out, expected.out);
  EXPECT_EQ(dir_.Mirel("fingerprint --hex --raw --rate 22050 --bits 64 -", f64).out, expected.out);

  // 8-bit unsigned and interleaved stereo are fingerprints of the same audio.
  std::string u8 = dir_ / "a.u8";
  // Maps -1..1 into the unsigned byte range around its middle. With lrint rounding halves to even,
  // -1 gives 0.5 and so 0, silence gives 127.5 and so 128, and +1 gives 254.5 and so 254, which
  // means no value in that range wraps around.
  WriteFile(u8, RawBytes<unsigned char>(sample_.samples, [](float s) {
              return static_cast<unsigned char>(std::lrint(127.5f + s * 127.0f));
            }));
  std::string u8print = dir_ / "u8.mra1";
  Result u8run =
      dir_.Mirel("fingerprint --raw --rate 22050 --bits 8 -o " + Quote(u8print) + " -", u8);
  ASSERT_EQ(u8run.status, 0) << Describe(u8run);
  EXPECT_EQ(dir_.Mirel("compare " + Quote(kSample) + " " + Quote(u8print)).status, 0);
  std::string stereo = dir_ / "a.stereo";
  // The right channel is at half level and the scale is 32767 here, so the mixed result is not
  // sample for sample the mono recording. That is why it is compared as a match. With --channels
  // left out, the interleaved samples would be read as mono of twice the length.
  WriteFile(stereo, RawBytes<short>(Stereo(audio).samples,
                                    [](float s) { return short(std::lrint(s * 32767.0f)); }));
  Result stereoRun =
      dir_.Mirel("fingerprint --raw --rate 22050 --channels 2 -o st.mra1 " + Quote(stereo));
  ASSERT_EQ(stereoRun.status, 0) << Describe(stereoRun);
  EXPECT_EQ(dir_.Mirel("compare " + Quote(kSample) + " st.mra1").status, 0);
}

// --------------------------------------------------------------------- JSON

TEST_F(CliTest, JsonOutputParses) {
  Result print =
      dir_.Mirel("fingerprint --json " + Quote(kSample) + " missing.wav " + Quote(kDegraded));
  // One input that cannot be read sets the exit status to 3, yet the array still has three entries
  // in input order. The middle one carries an error in place of a fingerprint. The 2560 characters
  // of the first fingerprint are 160 blocks of 16 hex digits.
  EXPECT_EQ(print.status, 3) << Describe(print);
  EXPECT_EQ(Python(dir_, print.out,
                   "print(len(d), d[0]['blocks'], len(d[0]['fingerprint']), 'error' in d[1], "
                   "d[1]['file'], d[2]['format'])"),
            "3 160 2560 True missing.wav mra1\n")
      << print.out;

  Result compare = dir_.Mirel("compare --json " + Quote(kSample) + " " + Quote(kDegraded));
  EXPECT_EQ(compare.status, 0) << Describe(compare);
  // The degraded copy starts 1.3 s into the sample, and 1.3 / 0.0625 is 20.8, so 21 is the nearest
  // block and a neighbour on either side is accepted. Scores and counts are tested as ranges
  // because they depend on the degradation; the 25 at the end is the default threshold.
  EXPECT_EQ(Python(dir_, compare.out,
                   "print(d['match'], d['offset_blocks'] in (20, 21, 22), d['score'] > 50, "
                   "d['matched_blocks'] > 100,"
                   " d['matched_a']['start_block'] >= 0, d['a']['blocks'], d['min_score'])"),
            "True True True True True 160 25\n")
      << compare.out;

  Result info = dir_.Mirel("info --json " + Quote(SampleHashFile()));
  EXPECT_EQ(info.status, 0) << Describe(info);
  EXPECT_EQ(
      Python(dir_, info.out,
             "print(d['format'], d['block_size'], d['blocks'], d['duration'], d['time_stamp_us'])"),
      "mra1 8 160 10.0 0\n")
      << info.out;
}

// -------------------------------------------------------------- hash files

TEST_F(CliTest, HashFilesAreReadBackByInfoAndCompare) {
  std::string hashFile = SampleHashFile();
  struct stat info {};
  ASSERT_EQ(stat(hashFile.c_str(), &info), 0);
  // A header of 68 bytes and 160 blocks of 8 bytes make 1348. The tests of damaged files rely on
  // this layout when they patch or cut at fixed positions.
  EXPECT_EQ(info.st_size, 68 + 160 * 8);
  // A RIFF size leaves out its own first 8 bytes: 1348 - 8 is 1340, or 0x053C, stored low byte
  // first as 3c 05 00 00. The explicit length of 16 is needed because the literal contains zero
  // bytes, at which a plain C string would end.
  EXPECT_EQ(ReadFile(hashFile).substr(0, 16), std::string("RIFF\x3c\x05\x00\x00HASHmra1", 16));

  Result shown = dir_.Mirel("info " + Quote(hashFile));
  EXPECT_EQ(shown.status, 0) << Describe(shown);
  EXPECT_EQ(Field(shown.out, "format"), "mra1");
  EXPECT_EQ(Field(shown.out, "block size"), "8 bytes");
  EXPECT_EQ(Field(shown.out, "blocks"), "160");
  EXPECT_EQ(Field(shown.out, "duration"), "10.000 s");
  EXPECT_EQ(Field(shown.out, "time stamp"), "0 us (0.000 s)");
  for (char const* key : {"channel", "program", "source", "content type"})
    EXPECT_EQ(Field(shown.out, key), "0");

  Result same = dir_.Mirel("compare " + Quote(hashFile) + " " + Quote(kSample));
  EXPECT_EQ(same.status, 0) << Describe(same);
  // The hash file and the recording give identical blocks, and 99 is the score for that. The last
  // check of the degraded-copy test uses 99 as a threshold for the same reason.
  EXPECT_EQ(Score(same.out), 99);
  EXPECT_EQ(Field(same.out, "offset"), "0.000 s (0 blocks)");
  EXPECT_EQ(Field(same.out, "bit error rate"), "0.000");

  // The blocks in the file are the ones --hex prints.
  std::string hex = dir_.Mirel("fingerprint --hex " + Quote(kSample)).out;
  std::string payload = ReadFile(hashFile).substr(68);
  // Sixteen digits and the closing zero. Each snprintf below writes two digits and a zero that the
  // next round overwrites, so the last zero lands in element 16. The cast to unsigned char keeps
  // bytes from 0x80 up from being widened as negative numbers.
  char first[17];
  for (int i = 0; i < 8; ++i)
    std::snprintf(first + 2 * i, 3, "%02x", static_cast<unsigned char>(payload[size_t(i)]));
  EXPECT_EQ(hex.substr(0, 16), first);

  // --out-dir: one file per input, named after it, in a directory made when
  // it is not there yet; a clash is refused.
  Result many = dir_.Mirel("fingerprint --out-dir out " + Quote(kSample) + " " + Quote(kDegraded));
  EXPECT_EQ(many.status, 0) << Describe(many);
  EXPECT_EQ(many.out, "") << "nothing printed unless asked";
  // The copy begins 21 blocks into the sample and runs to its end, which leaves 160 - 21 = 139
  // blocks.
  EXPECT_EQ(Field(dir_.Mirel("info out/sample-degraded.mra1").out, "blocks"), "139");
  EXPECT_EQ(Field(dir_.Mirel("info out/sample.mra1").out, "blocks"), "160");
  // sample.flac and sample.wav would both be written to out/sample.mra1. The tool reports that as
  // a usage error, status 2, and names the shared target.
  Result clash = dir_.Mirel("fingerprint --out-dir out " + Quote(kSample) + " " +
                            Quote(SampleWav("sample.wav")));
  EXPECT_EQ(clash.status, 2) << Describe(clash);
  EXPECT_TRUE(Contains(clash.err, "out/sample.mra1")) << clash.err;
}

// ----------------------------------------------------------------- matching

TEST_F(CliTest, FindsTheOffsetOfAClipCutFromALongerRecording) {
  // 28 s that never repeat: the sample, the sample backwards, the sample
  // played 25% faster.
  std::string longer =
      Write("longer.flac", Concatenated({sample_, Reversed(sample_), SpedUp(sample_, 1.25)}),
            "-c:a flac");
  // One start in each of the three parts, with the 4 s clip ending before its part does: 23.1 to
  // 27.1 s lies inside the last part, 20 to 28 s. None falls on a block boundary (3.7 / 0.0625 is
  // 59.2), so the offset can be right to within one block and no closer.
  for (double start : {3.7, 13.45, 23.1}) {
    std::string clip = Write("clip.wav", Slice(ReadAudio(longer), start, 4.0));
    Result found = dir_.Mirel("compare " + Quote(longer) + " " + Quote(clip));
    EXPECT_EQ(found.status, 0) << Describe(found);
    EXPECT_NEAR(OffsetSeconds(found.out), start, kBlockSeconds) << found.out;
    // The offset says how far into the first input the second one begins. Swapping the inputs
    // changes its sign: a clip from 3.7 s gives about +3.7 one way and -3.7 the other.
    Result swapped = dir_.Mirel("compare " + Quote(clip) + " " + Quote(longer));
    EXPECT_NEAR(OffsetSeconds(swapped.out), -start, kBlockSeconds) << swapped.out;
  }
}

// Covers both sides of the decision, with the exit status telling them apart: 0 for a match and 1
// for none. Status 1 is distinct from the 2, 3 and 4 used for failures, so a script can tell
// unlike audio from a run that went wrong.
TEST_F(CliTest, DegradedCopyMatchesAndUnrelatedAudioDoesNot) {
  Result copy = dir_.Mirel("compare " + Quote(kSample) + " " + Quote(kDegraded));
  EXPECT_EQ(copy.status, 0) << Describe(copy);
  EXPECT_NEAR(OffsetSeconds(copy.out), 1.3, kBlockSeconds) << copy.out;
  EXPECT_EQ(Field(copy.out, "result"), "match");

  // Unrelated: the recording backwards, and a tone sweep over noise.
  std::string backwards = Write("backwards.wav", Reversed(sample_));
  Audio sweep = sample_;
  // A fixed seed and a simple generator on wrapping unsigned arithmetic make the same noise on
  // each run and platform, so the score below does not vary from run to run.
  unsigned seed = 1;
  for (size_t i = 0; i < sweep.samples.size(); ++i) {
    double t = double(i) / sweep.rate;
    seed = seed * 1103515245u + 12345u;
    // The phase (300 + 150 t) t has the slope 300 + 300 t, so the tone climbs from 300 Hz to 3300
    // Hz over the 10 s. The noise term lies between -1 and just under 1 before scaling, and 0.4 +
    // 0.1 keeps the sum within half of full scale, clear of clipping when Write stores 16 bits.
    sweep.samples[i] =
        float(0.4 * std::sin(2 * M_PI * (300 + 150 * t) * t) + 0.1 * ((seed >> 16) / 32768.0 - 1));
  }
  std::string sweepFile = Write("sweep.wav", sweep);
  for (std::string const& other : {backwards, sweepFile}) {
    Result unrelated = dir_.Mirel("compare " + Quote(kSample) + " " + Quote(other));
    EXPECT_EQ(unrelated.status, 1) << other << "\n" << Describe(unrelated);
    EXPECT_EQ(Field(unrelated.out, "result"), "no match");
    // Below the default threshold, which agrees with the result line. Checking both catches a
    // result that contradicts its own score.
    EXPECT_LT(Score(unrelated.out), 25);
  }
  // The threshold can be moved: a copy fails a demand for a perfect score.
  EXPECT_EQ(dir_.Mirel("compare --min-score 99 " + Quote(kSample) + " " + Quote(kDegraded)).status,
            1);
}

// Offsets, regions and the match of each, from `compare --json`: one line
// "offset_blocks start_a start_b blocks_a blocks_b match" per offset.
std::string OffsetsAndRegions(WorkDir const& dir, std::string const& json) {
  // A plain comparison has no matches list, so the result itself is treated as a list of one. The
  // same script then serves runs with and without --top.
  return Python(dir, json,
                "for m in d.get('matches', [d]):\n"
                "  print(m['offset_blocks'], m['matched_a']['start_block'],"
                " m['matched_b']['start_block'], m['matched_a']['blocks'],"
                " m['matched_b']['blocks'], m['match'])");
}

struct OffsetLine {
  // Everything here is counted in blocks of 0.0625 s. For a correct result startA - startB equals
  // offset, and the two lengths are equal.
  int offset = 0, startA = 0, startB = 0, blocksA = 0, blocksB = 0;
  bool match = false;
};

// Reading stops at the first line that lacks a field, so an empty text, as Python returns on
// failure, gives an empty vector. Callers therefore assert the number of lines before they index
// into it.
std::vector<OffsetLine> ReadOffsetLines(std::string const& text) {
  std::vector<OffsetLine> lines;
  std::istringstream in(text);
  OffsetLine line;
  std::string match;
  while (in >> line.offset >> line.startA >> line.startB >> line.blocksA >> line.blocksB >> match) {
    // Python prints its truth values as True and False, which the stream cannot read into a bool
    // directly, so the word is compared.
    line.match = match == "True";
    lines.push_back(line);
  }
  return lines;
}

// The offset and the matched regions are reported separately, and this test ties them together: a
// block i of the region in B must lie at block i + offset in A. Both orders of each clip are run
// so that negative offsets are covered too.
TEST_F(CliTest, MatchedRegionsLieAtTheReportedOffset) {
  std::string longer =
      Write("longer.flac", Concatenated({sample_, Reversed(sample_), SpedUp(sample_, 1.25)}),
            "-c:a flac");
  std::vector<std::pair<std::string, std::string>> pairs = {{kSample, kDegraded}};
  for (double start : {3.7, 13.45, 23.1}) {
    // Each clip has its own name because the comparisons run after this loop. With one shared name
    // the pairs would all read the last clip.
    std::string clip = "clip" + std::to_string(int(start * 100)) + ".wav";
    Write(clip, Slice(ReadAudio(longer), start, 4.0));
    pairs.push_back({longer, dir_ / clip});
    pairs.push_back({dir_ / clip, longer});
  }
  for (auto const& [a, b] : pairs) {
    Result r = dir_.Mirel("compare --json " + Quote(a) + " " + Quote(b));
    EXPECT_EQ(r.status, 0) << Describe(r);
    std::vector<OffsetLine> lines = ReadOffsetLines(OffsetsAndRegions(dir_, r.out));
    ASSERT_EQ(lines.size(), 1u) << r.out;
    OffsetLine const& l = lines[0];
    EXPECT_EQ(l.startA - l.startB, l.offset) << a << " against " << b << "\n" << r.out;
    EXPECT_EQ(l.blocksA, l.blocksB) << r.out;
    // A region must lie where the two inputs overlap. At an offset of 59, B begins at block 59 of
    // A, so startA is at least 59; at -59 the same bound falls on startB in the next check, and
    // the other side just has to be non-negative.
    EXPECT_GE(l.startA, std::max(0, l.offset)) << r.out;
    EXPECT_GE(l.startB, std::max(0, -l.offset)) << r.out;
    // 32 blocks, or 2 s, is the default minimum for a match, so no shorter region can carry one.
    EXPECT_GE(l.blocksA, 32) << r.out;
  }
}

// The repeated passage is at 2 s and again at 22 s, with the reversed sample between them. Asking
// for three places when there are two shows that the list is filled with the next best offset,
// marked as no match.
TEST_F(CliTest, TopListsEachPlaceARepeatedPassageIsHeard) {
  // The sample at 0 s and again, quieter, at 20 s; the clip is 2-6 s of it.
  Audio quieter = sample_;
  for (float& s : quieter.samples) s *= 0.3f;
  std::string twice = Write("twice.wav", Concatenated({sample_, Reversed(sample_), quieter}));
  std::string clip = Write("chorus.wav", Slice(sample_, 2.0, 4.0));
  Result listed = dir_.Mirel("compare --json --top 3 twice.wav chorus.wav");
  EXPECT_EQ(listed.status, 0) << Describe(listed);
  std::vector<OffsetLine> lines = ReadOffsetLines(OffsetsAndRegions(dir_, listed.out));
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  // The places come strongest first, and the full-level passage at block 32 is expected ahead of
  // the quieter one at block 352, which is 22 / 0.0625.
  EXPECT_NEAR(lines[0].offset * kBlockSeconds, 2.0, kBlockSeconds + 1e-9) << listed.out;
  EXPECT_NEAR(lines[1].offset * kBlockSeconds, 22.0, kBlockSeconds + 1e-9) << listed.out;
  EXPECT_TRUE(lines[0].match);
  EXPECT_TRUE(lines[1].match);
  EXPECT_FALSE(lines[2].match);
  for (OffsetLine const& l : lines) EXPECT_EQ(l.startA - l.startB, l.offset) << listed.out;
  // Checks the order through the alignment's significance, largest first, and that the fields at
  // the top level repeat the first place. A reader that knows nothing of the list thus still gets
  // the best offset.
  EXPECT_EQ(Python(dir_, listed.out,
                   "e = [m['alignment']['significance'] for m in d['matches']]\n"
                   "print(e == sorted(e, reverse=True), d['offset_blocks'] == "
                   "d['matches'][0]['offset_blocks'])"),
            "True True\n");

  Result text = dir_.Mirel("compare --top 2 twice.wav chorus.wav");
  EXPECT_EQ(text.status, 0) << Describe(text);
  EXPECT_TRUE(Contains(text.out, "\n#1 of 2\nscore: ")) << text.out;
  EXPECT_TRUE(Contains(text.out, "\n#2 of 2\nscore: ")) << text.out;
  // 20 line ends in all: 2 for the whole output and 9 for each of the two places.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2 + 2 * 9) << text.out;
  // Without --top: one offset, as ever, and no list in the JSON.
  Result plain = dir_.Mirel("compare twice.wav chorus.wav");
  EXPECT_FALSE(Contains(plain.out, "#1")) << plain.out;
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 9) << plain.out;
  Result json = dir_.Mirel("compare --json twice.wav chorus.wav");
  // The notes are an empty list rather than missing, since both inputs, 30 s and 4 s, are longer
  // than the minimum. A reader can go through them without first testing for the key.
  EXPECT_EQ(Python(dir_, json.out, "print('matches' in d, d['notes'])"), "False []\n");
}

TEST_F(CliTest, ShortInputsAreNamedWithTheMinimumTheyMiss) {
  // 1.5 s is 24 blocks, 8 short of the default minimum. Such an input still gets an ordinary
  // comparison ending in no match, with status 1, and the message explains why it could not have
  // matched.
  std::string clip = Write("clip.wav", Slice(sample_, 3.0, 1.5));
  Result r = dir_.Mirel("compare " + Quote(kSample) + " clip.wav");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "mirel compare: clip.wav: 1.5 s (24 blocks); a match needs at least 32 blocks (2 s)\n");
  EXPECT_EQ(Field(r.out, "result"), "no match");
  Result json = dir_.Mirel("compare --json " + Quote(kSample) + " clip.wav");
  // The note is the text of the message without its leading program and command names, so both
  // forms of output give the same explanation.
  EXPECT_EQ(Python(dir_, json.out, "print(d['notes'], d['min_blocks'])"),
            "['clip.wav: 1.5 s (24 blocks); a match needs at least 32 blocks (2 s)'] 32\n");

  // --min-blocks lowers the minimum: the clip then matches where it was cut.
  Result lowered = dir_.Mirel("compare --min-blocks 16 " + Quote(kSample) + " clip.wav");
  EXPECT_EQ(lowered.status, 0) << Describe(lowered);
  EXPECT_EQ(lowered.err, "");
  EXPECT_NEAR(OffsetSeconds(lowered.out), 3.0, kBlockSeconds + 1e-9) << lowered.out;
  // The minimum applies even to a recording compared with itself: 160 blocks agree, but 200 are
  // asked for, which is 200 x 0.0625 = 12.5 s.
  Result raised = dir_.Mirel("compare --min-blocks 200 " + Quote(kSample) + " " + Quote(kSample));
  EXPECT_EQ(raised.status, 1) << Describe(raised);
  EXPECT_TRUE(Contains(raised.err, "160 blocks); a match needs at least 200 blocks (12.5 s)"))
      << raised.err;
  // The inputs a and b do not exist, so status 2 instead of 3 shows that option values are checked
  // before a file is opened. The two lines below find the edges of --top the same way: 0 and 101
  // are both refused.
  EXPECT_EQ(dir_.Mirel("compare --min-blocks 0 a b").status, 2);
  EXPECT_EQ(dir_.Mirel("compare --top 0 a b").status, 2);
  EXPECT_EQ(dir_.Mirel("compare --top 101 a b").status, 2);
}

TEST_F(CliTest, NoMatchedRegionIsShownWhereNoBlockMatched) {
  // One block each, the same: Compare matches nothing that short.
  Write("one.wav", Slice(sample_, 1.0, 0.07));
  // 0.07 s is just over one block of 0.0625 s. The inputs agree completely, yet nothing counts as
  // matched, so the report must say none instead of showing a region of length zero.
  Result one = dir_.Mirel("compare one.wav one.wav");
  EXPECT_EQ(one.status, 1) << Describe(one);
  EXPECT_EQ(Field(one.out, "matched in A"), "none");
  EXPECT_EQ(Field(one.out, "matched blocks"), "0");
  EXPECT_EQ(Field(one.out, "bit error rate"),
            "0.000 over the whole 1-block overlap (no matched region)");
  EXPECT_TRUE(Contains(one.err, "one.wav: 0.07 s (1 block); a match needs")) << one.err;
  Result oneJson = dir_.Mirel("compare --json one.wav one.wav");
  // The rate of the matched region is null in JSON, printed as None, because there is no such
  // region. The alignment keeps its own rate over the whole overlap, here 0.0 from the single
  // equal block.
  EXPECT_EQ(Python(dir_, oneJson.out,
                   "print(d['bit_error_rate'], d['alignment']['bit_error_rate'], "
                   "d['matched_a']['blocks'])"),
            "None 0.0 0\n");

  // Digital silence agrees everywhere, and silent blocks never count.
  WriteFile(dir_ / "silence.raw", std::string(160000, '\0'));
  // 160000 zero bytes are 80000 samples of 16 bits, the default width, and at 8000 Hz that is 10 s
  // or 160 blocks. They all agree, which makes this the case where counting agreement alone would
  // report a match.
  Result silent = dir_.Mirel("compare --raw --rate 8000 silence.raw silence.raw");
  EXPECT_EQ(silent.status, 1) << Describe(silent);
  EXPECT_EQ(Field(silent.out, "matched in A"), "none");
  EXPECT_EQ(Field(silent.out, "matched in B"), "none");
  EXPECT_EQ(Field(silent.out, "matched blocks"),
            "0 (160 agreeing blocks are silent and not counted)");
  EXPECT_EQ(Field(silent.out, "result"), "no match");
}

// ------------------------------------------------------------- file names

TEST_F(CliTest, FileNamesReachTheOutputEscapedAndRecoverable) {
  std::string const newline = "new\nline.wav";
  // The byte 0xFF occurs in no valid UTF-8 text, so this name cannot be put into JSON as it is.
  // The other three are valid UTF-8, even those with control characters.
  std::string const stray = "stray\xff.wav";
  std::string const escape = "red\x1b[31m.wav";
  std::string const backslash = "back\\slash.wav";
  for (std::string const& name : {newline, stray, escape, backslash})
    Write(name, Slice(sample_, 0, 3.0));

  Result text = dir_.Mirel("fingerprint " + Quote(newline) + " " + Quote(stray) + " " +
                           Quote(escape) + " " + Quote(backslash));
  ASSERT_EQ(text.status, 0) << Describe(text);
  std::vector<std::string> names;
  std::istringstream lines(text.out);
  // A name printed with its line break intact would be split here into two lines, and the
  // comparison below would fail. The backslash is itself doubled in the expected names, which
  // keeps a real backslash distinct from one that starts an escape.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("FILE=", 0) == 0) names.push_back(line.substr(5));
  EXPECT_EQ(names, (std::vector<std::string>{"new\\nline.wav", "stray\\xff.wav",
                                             "red\\x1b[31m.wav", "back\\\\slash.wav"}));
  // Four records of 4 lines and the 3 separators between them give 19.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 4 * 4 + 3) << "4 lines a record";
  EXPECT_FALSE(Contains(text.out, "\x1b")) << "no control character reaches the terminal";

  // JSON: a UTF-8 name as it is, any other escaped and marked; both give the
  // bytes back.
  Result json = dir_.Mirel("fingerprint --json -q " + Quote(newline) + " " + Quote(stray));
  ASSERT_EQ(json.status, 0) << Describe(json);
  // The newline name comes back from the JSON parser unchanged and has no file_escaped key. The
  // stray byte was escaped by the tool itself, so a second decoding step is needed, and the mark
  // tells a reader when to take it.
  EXPECT_EQ(Python(dir_, json.out,
                   "import codecs\n"
                   "print(d[0]['file'] == 'new\\nline.wav', 'file_escaped' in d[0],\n"
                   "      codecs.escape_decode(d[1]['file'])[0] == b'stray\\xff.wav',\n"
                   "      d[1]['file_escaped'])"),
            "True False True True\n")
      << json.out;

  // Failures: one line each, the name escaped.
  Result missing = dir_.Mirel("fingerprint " + Quote("gone\n\x1b[2J.wav"));
  EXPECT_EQ(missing.status, 3);
  // The whole of standard error is compared, so a second line or a raw control character would
  // fail the test as surely as a wrong reason.
  EXPECT_EQ(missing.err, "mirel fingerprint: gone\\n\\x1b[2J.wav: No such file or directory\n");
  Result option = dir_.Mirel("fingerprint " + Quote("--\x1b[2J"));
  EXPECT_EQ(option.err, "mirel fingerprint: unknown option --\\x1b[2J; see 'mirel fingerprint --help'\n");
  // The argument stands where a command is expected, so this covers the message for an unknown
  // command, which is written before any subcommand has been chosen.
  Result command = dir_.Mirel(Quote("\x1b[2J"));
  EXPECT_FALSE(Contains(command.err, "\x1b")) << command.err;

  Result compare = dir_.Mirel("compare --json " + Quote(stray) + " " + Quote(escape));
  EXPECT_EQ(Python(dir_, compare.out, "print(d['a']['file'], d['a']['file_escaped'], d['b']['file'])"),
            "stray\\xff.wav True red\x1b[31m.wav\n")
      << compare.out;
  Result compareText = dir_.Mirel("compare " + Quote(stray) + " " + Quote(escape));
  // The text form escapes the control character that the JSON above hands back as it was. The
  // opening bracket in the expected text marks where the name ends.
  EXPECT_EQ(Field(compareText.out, "B").rfind("red\\x1b[31m.wav (", 0), 0u) << compareText.out;
}

// ------------------------------------------------------------------ failures

// A hash file of the sample with bytes [at, at + size) replaced by `bytes`,
// or cut to `length` bytes.
std::string Patched(std::string hashFile, size_t at, std::string const& bytes) {
  // As many bytes are replaced as are given, so the length stays the same while the patch fits
  // inside the file. The file is taken by value, which leaves the caller's good copy intact for
  // the next patch and lets calls be nested.
  return hashFile.replace(at, bytes.size(), bytes);
}

TEST_F(CliTest, FailuresNameTheFileAndTheReason) {
  std::string good = ReadFile(SampleHashFile());
  WriteFile(dir_ / "empty.wav", "");
  WriteFile(dir_ / "words.wav", "these are words, not sound\n");
  // The header still announces 160 x 8 = 1280 bytes of blocks while 600 remain. The next file is
  // cut inside the header itself, so the two lead to different messages.
  WriteFile(dir_ / "cut.mra1", good.substr(0, 68 + 600));
  WriteFile(dir_ / "stub.mra1", good.substr(0, 30));
  WriteFile(dir_ / "alien.mra1", Patched(good, 12, "zzzz"));
  // The format name is at byte 12 and the block size at byte 20. Both are changed together, to
  // mrv1 and 18, so that the two agree and compare objects to the kind of fingerprint. The next
  // file changes the name alone, which makes the header contradict itself.
  WriteFile(dir_ / "video.mra1", Patched(Patched(good, 12, "mrv1"), 20, std::string("\x12", 1)));
  WriteFile(dir_ / "misnamed.mra1", Patched(good, 12, "mrv1"));  // mrv1 blocks have 18 bytes
  // Byte 64 holds the size of the blocks, low byte first, so these four bytes read 16777216. At 8
  // bytes a block that is 2097152 blocks or about 36.4 h, the figure quoted by the table's message
  // for huge.raw.
  WriteFile(dir_ / "bloated.mra1", Patched(good, 64, std::string("\x00\x00\x00\x01", 4)));
  std::string wav = SampleWav("cut.wav");
  // 10 s of 16-bit mono at 22050 Hz are 441000 bytes, so the cut leaves less than a quarter of the
  // samples under a header that still announces them all.
  ASSERT_EQ(truncate(wav.c_str(), 100000), 0);
  std::string flac = dir_ / "cut.flac";
  WriteFile(flac, ReadFile(kSample).substr(0, 100000));
  // 0.04 s is shorter than a single block, so there is nothing to fingerprint although the file
  // decodes properly.
  Write("tiny.wav", Slice(sample_, 0, 0.04));
  Audio slow = Slice(sample_, 0, 1.0);
  // Changes the stated rate and leaves the samples alone, so Write produces a well-formed WAV file
  // whose rate is outside the range the tool takes.
  slow.rate = 10;
  Write("slow.wav", slow);
  {
    // A valid hash file of 62500 blocks (65 minutes).
    std::string wide = good.substr(0, 68) + std::string(62500 * 8, '\x5a');
    unsigned const payload = 62500 * 8;
    for (int i = 0; i < 4; ++i) {
      // Both sizes in the header must follow the longer payload or the file would be refused as
      // damaged before any picture is considered. The RIFF size is the payload plus 60, the 68
      // header bytes less the first 8: 500060 for 500000 bytes of blocks.
      wide[size_t(4 + i)] = char((payload + 60) >> (8 * i) & 0xFF);
      wide[size_t(64 + i)] = char(payload >> (8 * i) & 0xFF);
    }
    WriteFile(dir_ / "wide.mra1", wide);
  }
  // Sparse files: hours of silence that take no disk space.
  ASSERT_EQ(std::system(("truncate -s 2G " + Quote(dir_ / "huge.raw")).c_str()), 0);
  {
    // A WAV header announcing 3 GB of 8-bit samples at 8000 Hz, and the data.
    unsigned const data = 3000000000u;
    auto le32 = [](unsigned v) {
      return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF),
                         char(v >> 24 & 0xFF)};
    };
    std::string header = "RIFF" + le32(data + 36) + "WAVEfmt " + le32(16) +
                         std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) +
                         std::string("\x01\x00\x08\x00", 4) + "data" + le32(data);
    WriteFile(dir_ / "huge.wav", header);
    // Extends the file past its 44-byte header to the announced length, so the refusal is about
    // the duration and not about missing data. The sum is made in off_t since it is too large for
    // an int.
    ASSERT_EQ(truncate((dir_ / "huge.wav").c_str(), 44 + off_t(data)), 0);
  }
  std::string pcm(16000, '\0');  // a second of 16-bit samples with no header
  // Gives varied bytes that are the same on each run, so the file is plainly not silence and still
  // has no header to recognise.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = char(i * 7919 % 251);
  WriteFile(dir_ / "headerless.pcm", pcm);

  struct Case {
    std::string args;
    int status;
    // Each of these must occur in standard error. They are fragments, so the parts of a message
    // that depend on the decoder or on the machine stay out of the comparison.
    std::vector<std::string> words;
  };
  // The statuses fall into three groups: 2 for a command line that makes no sense, 3 for an input
  // that cannot be used, 4 for an output that cannot be written. The arguments go through a shell
  // in the test's directory, so names are relative and '' reaches the tool as an empty argument.
  // The picture sizes follow from the blocks: 62500 x 16 is 1000000 wide and 64 x 16 is 1024 high.
  std::vector<Case> const cases = {
      {"fingerprint missing.wav", 3, {"missing.wav: No such file or directory"}},
      {"fingerprint .", 3, {".: is a directory"}},
      {"fingerprint empty.wav", 3, {"empty.wav: empty file"}},
      {"fingerprint words.wav", 3, {"words.wav: not a recognised audio or video file"}},
      {"fingerprint headerless.pcm",
       3,
       {"headerless.pcm: not a recognised audio or video file; if it is raw PCM, read it with --raw --rate R"}},
      {"fingerprint cut.wav",
       3,
       {"cut.wav: decoding stopped at ", "truncated", "the WAV data chunk is "}},
      {"fingerprint cut.flac", 3, {"cut.flac: decoding stopped at ", " of 10.0 s: "}},
      {"fingerprint tiny.wav", 3, {"tiny.wav: too short to fingerprint: 0.040 s of audio"}},
      {"fingerprint --raw --rate 8000 --bits 8 huge.raw",
       3,
       {"huge.raw: too long: 74.6 h of audio, a hash file holds at most 36.4 h"}},
      {"fingerprint huge.wav", 3, {"huge.wav: too long: 104.2 h of audio"}},
      {"info cut.mra1",
       3,
       {"cut.mra1: truncated: the header announces 1280 bytes of blocks, the file holds 600",
        "(invalid stream input, code 548)"}},
      {"info stub.mra1",
       3,
       {"stub.mra1: truncated: 30 bytes, a hash file header has 68",
        "(invalid stream input, code 523)"}},
      {"info alien.mra1",
       3,
       {"alien.mra1: unknown hash format zzzz", "(invalid memory range, code 529)"}},
      {"info bloated.mra1",
       3,
       {"bloated.mra1: too large: the header announces 16777216 bytes of blocks",
        "(invalid memory range, code 529)"}},
      {"info words.wav", 3, {"words.wav: not a hash file"}},
      {"fingerprint " + Quote(SampleHashFile()), 3, {"sample.mra1: is a hash file, not audio"}},
      {"compare cut.mra1 " + Quote(kSample), 3, {"cut.mra1: truncated", "code 548"}},
      {"compare video.mra1 " + Quote(kSample),
       3,
       {"video.mra1: holds fingerprints of format mrv1"}},
      {"info misnamed.mra1",
       3,
       {"misnamed.mra1: damaged hash file: blocks of 8 bytes, the mrv1 format has blocks of 18",
        "(invalid stream header, code 902)"}},
      {"compare " + Quote(kSample), 2, {"compare needs two inputs"}},
      {"fingerprint --frobnicate x.wav",
       2,
       {"unknown option --frobnicate", "mirel fingerprint --help"}},
      {"fingerprint", 2, {"no input files"}},
      {"fingerprint -o a.mra1 x.wav y.wav", 2, {"-o names the hash file of one input"}},
      {"fingerprint --rate 8000 x.raw", 2, {"--rate describes raw input; add --raw"}},
      {"fingerprint --raw --rate 8000 --bits 24 x.raw", 2, {"--bits must be 8, 16, 32 or 64"}},
      {"fingerprint --resampler fast x.wav", 2, {"--resampler must be builtin or soxr"}},
      {"fingerprint --raw x.raw", 2, {"--raw needs --rate"}},
      {"fingerprint --raw --rate 8000 - -", 2, {"standard input (-) can be read only once"}},
      {"image " + Quote(kSample), 2, {"image needs -o OUT.png"}},
      {"frobnicate", 2, {"unknown command 'frobnicate'"}},
      {"fingerprint -o '' " + Quote(kSample), 2, {"--output needs a name"}},
      {"fingerprint --out-dir '' " + Quote(kSample), 2, {"--out-dir needs a name"}},
      {"fingerprint --out-dir= " + Quote(kSample), 2, {"option --out-dir is given an empty value"}},
      {"image -o '' " + Quote(kSample), 2, {"--output needs a name"}},
      {"fingerprint --json=yes " + Quote(kSample), 2, {"option --json takes no value"}},
      {"fingerprint -j 0 " + Quote(kSample), 2, {"--jobs must be a whole number from 1 to 1024"}},
      {"compare --min-score x a b", 2, {"--min-score must be a whole number"}},
      {"version extra", 2, {"unexpected argument 'extra'", "mirel version --help"}},
      {"fingerprint -o nodir/a.mra1 " + Quote(kSample),
       4,
       {"nodir/a.mra1: cannot be written: No such file or directory"}},
      {"fingerprint --out-dir empty.wav/sub " + Quote(kSample),
       4,
       {"empty.wav/sub: cannot be made: Not a directory"}},
      {"fingerprint --out-dir empty.wav " + Quote(kSample), 4, {"empty.wav: is not a directory"}},
      {"image " + Quote(kSample) + " -o nodir/p.png", 4, {"nodir/p.png: cannot be written"}},
      {"fingerprint slow.wav", 3, {"slow.wav: sample rate of 10 Hz, outside the 1000 to "}},
      {"fingerprint --raw --rate 999 huge.raw", 2, {"--rate must be a whole number from 1000"}},
      {"image --scale 16 wide.mra1 -o wide.png",
       4,
       {"wide.png: the picture would be 1000000 x 1024 pixels", "a smaller --scale"}},
      {"image --scale 9 wide.mra1 wide.mra1 -o wide.png", 4, {"562500 x 1188 pixels (668 million)"}},
  };
  for (Case const& c : cases) {
    Result r = dir_.Mirel(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << Describe(r);
    for (std::string const& word : c.words)
      EXPECT_TRUE(Contains(r.err, word)) << c.args << "\n" << r.err;
    // A usage error, an unreadable input and a failed output each come to exactly one line, so a
    // second message about the same failure would be caught here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line per failure: " << r.err;
  }
  // The case that gives -o a.mra1 with two inputs must be refused before the output is created,
  // and the two pictures that are too large must not leave a file behind either.
  EXPECT_FALSE(Exists(dir_ / "a.mra1"));
  EXPECT_FALSE(Exists(dir_ / "wide.png"));
  Result wide = dir_.Mirel("info wide.mra1");
  EXPECT_EQ(Field(wide.out, "blocks"), "62500") << "the refused picture's input is valid";

  if (geteuid() != 0) {  // root reads everything
    std::string locked = SampleWav("locked.wav");
    // Takes away the owner's right to read, but the file can still be removed with the directory,
    // since that depends on the directory's own permissions.
    chmod(locked.c_str(), 0);
    Result r = dir_.Mirel("fingerprint locked.wav");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, "locked.wav: cannot be read: Permission denied")) << r.err;
  }
}

// info, image and compare check hash files through the library: each
// refuses the same damaged files with the same words.
TEST_F(CliTest, EveryCommandRefusesTheSameHashFilesAlike) {
  std::string good = ReadFile(SampleHashFile());
  struct Damaged {
    char const* name;
    std::string bytes;
    char const* reason;
  };
  // The block size is a 4-byte number at byte 20, low byte first, 8 in a good file. Patching one,
  // two or four of its bytes gives 247, 65535 and 2147483647, which are a wrong size within 1 to
  // 255 and two beyond it. The file without blocks needs both steps: cut to the header, and the
  // announced size at byte 64 set to zero.
  std::vector<Damaged> const files = {
      {"wide.mra1", Patched(good, 20, std::string("\xF7", 1)),
       "damaged hash file: blocks of 247 bytes, the mra1 format has blocks of 8"},
      {"wider.mra1", Patched(good, 20, std::string("\xFF\xFF", 2)),
       "damaged hash file: block size 65535 (blocks hold 1 to 255 bytes)"},
      {"widest.mra1", Patched(good, 20, std::string("\xFF\xFF\xFF\x7F", 4)),
       "damaged hash file: block size 2147483647 (blocks hold 1 to 255 bytes)"},
      {"none.mra1", Patched(good.substr(0, 68), 64, std::string(4, '\0')), "hash file without blocks"},
      {"cut.mra1", good.substr(0, 68 + 600), "truncated: the header announces 1280 bytes"},
  };
  for (Damaged const& file : files) {
    WriteFile(dir_ / file.name, file.bytes);
    std::string const name = file.name;
    std::vector<std::pair<std::string, std::string>> const runs = {
        {"info", "info " + name},
        {"image", "image " + name + " -o p.png"},
        {"compare", "compare " + name + " " + Quote(kSample)},
    };
    // Holds the message of the first command with its prefix removed; the other two must repeat it
    // word for word. The expected reason is just a part of the message, so this comparison is what
    // catches a difference in the rest.
    std::string first;
    for (auto const& [command, args] : runs) {
      Result r = dir_.Mirel(args);
      EXPECT_EQ(r.status, 3) << args << "\n" << Describe(r);
      std::string const prefix = "mirel " + command + ": " + name + ": ";
      // Stops the test when the prefix is wrong, because the next line cuts off that many
      // characters and would throw if the message were shorter.
      ASSERT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
      std::string const message = r.err.substr(prefix.size());
      EXPECT_TRUE(Contains(message, file.reason)) << message;
      if (first.empty()) first = message;
      EXPECT_EQ(message, first) << args;
    }
  }
  EXPECT_FALSE(Exists(dir_ / "p.png"));
}

TEST_F(CliTest, FailedInputsLeaveNoOutputFileAndTheOthersAreStillDone) {
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  WriteFile(dir_ / "bad.wav", "not audio");
  // The bad input comes first, so the sample's file can exist afterwards only if the run went on
  // past the failure. The exit status still reports it.
  Result r = dir_.Mirel("fingerprint --out-dir out bad.wav " + Quote(kSample));
  EXPECT_EQ(r.status, 3) << Describe(r);
  EXPECT_TRUE(Contains(r.err, "bad.wav: not a recognised audio or video file"));
  // ls -A also lists names that begin with a dot, so a hidden temporary file would show up here.
  Result listing = dir_.Shell("ls -A out");
  EXPECT_EQ(listing.out, "sample.mra1\n") << "no partial or temporary file";
  // A failing -o keeps an existing target as it was.
  WriteFile(dir_ / "keep.mra1", "old contents");
  // The target exists before the run and must survive it with its old contents, which rules out
  // emptying it before the input has been decoded.
  EXPECT_EQ(dir_.Mirel("fingerprint -o keep.mra1 bad.wav").status, 3);
  EXPECT_EQ(ReadFile(dir_ / "keep.mra1"), "old contents");
  // grep prints its count even when it finds nothing, and then exits with 1, so the output is
  // checked and not the status.
  EXPECT_EQ(dir_.Shell("ls -A | grep -c tmp").out, "0\n");
}

TEST_F(CliTest, OutputsGoWhereTheTargetLeadsAndNeverOverAnInput) {
  // Comparing whole files byte for byte works because the same recording gives the same hash file
  // on each run; its time stamp is 0, not the time of writing.
  std::string const expected = ReadFile(SampleHashFile());
  // Through a symbolic link into the file it names; a mode of 600 stays.
  WriteFile(dir_ / "real.mra1", "old");
  ASSERT_EQ(symlink("real.mra1", (dir_ / "link.mra1").c_str()), 0);
  ASSERT_EQ(chmod((dir_ / "real.mra1").c_str(), 0600), 0);
  Result linked = dir_.Mirel("fingerprint -o link.mra1 " + Quote(kSample));
  EXPECT_EQ(linked.status, 0) << Describe(linked);
  struct stat info {};
  // lstat looks at the link itself, and the stat further down at the file behind it. Writing a new
  // file under the link's name would replace the link and leave real.mra1 with its old contents;
  // the checks here catch both.
  ASSERT_EQ(lstat((dir_ / "link.mra1").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat((dir_ / "real.mra1").c_str(), &info), 0);
  // The mask drops the bits that give the file's type and leaves the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(ReadFile(dir_ / "real.mra1") == expected);

  // Into a pipe and a device directly; both stay what they are.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  // Opening a named pipe for writing waits for a reader, so cat has to be running in the
  // background before the tool starts. The pause gives cat time to finish got before it is read.
  // The outer brackets let Shell's redirection cover the whole group instead of just its last
  // command.
  Result piped = dir_.Shell("((cat pipe > got &) && " + Quote(kTool) + " fingerprint -o pipe " +
                            Quote(kSample) + " && sleep 0.2)");
  EXPECT_EQ(piped.status, 0) << Describe(piped);
  EXPECT_TRUE(ReadFile(dir_ / "got") == expected);
  ASSERT_EQ(stat((dir_ / "pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // Here the shell supplies the pipe and the tool reaches it by a device name. The pipeline's
  // status is that of cat, so it is the comparison of the contents that shows the tool wrote the
  // complete file.
  Result stdoutPipe = dir_.Shell("(" + Quote(kTool) + " fingerprint -o /dev/stdout " +
                                 Quote(kSample) + " | cat > piped.mra1)");
  EXPECT_EQ(stdoutPipe.status, 0) << Describe(stdoutPipe);
  EXPECT_TRUE(ReadFile(dir_ / "piped.mra1") == expected);
  // Making a device node takes root's rights. The numbers 1 and 3 are those of the null device on
  // Linux, so the picture is discarded while the node must remain a character device.
  if (geteuid() == 0) {
    ASSERT_EQ(std::system(("mknod " + Quote(dir_ / "null") + " c 1 3").c_str()), 0);
    Result device = dir_.Mirel("image -o null " + Quote(kSample));
    EXPECT_EQ(device.status, 0) << Describe(device);
    ASSERT_EQ(stat((dir_ / "null").c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }

  // A name as long as the directory allows.
  std::string const longName =
      std::string(size_t(pathconf(dir_.Path().c_str(), _PC_NAME_MAX)) - 5, 'n') + ".mra1";
  // With the usual limit of 255 the name is 250 letters and the 5 characters of the extension. It
  // leaves no room to append anything, so a temporary name made by lengthening the target's would
  // fail here.
  Result longOne = dir_.Mirel("fingerprint -o " + longName + " " + Quote(kSample));
  EXPECT_EQ(longOne.status, 0) << Describe(longOne);
  EXPECT_TRUE(ReadFile(dir_ / longName) == expected);

  // An output that is an input, under whatever name, is refused.
  std::string const wav = SampleWav("x.wav");
  std::string const before = ReadFile(wav);
  ASSERT_EQ(mkdir((dir_ / "out").c_str(), 0755), 0);
  std::string const hashInput = dir_ / "out/x.mra1";
  // A hard link is a second name for the same file, with nothing in its path to show it. Comparing
  // the names of input and output would not be enough to notice that they are one file.
  ASSERT_EQ(link(wav.c_str(), hashInput.c_str()), 0);  // a WAV file named like a hash file
  for (std::string const& args : std::vector<std::string>{
           "fingerprint -o x.wav x.wav", "fingerprint -o ./x.wav x.wav", "image x.wav -o x.wav",
        "image " + Quote(kSample) + " x.wav -o out/x.mra1", "fingerprint --out-dir out out/x.mra1",
        "fingerprint --out-dir out x.wav"}) {
    // The six runs reach the input by its own name, by ./, as the second of two inputs through the
    // hard link, and through names that --out-dir derives: x.wav becomes out/x.mra1, which is
    // x.wav again.
    Result refused = dir_.Mirel(args);
    EXPECT_EQ(refused.status, 2) << args << "\n" << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "writing it would destroy the input")) << refused.err;
  }
  // The file must be unchanged after six refusals, so the check has to come before anything is
  // written. Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents.
  EXPECT_TRUE(ReadFile(wav) == before);
}

// ------------------------------------------------------------------ parallel

TEST_F(CliTest, ParallelJobsPrintInInputOrder) {
  std::string args;
  for (int i = 0; i < 8; ++i) {
    std::string name = "part" + std::to_string(i) + ".wav";
    // Part 0 lasts 9 s and part 7 lasts 2 s, taken from 3.5 to 5.5 s, so each slice stays within
    // the 10 s sample.
    Write(name, Slice(sample_, 0.5 * i, 9.0 - i));  // longest first: they finish out of order
    args += " " + name;
  }
  Result serial = dir_.Mirel("fingerprint -j 1" + args);
  Result parallel = dir_.Mirel("fingerprint -j 8" + args);
  ASSERT_EQ(serial.status, 0) << Describe(serial);
  // Equal text covers order and content together. The loop below checks the order by itself, so it
  // would also notice if the serial run were the one out of order.
  EXPECT_EQ(parallel.out, serial.out);
  size_t previous = 0;
  for (int i = 0; i < 8; ++i) {
    size_t at = parallel.out.find("FILE=part" + std::to_string(i) + ".wav");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, previous);
    previous = at;
  }
  EXPECT_EQ(parallel.err, "") << "no progress bar when standard error is not a terminal";
  Result record = dir_.Mirel("fingerprint part0.wav");
  // 9 s are 144 blocks. The 48 characters are three whole lines of 15, 15 and 11, and the first 7
  // of the fourth, which fixes the order of the fields without repeating the fingerprint.
  EXPECT_EQ(record.out.substr(0, 48), "FILE=part0.wav\nDURATION=9.000\nBLOCKS=144\nFINGERP");
}

TEST_F(CliTest, WorkGoesOnWhenTheSystemRefusesThreads) {
  if (std::system("command -v prlimit >/dev/null && command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs prlimit and setpriv (util-linux)";
  // A process limit binds only users without privileges: root runs the tool
  // as a user id of this test's own, in a directory any user can read. The
  // limit counts every process of that user on the machine, so a shared id
  // such as nobody's would let other programs change what is refused.
  // LeakSanitizer, in sanitizer builds, needs a thread of its own at exit and
  // is left out.
  bool const root = geteuid() == 0;
  // Gives an id from 200000 to 299999, derived from this process, so that tests running at the
  // same time are unlikely to share one.
  std::string const user = std::to_string(200000 + getpid() % 100000);
  // Builds the front part of a command line: the sanitizer setting, added after what the
  // environment already has, then the change of user when root, then the limit, then the tool. The
  // user changes before prlimit so that the limited program runs as the new one.
  auto limited = [&](int processes) {
    return std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" ") +
           (root ? "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups " : "") +
           "prlimit --nproc=" + std::to_string(processes) + " " + Quote(kTool);
  };
  // mkdtemp makes the directory for its owner alone. The tool may run under another user id here
  // and could not even enter it, and the inputs are made readable below for the same reason.
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  std::string inputs;
  for (int i = 0; i < 3; ++i) {
    std::string const name = "part" + std::to_string(i) + ".wav";
    Write(name, Slice(sample_, i, 4.0));
    chmod((dir_ / name).c_str(), 0644);
    inputs += " " + name;
  }
  Result const expected = dir_.Mirel("fingerprint -j 1" + inputs);
  ASSERT_EQ(expected.status, 0) << Describe(expected);
  // Without root the limit also counts whatever else the user is running, so 2 and 3 would say
  // nothing exact about the tool. A limit of 1 is used up by the tool itself in either case, and
  // no further thread can start.
  std::vector<int> const limits = root ? std::vector<int>{1, 2, 3} : std::vector<int>{1};
  for (int processes : limits) {
    // Four jobs are asked for and fewer threads are granted, yet the run must succeed with the
    // output of the run with one job. The refusal is reported on standard error, where it does not
    // disturb the results.
    Result r = dir_.Shell("(" + limited(processes) + " fingerprint -j 4" + inputs + ")");
    EXPECT_EQ(r.status, 0) << processes << "\n" << Describe(r);
    EXPECT_EQ(r.out, expected.out) << processes;
    // Under a limit above 1 a worker may finish its file and exit before the
    // next one is asked for, so whether any is refused depends on timing.
    if (processes == 1) {
      EXPECT_TRUE(Contains(r.err, "worker threads started (Resource temporarily unavailable)"))
          << r.err;
    }
  }
  Result compare = dir_.Shell("(" + limited(1) + " compare part0.wav part1.wav)");
  EXPECT_EQ(compare.status, 0) << Describe(compare);
  // The slices start 1 s apart on block boundaries, 16 blocks, so the offset is exactly 1.0 and
  // needs no margin. They share 3 s, or 48 blocks, which is more than the minimum of 32.
  EXPECT_EQ(OffsetSeconds(compare.out), 1.0) << compare.out;
}

// ------------------------------------------------------------------ pictures

struct Png {
  bool valid = false;
  unsigned width = 0, height = 0;
};

Png ReadPng(std::string const& path) {
  Png result;
  // Tests the eight signature bytes first. A missing or empty file reads as an empty string, fails
  // the comparison and returns a result that is not valid.
  if (ReadFile(path).compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return result;
  png_image image{};
  // libpng requires a cleared structure with the version filled in before its simplified reading
  // functions are called, and refuses the call otherwise.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return result;
  // The format must be set after the header has been read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it: three bytes a pixel here.
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // Decodes every row, so a file with a good header and damaged or missing picture data is found
  // invalid. The size of a good header is returned even then, which is why callers check valid
  // separately.
  result.valid = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  result.width = image.width;
  result.height = image.height;
  return result;
}

TEST_F(CliTest, ImagesAreValidPngOfTheRightSize) {
  Result one = dir_.Mirel("image " + Quote(kSample) + " -o one.png");
  ASSERT_EQ(one.status, 0) << Describe(one);
  Png png = ReadPng(dir_ / "one.png");
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 160u);  // one column per block
  EXPECT_EQ(png.height, 64u);  // one row per bit

  // Takes a hash file where the run above took audio, so both kinds of input are covered. A scale
  // of 3 turns 160 x 64 into 480 x 192.
  Result scaled = dir_.Mirel("image --scale 3 " + Quote(SampleHashFile()) + " -o scaled.png");
  ASSERT_EQ(scaled.status, 0) << Describe(scaled);
  png = ReadPng(dir_ / "scaled.png");
  EXPECT_TRUE(png.valid);
  EXPECT_EQ(png.width, 480u);
  EXPECT_EQ(png.height, 192u);

  // The difference spans both: the copy starts 21 blocks in and ends before A.
  Result two = dir_.Mirel("image " + Quote(kSample) + " " + Quote(kDegraded) + " -o two.png");
  ASSERT_EQ(two.status, 0) << Describe(two);
  png = ReadPng(dir_ / "two.png");
  EXPECT_TRUE(png.valid);
  // The second copy covers blocks 21 to 160 of the first, so the picture is no wider than one
  // input. Its height is two bands of 64 rows with 4 rows between them.
  EXPECT_EQ(png.width, 160u);
  EXPECT_EQ(png.height, 64u + 4 + 64);
}

// ---------------------------------------------------------------------- help

TEST_F(CliTest, EverySubcommandHasHelp) {
  std::vector<std::string> const commands = {"fingerprint", "compare", "info",
                                             "image",       "version", "about"};
  for (std::string const& command : commands) {
    for (char const* flag : {" --help", " -h"}) {
      Result r = dir_.Mirel(command + flag);
      EXPECT_EQ(r.status, 0) << command;
      // Searching backwards from position 0 can succeed only at the very start, so this tests a
      // prefix: the help must begin with the usage line.
      EXPECT_EQ(r.out.rfind("Usage: mirel " + command, 0), 0u) << r.out;
      EXPECT_TRUE(Contains(r.out, "Exit status")) << command;
    }
  }
  Result top = dir_.Mirel("--help");
  EXPECT_EQ(top.status, 0);
  // Looks for each command at the start of an indented line, so a mention inside a sentence of the
  // overview does not count as listing it.
  for (std::string const& command : commands) EXPECT_TRUE(Contains(top.out, "\n  " + command));
  EXPECT_EQ(dir_.Mirel("help compare").out, dir_.Mirel("compare --help").out);
  Result none = dir_.Mirel("");
  // Running without a command is a usage error and so has status 2, while asking for --help is a
  // success. The text is the same and just goes to the other stream.
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, top.out) << "without a command, the overview goes to standard error";
  EXPECT_EQ(dir_.Mirel("version").out.rfind("mirel ", 0), 0u);
  EXPECT_EQ(dir_.Mirel("--version").out, dir_.Mirel("version").out);
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    char const* args;
    char const* message;
  };
  for (Case const& c : std::vector<Case>{{"version", "mirel version: standard output: write error"},
                                         {"about", "mirel about: standard output: write error"},
                                         {"--help", "mirel: standard output: write error"},
                                         {"info --help", "mirel info: standard output"}}) {
    // Writing to /dev/full fails as on a full disk. The brackets are needed because Shell adds its
    // own redirection at the end: on the same command the later one would win, and the output
    // would go to the capture file after all.
    Result r = dir_.Shell("(" + Quote(kTool) + " " + c.args + " >/dev/full)");
    EXPECT_EQ(r.status, 4) << c.args << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
  Result print = dir_.Shell("(" + Quote(kTool) + " fingerprint " + Quote(kSample) + " >/dev/full)");
  // The fingerprint itself is made without trouble, so the status is the 4 of an output that
  // cannot be written, not the 3 of a bad input.
  EXPECT_EQ(print.status, 4) << Describe(print);
}

TEST_F(CliTest, OptionsTakeEveryUsualForm) {
  // Combined short flags, a value glued to its option, a value after "=".
  Result combined = dir_.Mirel("fingerprint -qo a.mra1 " + Quote(kSample));
  EXPECT_EQ(combined.status, 0) << Describe(combined);
  EXPECT_EQ(Field(dir_.Mirel("info a.mra1").out, "blocks"), "160");
  // The bare -- ends the options, so what follows is an input whatever it looks like. The result
  // must equal the file made by the first form, which shows the options were understood alike.
  Result glued = dir_.Mirel("fingerprint -j1 --output=b.mra1 -- " + Quote(kSample));
  EXPECT_EQ(glued.status, 0) << Describe(glued);
  EXPECT_EQ(ReadFile(dir_ / "b.mra1"), ReadFile(dir_ / "a.mra1"));
  // A value that begins with a dash has to be taken as the number it is and not as an option
  // called -5.
  Result negative = dir_.Mirel("compare --min-score -5 " + Quote(kSample) + " a.mra1");
  EXPECT_EQ(negative.status, 0) << Describe(negative);
  EXPECT_EQ(Field(negative.out, "result"), "match");
}

}  // namespace
