// mirel monitor watching many streams as a broadcast monitor does: MP3 and
// Ogg streams from a real Icecast server on 127.0.0.1 (started and stopped
// here, fed by ffmpeg faster than real time so each test takes seconds), a
// source killed and restored mid-track, a FIFO that stalls, damaged data,
// SIGTERM and kill -9 with the airplay log, and a track added to the
// catalog while the monitor runs.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli_plumbing.h"

namespace {

using namespace cli_test;

std::string const kData = MIREL_SAMPLE_DIR;
std::string Piece(std::string const& name) { return kData + "/catalog/" + name + ".flac"; }

// Prints the events of a JSON lines file as "STREAM KIND [TRACK START END
// OFFSET]" lines, times rounded to whole seconds, outages before a stream's
// first segment left out (the stream was not there yet).
char const kSummary[] =
    "import json, sys\n"
    "seen = set()\n"
    "for line in open(sys.argv[1]):\n"
    "    e = json.loads(line)\n"
    "    s = e['stream']\n"
    "    if e['event'] in ('start', 'end'):\n"
    "        seen.add(s)\n"
    "        print(s, e['event'], e['track'], round(e['start']), round(e['end']), round(e['offset']))\n"
    "    elif e['event'] == 'outage' and s in seen:\n"
    "        print(s, 'outage', 'open' if e['end'] is None else 'closed')\n"
    "    elif e['event'] not in ('outage',):\n"
    "        print(s, e['event'])\n";

// For each "STREAM:TRACK:START:END:OFFSET" argument, whether the file has
// an end event of that track on that stream within 1.5 s of each time.
char const kEnded[] =
    "import json, sys\n"
    "ends = [json.loads(l) for l in open(sys.argv[1])]\n"
    "ends = [e for e in ends if e['event'] == 'end']\n"
    "for want in sys.argv[2:]:\n"
    "    s, t, a, b, o = want.split(':')\n"
    "    near = lambda x, y: abs(x - float(y)) <= 1.5\n"
    "    print(want, any(e['stream'] == s and e['track'] == t and near(e['start'], a) and\n"
    "                    near(e['end'], b) and near(e['offset'], o) for e in ends))\n";

// Waits (at most 60 s) until FILE has COUNT lines matching PATTERN.
std::string WaitFor(std::string const& file, std::string const& pattern, int count) {
  return "for i in $(seq 600); do [ \"$(grep -c " + Quote(pattern) + " " + file +
         " 2>/dev/null)\" -ge " + std::to_string(count) + " ] && break; sleep 0.1; done\n";
}

int FreePort() {
  int const s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(s);
    return 0;
  }
  close(s);
  return ntohs(address.sin_port);
}

bool Listening(int port) {
  int const s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(std::uint16_t(port));
  bool const up = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return up;
}

class BroadcastCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dir_.Shell("sox --version").status != 0) GTEST_SKIP() << "sox is not installed";
    Result add = dir_.Mirel("catalog add -q music.mcat " + Quote(kData + "/sample.flac") + " " +
                            Quote(Piece("organ")));
    ASSERT_EQ(add.status, 0) << Describe(add);
    // 1 s of music outside the catalog, the organ from 2 s for 6 s (1 to 7
    // s), the sample's first 7 s (7 to 14 s), 1 s outside again; as raw PCM
    // for FIFOs, and as MP3 and Ogg for Icecast.
    Result mix = dir_.Shell(
        "sox -V1 " + Quote(Piece("not-in-catalog")) + " -r 8000 -c 1 -b 16 other.wav trim 0 1 && "
        "sox -V1 " + Quote(Piece("organ")) + " -r 8000 -c 1 -b 16 organ.wav trim 2 6 && "
        "sox -V1 " + Quote(kData + "/sample.flac") + " -r 8000 -c 1 -b 16 sample.wav trim 0 7 && "
        "sox other.wav organ.wav sample.wav other.wav mix.wav && sox mix.wav -t raw mix.raw && "
        "sox -V1 " + Quote(Piece("organ")) + " -r 8000 -c 1 -b 16 -t raw organ.raw && "
        "sox -V1 " + Quote(Piece("drums")) + " -r 8000 -c 1 -b 16 -t raw drums.raw && "
        "ffmpeg -v error -i mix.wav -ar 22050 -c:a libmp3lame -b:a 64k mix.mp3 && "
        "ffmpeg -v error -i mix.wav -ar 22050 -c:a libvorbis -q:a 2 mix.ogg");
    ASSERT_EQ(mix.status, 0) << Describe(mix);
  }

  void TearDown() override {
    if (!icecastPid_.empty()) dir_.Shell("kill " + icecastPid_ + "; sleep 0.2");
  }

  // Starts Icecast on a free port of 127.0.0.1 with a configuration of its
  // own in the test's directory, as nobody when the test runs as root
  // (Icecast refuses to run as root). False, with the reason, when it
  // cannot.
  bool StartIcecast(std::string& why) {
    if (dir_.Shell("command -v icecast2").status != 0) {
      why = "icecast2 is not installed (scripts/setup.sh installs it)";
      return false;
    }
    port_ = FreePort();
    std::string const d = dir_.Path();
    WriteFile(dir_ / "icecast.xml",
              "<icecast><limits><clients>20</clients><sources>8</sources>"
              "<queue-size>1048576</queue-size><burst-size>65536</burst-size>"
              "<source-timeout>2</source-timeout></limits>"
              "<authentication><source-password>hackme</source-password>"
              "<admin-user>admin</admin-user><admin-password>hackme</admin-password>"
              "</authentication><hostname>127.0.0.1</hostname>"
              "<listen-socket><port>" + std::to_string(port_) +
              "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
              "<fileserve>0</fileserve><paths><logdir>" + d + "</logdir><webroot>" + d +
              "</webroot><adminroot>" + d + "</adminroot></paths>"
              "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
              "<loglevel>2</loglevel></logging><security><chroot>0</chroot></security></icecast>");
    std::string const user =
        geteuid() == 0 ? "chmod 777 . && setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    Result started = dir_.Shell(user + "icecast2 -c icecast.xml >icecast.out 2>&1 & echo $!");
    icecastPid_ = started.out.substr(0, started.out.find('\n'));
    for (int i = 0; i < 100 && !Listening(port_); ++i) usleep(50000);
    if (!Listening(port_)) {
      why = "icecast2 did not start: " + ReadFile(dir_ / "icecast.out") + ReadFile(dir_ / "error.log");
      return false;
    }
    return true;
  }

  std::string Mount(std::string const& scheme, std::string const& name) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

  // An ffmpeg source sending FILE (from FROM s for LENGTH s; all of it when
  // LENGTH is empty) to the mount at four times real time.
  std::string Feed(std::string const& file, std::string const& mount, std::string const& type,
                   std::string const& from = "0", std::string const& length = "") const {
    std::string const format = type == "audio/mpeg" ? "mp3" : "ogg";
    return "ffmpeg -v error -readrate 4 -ss " + from + (length.empty() ? "" : " -t " + length) +
           " -i " + file + " -c copy -content_type " + type + " -f " + format +
           " icecast://source:hackme@127.0.0.1:" + std::to_string(port_) + "/" + mount;
  }

  // "WANT True" per wanted segment when each is there.
  std::string Ended(std::string const& file, std::vector<std::string> const& wanted) const {
    std::string args;
    for (std::string const& want : wanted) args += " " + want;
    return dir_.Shell(Quote(MIREL_PYTHON3) + " -c " + Quote(kEnded) + " " + file + args).out;
  }
  static std::string AllThere(std::vector<std::string> const& wanted) {
    std::string text;
    for (std::string const& want : wanted) text += want + " True\n";
    return text;
  }

  std::string Summary(std::string const& file) const {
    return dir_.Shell(Quote(MIREL_PYTHON3) + " -c " + Quote(kSummary) + " " + file).out;
  }

  WorkDir dir_;
  int port_ = 0;
  std::string icecastPid_;
};

