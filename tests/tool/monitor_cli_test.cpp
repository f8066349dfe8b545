// mirel monitor, identify --segments and catalog duplicates, run as a user
// runs them: a stitched file, a live stream on standard input stopped by
// SIGTERM, and a catalog holding a copy and an excerpt.

#include <gtest/gtest.h>

#include <string>

#include "cli_plumbing.h"

namespace {

using namespace cli_test;

std::string const kData = MIREL_SAMPLE_DIR;
std::string const kSample = kData + "/sample.flac";
std::string Piece(std::string const& name) { return kData + "/catalog/" + name + ".flac"; }

class MonitorCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dir_.Shell("sox --version").status != 0) GTEST_SKIP() << "sox is not installed";
    Result add = dir_.Mirel("catalog add -q music.mcat " + Quote(kSample) + " " +
                            Quote(Piece("organ")) + " " + Quote(Piece("drums")));
    ASSERT_EQ(add.status, 0) << Describe(add);
    // 6 s of noise, 8 s of the organ from 2 s, the sample, 6 s of noise: the
    // organ from 6 to 14 s, the sample from 14 to 24 s.
    Result mix = dir_.Shell(
        "sox -n -r 8000 -c 1 -b 16 noise.wav synth 6 pinknoise vol 0.2 && "
        "sox -V1 " + Quote(Piece("organ")) + " -r 8000 -c 1 -b 16 organ.wav trim 2 8 && "
        "sox -V1 " + Quote(kSample) + " -r 8000 -c 1 -b 16 sample.wav && "
        "sox noise.wav organ.wav sample.wav noise.wav mix.wav");
    ASSERT_EQ(mix.status, 0) << Describe(mix);
  }
  WorkDir dir_;
};

// Reads JSON lines of events; prints the kinds in order and, per segment
// ended, whether its track, start, end and offset (within 1.5 s) and score
// are as expected ("TRACK START END OFFSET" per argument).
char const kCheckEvents[] =
    "import json, sys\n"
    "events = [json.loads(line) for line in sys.stdin]\n"
    "ends = [e for e in events if e['event'] == 'end']\n"
    "print([e['event'] for e in events])\n"
    "for e, want in zip(ends, sys.argv[1:]):\n"
    "    track, start, end, offset = want.split(':')\n"
    "    near = lambda a, b: abs(a - float(b)) <= 1.5\n"
    "    print(e['track'] == track, near(e['start'], start), near(e['end'], end),\n"
    "          near(e['offset'], offset), e['score'] > 50)\n";

std::string CheckEvents(std::string const& wanted) {
  return Quote(MIREL_PYTHON3) + " -c " + Quote(kCheckEvents) + " " + wanted;
}

// The events of mix.wav: the organ and then the sample, each started and
// ended near its place.
void ExpectTheMixEvents(WorkDir& dir, std::string const& events) {
  WriteFile(dir / "events.jsonl", events);
  Result check = dir.Shell(CheckEvents("organ:6:14:2 sample:14:24:0") + " <events.jsonl");
  EXPECT_EQ(check.out,
            "['start', 'end', 'start', 'end']\n"
            "True True True True True\n"
            "True True True True True\n")
      << Describe(check) << events;
}

TEST_F(MonitorCli, PrintsEachSegmentWhenConfirmedAndWhenItEndsAsJsonLines) {
  Result r = dir_.Mirel("monitor --json music.mcat mix.wav");
  ASSERT_EQ(r.status, 0) << Describe(r);
  ExpectTheMixEvents(dir_, r.out);

  Result raw = dir_.Shell("sox mix.wav -t raw - | " + Quote(kTool) +
                          " monitor --raw --rate 8000 music.mcat -");
  ASSERT_EQ(raw.status, 0) << Describe(raw);
  EXPECT_TRUE(Contains(raw.out, "start 6.")) << raw.out;
  EXPECT_TRUE(Contains(raw.out, " organ at 2.")) << raw.out;
  EXPECT_TRUE(Contains(raw.out, "end   14.")) << raw.out;

  Result segments = dir_.Mirel("identify --segments --json music.mcat mix.wav noise.wav");
  EXPECT_EQ(segments.status, 1) << Describe(segments);  // the noise has no segment
  EXPECT_EQ(Python(dir_, segments.out,
                   "print([[s['track'] for s in q['segments']] for q in d])"),
            "[['organ', 'sample'], []]\n")
      << segments.out;
}