TEST_F(BroadcastCli, FindsTheTracksOfMp3AndOggStreamsFromIcecastAndLogsEachPlay) {
  std::string why;
  if (!StartIcecast(why)) GTEST_SKIP() << why;
  Result r = dir_.Shell(
      "{\n" + Quote(kTool) + " monitor --json --reconnect --retry 0.2 --stall 3 --log plays.db music.mcat " +
      "mp3=" + Mount("http", "a.mp3") + " ogg=" + Mount("icecast", "b.ogg") +
      " >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "sleep 0.5\n" +
      Feed("mix.mp3", "a.mp3", "audio/mpeg") + " &\nfeeder=$!\n" +
      Feed("mix.ogg", "b.ogg", "application/ogg") + "\nwait $feeder\n" + WaitFor("events.jsonl", "\"event\":\"end\"", 4) +
      "kill -TERM $pid\n"
      "wait $pid\n"
      "echo \"status $?\"\n"
      "}");
  EXPECT_EQ(r.out, "status 0\n") << Describe(r) << ReadFile(dir_ / "err.txt");
  std::vector<std::string> const wanted = {"mp3:organ:1:7:2", "mp3:sample:7:14:0",
                                           "ogg:organ:1:7:2", "ogg:sample:7:14:0"};
  EXPECT_EQ(Ended("events.jsonl", wanted), AllThere(wanted)) << Summary("events.jsonl");
  Result plays = dir_.Mirel("plays --csv --summary plays.db");
  EXPECT_TRUE(Contains(plays.out, "track,sample,2,")) << plays.out;
  EXPECT_TRUE(Contains(plays.out, "track,organ,2,")) << plays.out;
  EXPECT_TRUE(Contains(plays.out, "stream,mp3,2,")) << plays.out;
  EXPECT_TRUE(Contains(plays.out, "stream,ogg,2,")) << plays.out;
}

// The source goes away 4 s into the organ and comes back with the rest: the
// segment ends where the audio stopped, the outage is reported with its
// start and end, and the organ is found again where the stream resumed.
TEST_F(BroadcastCli, AStreamKilledAndRestoredMidTrackIsAnOutageBetweenTwoSegments) {
  std::string why;
  if (!StartIcecast(why)) GTEST_SKIP() << why;
  ASSERT_EQ(dir_.Shell("sox -V1 " + Quote(Piece("organ")) + " -r 22050 long.wav trim 0 13 && "
                       "ffmpeg -v error -i long.wav -c:a libmp3lame -b:a 64k long.mp3")
                .status,
            0);
  Result r = dir_.Shell(
      "{\n" + Quote(kTool) + " monitor --json --reconnect --retry 0.2 --stall 3 music.mcat " +
      "radio=" + Mount("http", "live.mp3") + " >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "sleep 0.5\n" +
      Feed("long.mp3", "live.mp3", "audio/mpeg", "0", "6") + " &\n"
      "feeder=$!\n" +
      "wait $feeder\n" + WaitFor("events.jsonl", "\"event\":\"end\"", 1) + Feed("long.mp3", "live.mp3", "audio/mpeg", "6") +
      "\n" + WaitFor("events.jsonl", "\"event\":\"end\"", 2) +
      "kill -TERM $pid\n"
      "wait $pid\n"
      "echo \"status $?\"\n"
      "}");
  EXPECT_EQ(r.out, "status 0\n") << Describe(r) << ReadFile(dir_ / "err.txt");
  std::string const events = Summary("events.jsonl");
  std::vector<std::string> lines;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 6u) << events;
  EXPECT_EQ(lines[0].substr(0, 18), "radio start organ ") << events;
  EXPECT_EQ(lines[1].substr(0, 16), "radio end organ ") << events;
  EXPECT_EQ(lines[2], "radio outage open") << events;
  EXPECT_EQ(lines[3], "radio outage closed") << events;
  EXPECT_EQ(lines[4].substr(0, 18), "radio start organ ") << events;
  // The first segment ends at 6 s, where the source stopped; the second
  // plays the organ from about 6 s on, after the outage on the time line.
  char const kCheck[] =
      "import json, sys\n"
      "e = [json.loads(l) for l in open(sys.argv[1])]\n"
      "ends = [x for x in e if x['event'] == 'end']\n"
      "outage = [x for x in e if x['event'] == 'outage' and x['end']][-1]\n"
      "print(abs(ends[0]['end'] - 6) <= 1.5, abs(ends[1]['offset'] - 6) <= 1.5,\n"
      "      ends[0]['end'] < ends[1]['start'], outage['start'] < outage['end'])\n";
  EXPECT_EQ(dir_.Shell(Quote(MIREL_PYTHON3) + " -c " + Quote(kCheck) + " events.jsonl").out,
            "True True True True\n")
      << ReadFile(dir_ / "events.jsonl");
}

// A FIFO whose writer stops sending for 2 s (and stays open): the organ's
// segment ends where the data stopped, the stall is an outage, and the
// sample sent after it is found; the writer closing ends the stream.
TEST_F(BroadcastCli, AStalledFifoIsAnOutageAndTheStreamGoesOnAfterIt) {
  Result r = dir_.Shell(
      "{\nmkfifo live\n" + Quote(kTool) +
      " monitor --json --raw --rate 8000 --stall 1 music.mcat radio=live >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "exec 3>live\n"
      "head -c 128000 organ.raw >&3\n" +  // 8 s
      WaitFor("events.jsonl", "\"end\":null", 1) + "sox sample.wav -t raw - >&3\nexec 3>&-\n"
      "wait $pid\n"
      "echo \"status $?\"\n"
      "}");
  EXPECT_EQ(r.out, "status 0\n") << Describe(r) << ReadFile(dir_ / "err.txt");
  std::string const events = Summary("events.jsonl");
  std::vector<std::string> lines;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u) << events;
  EXPECT_EQ(Ended("events.jsonl", {"radio:organ:0:8:0"}), AllThere({"radio:organ:0:8:0"})) << events;
  EXPECT_EQ(lines[2], "radio outage open") << events;
  EXPECT_EQ(lines[3], "radio outage closed") << events;
  EXPECT_EQ(lines[4].substr(0, 19), "radio start sample ") << events;
  EXPECT_EQ(lines[5].substr(0, 17), "radio end sample ") << events;
}

// Random bytes in the middle of an MP3 stream are skipped and reported; the
// tracks on either side are found, and a stream that cannot be read at all
// is closed without stopping the others.
TEST_F(BroadcastCli, DamagedDataIsSkippedAndAStreamThatCannotBeReadStopsNoOther) {
  ASSERT_EQ(dir_.Shell(Quote(MIREL_PYTHON3) + " -c " +
                       Quote("import random\n"
                             "d = open('mix.mp3', 'rb').read()\n"
                             "cut = len(d) * 3 // 10\n"
                             "random.seed(7)\n"
                             "junk = bytes(random.randrange(256) for _ in range(4000))\n"
                             "open('bad.mp3', 'wb').write(d[:cut] + junk + d[cut:])\n"))
                .status,
            0);
  Result r = dir_.Mirel("monitor --json --jobs 2 music.mcat damaged=bad.mp3 missing=nothing.mp3 "
                        "clean=mix.ogg");
  WriteFile(dir_ / "events.jsonl", r.out);
  EXPECT_EQ(r.status, 3) << Describe(r);
  std::string const events = Summary("events.jsonl");
  EXPECT_TRUE(Contains(events, "damaged skipped\n")) << events;
  EXPECT_TRUE(Contains(events, "missing closed\n")) << events;
  std::vector<std::string> const wanted = {"damaged:organ:1:7:2", "damaged:sample:7:14:0",
                                           "clean:organ:1:7:2", "clean:sample:7:14:0"};
  EXPECT_EQ(Ended("events.jsonl", wanted), AllThere(wanted)) << events;
}