// A FIFO's bytes can be read once: none of them go to telling a hash file
// from audio, so a FIFO named as the input is monitored from its first byte.
TEST_F(MonitorCli, AFifoNamedAsTheInputIsMonitoredAsAudio) {
  Result r = dir_.Shell("mkfifo live && { cat mix.wav >live & } && " + Quote(kTool) +
                        " monitor --json music.mcat live");
  ASSERT_EQ(r.status, 0) << Describe(r);
  ExpectTheMixEvents(dir_, r.out);
}

// Opening a FIFO waits for its writer, and no signal interrupts that wait:
// a stop request before anything was read ends the monitor at once, exit 0.
TEST_F(MonitorCli, SigtermWhileAFifoHasNoWriterYetEndsTheMonitor) {
  Result r = dir_.Shell(
      "{\n"
      "mkfifo silent\n" +
      Quote(kTool) + " monitor --json music.mcat silent >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "sleep 0.5\n"
      "kill -TERM $pid\n"
      "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
      "if kill -0 $pid 2>/dev/null; then echo running; exec 3>silent; exec 3>&-; fi\n"
      "wait $pid\n"
      "echo \"status $?\"\n"
      "}");
  EXPECT_EQ(r.out, "status 0\n") << Describe(r);
}

TEST_F(MonitorCli, SigtermEndsTheOpenSegmentOfAStalledLiveStream) {
  ASSERT_EQ(dir_.Shell("sox organ.wav -t raw organ.raw && mkfifo live").status, 0);
  // The stream sends 8 s of the organ and then nothing while it stays open.
  Result r = dir_.Shell(
      "{\n" +
      Quote(kTool) + " monitor --json --raw --rate 8000 music.mcat - <live >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "exec 3>live\n"
      "cat organ.raw >&3\n"
      "for i in $(seq 300); do grep -q '\"event\":\"start\"' events.jsonl && break; sleep 0.1; done\n"
      "started=$(grep -c '\"event\":\"start\"' events.jsonl)\n"
      "kill -TERM $pid\n"
      "wait $pid\n"
      "echo \"status $? started $started\"\n"
      "exec 3>&-\n"
      "cat events.jsonl\n"
      "}");
  EXPECT_TRUE(Contains(r.out, "status 0 started 1\n")) << Describe(r);
  // The segment ends where the monitor had got to when the signal came: at
  // most the 8 s sent, at least as far as its start event said.
  WriteFile(dir_ / "after.txt", r.out.substr(r.out.find('\n') + 1));
  Result check = dir_.Shell(
      Quote(MIREL_PYTHON3) + " -c " +
      Quote("import json, sys\n"
            "e = [json.loads(line) for line in sys.stdin]\n"
            "print([x['event'] for x in e], e[-1]['track'], abs(e[-1]['start']) < 1.5,"
            " e[0]['end'] <= e[-1]['end'] <= 8.1, abs(e[-1]['offset'] - 2) < 1.5)\n") +
      " <after.txt");
  EXPECT_EQ(check.out, "['start', 'end'] organ True True True\n") << r.out;
}