// SIGTERM with a segment open on every stream: each is ended, printed and
// logged, and the monitor exits 0 while its inputs still wait for data.
TEST_F(BroadcastCli, SigtermEndsAndLogsEveryOpenSegment) {
  Result r = dir_.Shell(
      "{\nmkfifo one two\n" + Quote(kTool) +
      " monitor --json --raw --rate 8000 --log plays.db music.mcat one two >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "exec 3>one 4>two\n"
      "head -c 96000 organ.raw >&3\nhead -c 96000 organ.raw >&4\n" +
      WaitFor("events.jsonl", "\"event\":\"start\"", 2) +
      "kill -TERM $pid\n"
      "wait $pid\n"
      "echo \"status $?\"\n"
      "exec 3>&- 4>&-\n"
      "}");
  EXPECT_EQ(r.out, "status 0\n") << Describe(r) << ReadFile(dir_ / "err.txt");
  std::vector<std::string> const wanted = {"one:organ:0:6:0", "two:organ:0:6:0"};
  EXPECT_EQ(Ended("events.jsonl", wanted), AllThere(wanted)) << Summary("events.jsonl");
  Result plays = dir_.Mirel("plays --json plays.db");
  EXPECT_EQ(Python(dir_, plays.out,
                   "print(sorted((p['stream'], p['track']) for p in d['plays']), d['streams'][0]['plays'])"),
            "[('one', 'organ'), ('two', 'organ')] 1\n")
      << plays.out;
}

// kill -9 of the monitor: every play that ended before it is in the log,
// once; the log opens and takes more plays afterwards.
TEST_F(BroadcastCli, KillNineLeavesEveryFinishedPlayInTheLogOnce) {
  Result r = dir_.Shell(
      "{\nmkfifo live\n" + Quote(kTool) +
      " monitor --json --raw --rate 8000 --log plays.db music.mcat radio=live >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "exec 3>live\n"
      "cat mix.raw drums.raw >&3\n" +
      WaitFor("events.jsonl", "\"event\":\"end\"", 2) +
      "kill -KILL $pid\n"
      "wait $pid\n"
      "exec 3>&-\n"
      "}");
  std::string const events = Summary("events.jsonl");
  EXPECT_TRUE(Contains(events, "radio end sample")) << events << Describe(r);
  Result plays = dir_.Mirel("plays --csv plays.db");
  ASSERT_EQ(plays.status, 0) << Describe(plays);
  EXPECT_EQ(std::count(plays.out.begin(), plays.out.end(), '\n'), 3) << plays.out;
  EXPECT_TRUE(Contains(plays.out, "radio,organ,live,")) << plays.out;
  EXPECT_TRUE(Contains(plays.out, "radio,sample,live,")) << plays.out;
  Result again = dir_.Mirel("monitor --log plays.db music.mcat radio=mix.wav");
  EXPECT_EQ(again.status, 0) << Describe(again);
  Result totals = dir_.Mirel("plays --csv --summary plays.db");
  EXPECT_TRUE(Contains(totals.out, "stream,radio,4,")) << totals.out;
}

// A track added to the catalog file by another process while the monitor
// runs is found from its next play.
TEST_F(BroadcastCli, ATrackAddedToTheCatalogMeanwhileIsFoundFromItsNextPlay) {
  Result r = dir_.Shell(
      "{\nmkfifo live\n" + Quote(kTool) +
      " monitor --json --raw --rate 8000 music.mcat radio=live >events.jsonl 2>err.txt &\n"
      "pid=$!\n"
      "exec 3>live\n"
      "cat drums.raw >&3\n"
      "sleep 0.5\n" +
      Quote(kTool) + " catalog add -q music.mcat " + Quote(Piece("drums")) + "\n" +
      WaitFor("err.txt", "catalog changed", 1) + "cat drums.raw >&3\n" +
      WaitFor("events.jsonl", "\"event\":\"start\"", 1) +
      "kill -TERM $pid\n"
      "wait $pid\n"
      "echo \"status $?\"\n"
      "exec 3>&-\n"
      "}");
  EXPECT_EQ(r.out, "status 0\n") << Describe(r) << ReadFile(dir_ / "err.txt");
  // Only the second play, from 15 s on.
  char const kCheck[] =
      "import json, sys\n"
      "e = [json.loads(l) for l in open(sys.argv[1])]\n"
      "print([(x['event'], x['track'], abs(x['start'] - 15) <= 1.5) for x in e])\n";
  EXPECT_EQ(dir_.Shell(Quote(MIREL_PYTHON3) + " -c " + Quote(kCheck) + " events.jsonl").out,
            "[('start', 'drums', True), ('end', 'drums', True)]\n")
      << ReadFile(dir_ / "events.jsonl");
}

}  // namespace

namespace {

using namespace cli_test;

// The plays of two files, listed whole, by window, stream and track, in
// each format; and the command lines both commands refuse.
TEST_F(BroadcastCli, PlaysAreListedByWindowStreamAndTrackAndBadCommandLinesAreRefused) {
  Result monitor = dir_.Mirel("monitor --log plays.db music.mcat wav=mix.wav ogg=mix.ogg");
  ASSERT_EQ(monitor.status, 0) << Describe(monitor);
  struct Case {
    std::string args;
    std::string wanted;  // what python prints of the JSON
  };
  std::string const later = std::to_string(time(nullptr) + 86400);
  std::vector<Case> const cases = {
      {"", "4 [('organ', 2), ('sample', 2)] [('ogg', 2), ('wav', 2)]"},
      {"--from 2020-01-01 --to 2100-01-01T00:00:00Z", "4 [('organ', 2), ('sample', 2)] [('ogg', 2), ('wav', 2)]"},
      {"--to '2020-01-01 12:00'", "0 [] []"},
      {"--from " + later, "0 [] []"},
      {"--stream ogg", "2 [('organ', 1), ('sample', 1)] [('ogg', 2)]"},
      {"--track organ", "2 [('organ', 2)] [('ogg', 1), ('wav', 1)]"},
      {"--stream wav --track sample", "1 [('sample', 1)] [('wav', 1)]"},
  };
  for (Case const& c : cases) {
    Result r = dir_.Mirel("plays --json " + c.args + " plays.db");
    ASSERT_EQ(r.status, 0) << c.args << "\n" << Describe(r);
    EXPECT_EQ(Python(dir_, r.out,
                     "print(len(d['plays']), sorted((t['track'], t['plays']) for t in d['tracks']),"
                     " sorted((s['stream'], s['plays']) for s in d['streams']))"),
              c.wanted + "\n")
        << c.args;
  }
  Result csv = dir_.Mirel("plays --csv --track organ --stream wav plays.db");
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "stream,track,source,start,end,duration,offset,speed,score");
  EXPECT_TRUE(Contains(csv.out, "\nwav,organ,mix.wav,")) << csv.out;
  Result text = dir_.Mirel("plays plays.db");
  EXPECT_TRUE(Contains(text.out, "  wav  organ (score ")) << text.out;
  EXPECT_TRUE(Contains(text.out, "\ntracks:\n")) << text.out;

  WriteFile(dir_ / "noinput.txt", "# a comment\n\nradio\n");
  WriteFile(dir_ / "twice.txt", "radio mix.wav\nradio mix.ogg\n");
  for (std::string const args :
       {"plays --from yesterday plays.db", "plays --from 2027-01-02 --to 2027-01-01 plays.db",
        "plays --json --csv plays.db", "monitor --streams noinput.txt music.mcat",
        "monitor --streams twice.txt music.mcat", "monitor music.mcat a=- b=-",
        "monitor --reconnect music.mcat"}) {
    Result r = dir_.Mirel(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << Describe(r);
  }
  Result missing = dir_.Mirel("plays nothing.db");
  EXPECT_EQ(missing.status, 3) << Describe(missing);
  Result catalog = dir_.Mirel("plays music.mcat");
  EXPECT_EQ(catalog.status, 3) << Describe(catalog);
  EXPECT_TRUE(Contains(catalog.err, "not a plays log")) << catalog.err;
}

}  // namespace