// A reader that goes away (`mirel monitor ... | head -1`) is an output that
// cannot be written: exit 4 with a message, not death by SIGPIPE. The pipe's
// reading end is closed before the monitor starts, so its first event fails.
TEST_F(MonitorCli, ClosedOutputPipeIsAnOutputFailure) {
  ASSERT_EQ(dir_.Mirel("fingerprint -q -o mix.mra1 mix.wav").status, 0);
  char const kClosedPipe[] =
      "import os, subprocess, sys\n"
      "read, write = os.pipe()\n"
      "os.close(read)\n"
      "done = subprocess.run(sys.argv[1:], stdout=write)\n"
      "print(done.returncode)\n";
  for (char const* args : {"monitor music.mcat mix.wav", "monitor --json music.mcat mix.wav",
                           "monitor music.mcat mix.mra1"}) {
    Result r = dir_.Shell(Quote(MIREL_PYTHON3) + " -c " + Quote(kClosedPipe) + " " + Quote(kTool) +
                          " " + args);
    EXPECT_EQ(r.out, "4\n") << args << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.err, "mirel monitor: standard output: write error")) << args << "\n" << r.err;
  }
}

TEST_F(MonitorCli, DuplicatesAreListedWithTheirSpans) {
  Result none = dir_.Mirel("catalog duplicates music.mcat");
  EXPECT_EQ(none.status, 1) << Describe(none);
  EXPECT_EQ(none.out, "");
  ASSERT_EQ(dir_.Shell("sox -V1 " + Quote(Piece("drums")) + " part.wav trim 3 10").status, 0);
  Result add = dir_.Mirel("catalog add -q music.mcat part.wav");
  ASSERT_EQ(add.status, 0) << Describe(add);
  add = dir_.Mirel("catalog add -q --name copy music.mcat " + Quote(kSample));
  ASSERT_EQ(add.status, 0) << Describe(add);
  Result r = dir_.Mirel("catalog duplicates music.mcat");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "sample 0.000-10.000 = copy 0.000-10.000 (10.000 s, score 99, same)\n"))
      << r.out;
  Result json = dir_.Mirel("catalog duplicates --json --min-duration 8 music.mcat");
  EXPECT_EQ(Python(dir_, json.out,
                   "for p in d: print(p['first']['track'], p['second']['track'], p['kind'],"
                   " abs(p['first']['start'] - (3 if p['second']['track'] == 'part' else 0)) < 1.5,"
                   " p['duration'] > 8)"),
            "sample copy same True True\ndrums part contained True True\n")
      << json.out;
}

// A track that repeats another one's audio gives one verdict for the pair,
// however many stretches they share, and dedupe removes what another track
// holds whole, asking first unless --yes.
TEST_F(MonitorCli, DedupeGivesOneVerdictAPairAndRemovesWhatIsHeldWhole) {
  ASSERT_EQ(dir_.Shell("sox -V1 " + Quote(Piece("organ")) + " " + Quote(Piece("organ")) + " twice.wav").status, 0);
  ASSERT_EQ(dir_.Mirel("catalog add -q music.mcat twice.wav").status, 0);
  ASSERT_EQ(dir_.Mirel("catalog add -q --name copy music.mcat " + Quote(kSample)).status, 0);
  Result json = dir_.Mirel("catalog duplicates --json music.mcat");
  EXPECT_EQ(Python(dir_, json.out,
                   "for p in d: print(p['first']['track'], p['second']['track'], p['kind'], p['stretches'],"
                   " p['keep'])"),
            "sample copy same 1 sample\norgan twice contained 2 twice\n")
      << json.out;

  Result unasked = dir_.Mirel("catalog dedupe --remove music.mcat");
  EXPECT_EQ(unasked.status, 2) << Describe(unasked);
  EXPECT_TRUE(Contains(unasked.err, "add --yes")) << unasked.err;
  Result r = dir_.Mirel("catalog dedupe --remove --yes music.mcat");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "same: sample 0.000-10.000 = copy 0.000-10.000 (10.000 s, score 99): keep sample\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "contained: organ 0.000-15.000 = twice ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "copy: removed\norgan: removed\n")) << r.out;
  EXPECT_EQ(dir_.Mirel("catalog dedupe music.mcat").status, 1);
}

}  // namespace
