// mirel catalog add|remove|list|stats and mirel identify, run as a user runs
// them, on the bundled pieces (data/sample.flac, data/catalog/*.flac).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_plumbing.h"

namespace {

using namespace cli_test;

std::string const kData = MIREL_SAMPLE_DIR;
std::string const kSample = kData + "/sample.flac";
std::string const kDegraded = kData + "/sample-degraded.wav";
std::string const kOutsider = kData + "/catalog/not-in-catalog.flac";
std::string Piece(std::string const& name) { return kData + "/catalog/" + name + ".flac"; }

class CatalogCli : public ::testing::Test {
 protected:
  // A catalog of the sample, two pieces as audio and one from a hash file.
  void MakeCatalog() {
    Result hash = dir_.Mirel("fingerprint -o news.mra1 " + Quote(Piece("news")));
    ASSERT_EQ(hash.status, 0) << Describe(hash);
    Result add = dir_.Mirel("catalog add -q -j 2 music.mcat " + Quote(kSample) + " " +
                            Quote(Piece("arpeggio")) + " " + Quote(Piece("drums")) + " news.mra1");
    ASSERT_EQ(add.status, 0) << Describe(add);
  }
  WorkDir dir_;
};

TEST_F(CatalogCli, IdentifiesClipsAndSaysWhatIsNotThere) {
  MakeCatalog();
  Result r = dir_.Mirel("identify music.mcat " + Quote(kDegraded) + " news.mra1 " + Quote(kOutsider));
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(Contains(r.out, kDegraded + ": sample at 1.29")) << r.out;
  EXPECT_TRUE(Contains(r.out, "news.mra1: news at 0.000 s (score 99, from news.mra1)\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, kOutsider + ": no match\n")) << r.out;

  Result matched = dir_.Mirel("identify music.mcat " + Quote(kDegraded));
  EXPECT_EQ(matched.status, 0) << Describe(matched);

  Result json = dir_.Mirel("identify --json --top 2 music.mcat " + Quote(kDegraded) + " " +
                           Quote(kOutsider));
  EXPECT_EQ(json.status, 1) << Describe(json);
  EXPECT_EQ(Python(dir_, json.out,
                   "m = d[0]['matches'][0]\n"
                   "print(len(d), d[0]['query'].endswith('sample-degraded.wav'), m['track'],"
                   " abs(m['offset'] - 1.3) < 0.1, m['offset_blocks'] in (20, 21), m['score'] > 50,"
                   " 0 <= m['bit_error_rate'] < 0.25, m['duration'] > 8, m['evidence'] >= 1,"
                   " d[1]['matches'])"),
            "2 True sample True True True True True True []\n")
      << json.out;
  // Reading leaves nothing beside the catalog but its index.
  EXPECT_FALSE(Exists(dir_ / "music.mcat-wal"));
  EXPECT_FALSE(Exists(dir_ / "music.mcat-shm"));
}

// --min-evidence below 1 also shows doubtful matches, each with its evidence
// below 1; a value that is not a number from 0 to 100 is a usage error.
TEST_F(CatalogCli, MinimumEvidenceAdmitsDoubtfulMatchesOnlyWhenAsked) {
  MakeCatalog();
  Result loose = dir_.Mirel("identify --json --top 5 --min-score 0 --min-evidence 0 music.mcat " +
                            Quote(kDegraded) + " " + Quote(kOutsider));
  EXPECT_EQ(loose.status, 0) << Describe(loose);
  EXPECT_EQ(Python(dir_, loose.out,
                   "first = d[0]['matches']\n"
                   "print(first[0]['track'], first[0]['evidence'] >= 1,"
                   " all(m['evidence'] < 1 for m in first[1:] + d[1]['matches']))"),
            "sample True True\n")
      << loose.out;
  for (std::string bad : {"-1", "101", "x", "nan", ""}) {
    Result r = dir_.Mirel("identify --min-evidence '" + bad + "' music.mcat " + Quote(kDegraded));
    EXPECT_EQ(r.status, 2) << bad << ": " << Describe(r);
    EXPECT_TRUE(Contains(r.err, "--min-evidence must be a number from 0 to 100")) << r.err;
  }
}

// A clip played faster or slower than the track (resampled, as a turntable
// or a tape plays it) is found where it starts, with its speed in the text
// and in JSON; --max-speed 0 searches it as it is, where it is not found,
// and a speed change outside 0 to 0.25 is a usage error.
TEST_F(CatalogCli, FindsClipsPlayedFastOrSlowAndSaysHowFast) {
  MakeCatalog();
  Result made = dir_.Shell("sox -V1 -R " + Quote(kSample) + " fast.wav trim 0.5 9 speed 1.08 && sox -V1 -R " +
                           Quote(kSample) + " slow.wav trim 0.5 9 speed 0.93");
  if (made.status == 127) GTEST_SKIP() << "sox is not installed";
  ASSERT_EQ(made.status, 0) << Describe(made);
  Result text = dir_.Mirel("identify music.mcat fast.wav slow.wav " + Quote(kDegraded));
  EXPECT_EQ(text.status, 0) << Describe(text);
  EXPECT_TRUE(Contains(text.out, "fast.wav: sample at 0.5")) << text.out;
  EXPECT_TRUE(Contains(text.out, ", speed 1.07") || Contains(text.out, ", speed 1.08")) << text.out;
  EXPECT_TRUE(Contains(text.out, ", speed 0.93")) << text.out;
  EXPECT_FALSE(Contains(text.out.substr(text.out.find(kDegraded)), "speed")) << text.out;

  Result json = dir_.Mirel("identify --json music.mcat fast.wav slow.wav " + Quote(kDegraded));
  EXPECT_EQ(json.status, 0) << Describe(json);
  EXPECT_EQ(Python(dir_, json.out,
                   "s = [q['matches'][0]['speed'] for q in d]\n"
                   "o = [q['matches'][0]['offset'] for q in d]\n"
                   "print(abs(s[0] - 1.08) < 0.01, abs(s[1] - 0.93) < 0.01, s[2] == 1.0,"
                   " all(abs(x - 0.5) < 0.15 for x in o[:2]))"),
            "True True True True\n")
      << json.out;

  Result asItIs = dir_.Mirel("identify --max-speed 0 music.mcat fast.wav slow.wav");
  EXPECT_EQ(asItIs.status, 1) << Describe(asItIs);
  EXPECT_TRUE(Contains(asItIs.out, "fast.wav: no match\n")) << asItIs.out;
  // Without assumed speeds a clip 7 % slow is beyond the keys' reach unless
  // their probes meet it; what is found then is its own place, followed by
  // the drift.
  EXPECT_TRUE(Contains(asItIs.out, "slow.wav: no match\n") ||
              Contains(asItIs.out, "slow.wav: sample at 0.4") ||
              Contains(asItIs.out, "slow.wav: sample at 0.5"))
      << asItIs.out;
  for (std::string bad : {"-0.1", "0.3", "x", ""}) {
    Result r = dir_.Mirel("identify --max-speed '" + bad + "' music.mcat fast.wav");
    EXPECT_EQ(r.status, 2) << bad << ": " << Describe(r);
    EXPECT_TRUE(Contains(r.err, "--max-speed must be a number from 0 to 0.25")) << r.err;
  }
}

TEST_F(CatalogCli, RawPcmQueriesWorkAsForFingerprint) {
  MakeCatalog();
  Result r = dir_.Shell("sox -V1 " + Quote(Piece("drums")) +
                        " -t raw -r 11025 -e signed -b 16 -c 1 - trim 2 6 | " + Quote(kTool) +
                        " identify --raw --rate 11025 music.mcat -");
  if (r.status == 127) GTEST_SKIP() << "sox is not installed";
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(Contains(r.out, "(standard input): drums at 2.0") || Contains(r.out, "-: drums at 2.0"))
      << r.out;
}

TEST_F(CatalogCli, AddRefusesTakenNamesUnlessReplacedAndReadsLists) {
  MakeCatalog();
  ASSERT_EQ(dir_.Shell("mkdir other && cp " + Quote(kSample) + " other/sample.flac").status, 0);
  Result again = dir_.Mirel("catalog add music.mcat " + Quote(Piece("organ")) + " other/sample.flac");
  EXPECT_EQ(again.status, 3) << Describe(again);
  EXPECT_TRUE(Contains(again.out, "organ: added")) << again.out;
  EXPECT_TRUE(Contains(again.err, "a track named 'sample' is already in the catalog")) << again.err;

  Result replaced = dir_.Mirel("catalog add --replace --name arpeggio music.mcat " + Quote(Piece("organ")));
  EXPECT_EQ(replaced.status, 0) << Describe(replaced);
  Result list = dir_.Mirel("catalog list --json music.mcat");
  EXPECT_EQ(Python(dir_, list.out,
                   "print(sorted(t['name'] for t in d), [t['source'] for t in d if t['name'] == "
                   "'arpeggio'][0].endswith('organ.flac'))"),
            "['arpeggio', 'drums', 'news', 'organ', 'sample'] True\n")
      << list.out;

  WriteFile(dir_ / "list.txt", Piece("news") + "\n\n" + "missing.wav\n");
  Result listed = dir_.Mirel("catalog add lists.mcat --list list.txt");
  EXPECT_EQ(listed.status, 3) << Describe(listed);
  EXPECT_TRUE(Contains(listed.err, "missing.wav")) << listed.err;
  Result fromStdin = dir_.Mirel("catalog add lists.mcat --list - ", dir_ / "list.txt");
  EXPECT_EQ(fromStdin.status, 3) << Describe(fromStdin);
  EXPECT_TRUE(Contains(fromStdin.err, "1 unchanged, 0 added")) << "the same file again\n" << fromStdin.err;

  for (std::string const args : {"catalog add --name x music.mcat a.wav b.wav", "catalog add music.mcat",
                                  "identify music.mcat", "identify --top 0 music.mcat a.wav",
                                  "catalog frobnicate music.mcat"}) {
    EXPECT_EQ(dir_.Mirel(args).status, 2) << args;
  }
}

// Hash files are read on every core and reach the catalog many at once: the
// lines still come in input order, and a name repeated within the inputs
// or a missing file fails alone.
TEST_F(CatalogCli, ManyHashFilesAreAddedInInputOrderAndFailuresStayAlone) {
  ASSERT_EQ(dir_.Mirel("fingerprint -o news.mra1 " + Quote(Piece("news"))).status, 0);
  std::string list, expected;
  for (int n = 0; n < 40; ++n) {
    std::string const name = "copy-" + std::to_string(n);
    ASSERT_EQ(dir_.Shell("cp news.mra1 " + name + ".mra1").status, 0);
    list += name + ".mra1\n";
    expected += name + ": added (15.000 s, 240 blocks)\n";
    if (n == 10) list += "copy-3.mra1\n";
    if (n == 20) list += "missing.mra1\n";
  }
  WriteFile(dir_ / "list.txt", list);
  Result r = dir_.Mirel("catalog add -j 4 many.mcat --list list.txt");
  EXPECT_EQ(r.status, 3) << Describe(r);
  EXPECT_EQ(r.out, expected);
  std::size_t const taken = r.err.find("a track named 'copy-3' is already in the catalog");
  std::size_t const missing = r.err.find("missing.mra1");
  EXPECT_NE(taken, std::string::npos) << r.err;
  EXPECT_NE(missing, std::string::npos) << r.err;
  EXPECT_LT(taken, missing) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  Result stats = dir_.Mirel("catalog stats --json many.mcat");
  EXPECT_EQ(Python(dir_, stats.out, "print(d['tracks'], d['blocks'])"), "40 9600\n") << stats.out;
}

TEST_F(CatalogCli, NamesOfAnyBytesArePrintedSafely) {
  std::string const name = "it's \"odd\"\nsecond line\t\xff";
  Result add = dir_.Mirel("catalog add -q --name " + Quote(name) + " odd.mcat " + Quote(kSample));
  ASSERT_EQ(add.status, 0) << Describe(add);
  Result list = dir_.Mirel("catalog list odd.mcat");
  EXPECT_TRUE(Contains(list.out, "  it's \"odd\"\\nsecond line\\t\\xff\n")) << list.out;
  Result json = dir_.Mirel("identify --json odd.mcat " + Quote(kDegraded));
  EXPECT_EQ(Python(dir_, json.out,
                   "m = d[0]['matches'][0]\n"
                   "print(ascii(m['track']), m['track_escaped'])"),
            "'it\\'s \"odd\"\\\\nsecond line\\\\t\\\\xff' True\n")
      << json.out;
  Result removed = dir_.Mirel("catalog remove odd.mcat " + Quote(name));
  EXPECT_EQ(removed.status, 0) << Describe(removed);
  EXPECT_EQ(dir_.Mirel("catalog stats --json odd.mcat").out.find("\"tracks\": 0") != std::string::npos,
            true);
}

TEST_F(CatalogCli, MissingAndForeignCatalogsAreErrorsNotEmptyCatalogs) {
  WriteFile(dir_ / "text.mcat", "not a catalog\n");
  for (std::string const catalog : {"missing.mcat", "text.mcat"}) {
    for (std::string const& command :
         {"catalog list " + catalog, "catalog stats " + catalog, "catalog remove " + catalog + " x",
          "identify " + catalog + " " + Quote(kDegraded)}) {
      Result r = dir_.Mirel(command);
      EXPECT_EQ(r.status, 3) << command << "\n" << Describe(r);
      EXPECT_TRUE(Contains(r.err, catalog)) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
  EXPECT_FALSE(Exists(dir_ / "missing.mcat"));
  Result add = dir_.Mirel("catalog add text.mcat " + Quote(kSample));
  EXPECT_EQ(add.status, 3) << Describe(add);
  EXPECT_TRUE(Contains(add.err, "not a mirel catalog")) << add.err;
}

// A fingerprint damaged inside the catalog is an error naming the catalog and
// the track, with the index beside the catalog and without it.
TEST_F(CatalogCli, DamagedFingerprintIsAnErrorNotNoMatch) {
  MakeCatalog();
  ASSERT_EQ(dir_.Mirel("identify music.mcat " + Quote(kDegraded)).status, 0);
  ASSERT_TRUE(Exists(dir_ / "music.mcat.index"));
  Result sound = dir_.Mirel("catalog verify music.mcat");
  EXPECT_EQ(sound.status, 0) << Describe(sound);
  EXPECT_EQ(sound.out, "4 tracks, 880 blocks checked: 0 damaged\nindex: current (4 of 4 tracks)\n");
  Result damage = dir_.Shell(
      "python3 -c \"import sqlite3; db = sqlite3.connect('music.mcat');"
      " where = ' WHERE track_id = (SELECT id FROM tracks WHERE name = ?)';"
      " data = bytearray(db.execute('SELECT data FROM blocks' + where, (b'sample',)).fetchone()[0]);"
      " data[404] ^= 0x10;"
      " db.execute('UPDATE blocks SET data = ?' + where, (bytes(data), b'sample')); db.commit()\"");
  ASSERT_EQ(damage.status, 0) << Describe(damage);
  Result verify = dir_.Mirel("catalog verify --json music.mcat");
  EXPECT_EQ(verify.status, 3) << Describe(verify);
  EXPECT_EQ(Python(dir_, verify.out, "print([t['track'] for t in d['damaged']], d['tracks'], d['index'])"),
            "['sample'] 4 current\n");
  for (bool const withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "index intact" : "index deleted");
    if (!withIndex) {
      ASSERT_EQ(unlink((dir_ / "music.mcat.index").c_str()), 0);
    }
    Result r = dir_.Mirel("identify music.mcat " + Quote(kDegraded));
    EXPECT_EQ(r.status, 3) << Describe(r);
    EXPECT_TRUE(Contains(r.err, "music.mcat: the catalog is damaged: the fingerprint of track")) << r.err;
    EXPECT_FALSE(Contains(r.out, "no match")) << r.out;
  }
}

// A catalog that opens from its current index and is found damaged only
// when a command reads its rows (here the table of tracks): exit 3 with the
// reason, as when opening finds the damage, never the status of a library
// fault.
TEST_F(CatalogCli, DamageFoundAfterOpeningIsAnInputError) {
  MakeCatalog();
  ASSERT_EQ(dir_.Mirel("identify music.mcat " + Quote(kDegraded)).status, 0);
  ASSERT_TRUE(Exists(dir_ / "music.mcat.index"));
  Result damage = dir_.Shell(
      "python3 -c \"import sqlite3; db = sqlite3.connect('music.mcat');"
      " page = db.execute('PRAGMA page_size').fetchone()[0];"
      " root = db.execute(\\\"SELECT rootpage FROM sqlite_master WHERE name = 'tracks'\\\").fetchone()[0];"
      " db.close(); f = open('music.mcat', 'r+b'); f.seek((root - 1) * page); b = f.read(1);"
      " f.seek((root - 1) * page); f.write(bytes([b[0] ^ 0xFF]))\"");
  ASSERT_EQ(damage.status, 0) << Describe(damage);
  for (char const* command : {"catalog list music.mcat", "catalog list --json music.mcat"}) {
    Result r = dir_.Mirel(command);
    EXPECT_EQ(r.status, 3) << command << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.err, "music.mcat: the catalog is damaged")) << r.err;
  }
}

// A track's row, or its row of blocks, lost (as damage inside the pages can
// lose one without SQLite noticing) while the index beside it is of the
// catalog's state: the index still names the track, so a clip of it is a
// damaged catalog (exit 3), never "no match" as for a removed track; the
// blocks alone are damage with the index deleted too.
TEST_F(CatalogCli, RowsLostUnderACurrentIndexAreDamageNotNoMatch) {
  struct Case {
    char const* lost;
    char const* statement;
    char const* reason;
    bool withoutIndexToo;
  };
  for (Case const c :
       {Case{"the track's row", "DELETE FROM tracks WHERE name = ?", " of its index has no row", false},
        Case{"its blocks", "DELETE FROM blocks WHERE track_id = (SELECT id FROM tracks WHERE name = ?)",
             " has no fingerprint", true}}) {
    SCOPED_TRACE(c.lost);
    ASSERT_EQ(dir_.Shell("rm -f music.mcat*").status, 0);
    MakeCatalog();
    ASSERT_EQ(dir_.Mirel("identify music.mcat " + Quote(kDegraded)).status, 0);
    ASSERT_TRUE(Exists(dir_ / "music.mcat.index"));
    Result lose = dir_.Shell("python3 -c \"import sqlite3; db = sqlite3.connect('music.mcat');"
                             " db.execute('" + std::string(c.statement) + "', (b'sample',)); db.commit()\"");
    ASSERT_EQ(lose.status, 0) << Describe(lose);
    for (bool const withIndex : {true, false}) {
      if (!withIndex && !c.withoutIndexToo) continue;
      if (!withIndex) {
        ASSERT_EQ(unlink((dir_ / "music.mcat.index").c_str()), 0);
      }
      Result r = dir_.Mirel("identify music.mcat " + Quote(kDegraded));
      EXPECT_EQ(r.status, 3) << withIndex << "\n" << Describe(r);
      EXPECT_TRUE(Contains(r.err, "music.mcat: the catalog is damaged: track ")) << r.err;
      EXPECT_TRUE(Contains(r.err, c.reason)) << r.err;
      EXPECT_FALSE(Contains(r.out, "no match")) << r.out;
    }
  }
}

TEST_F(CatalogCli, UnreadableAndShortQueriesFailAloneAndTheOthersGoOn) {
  MakeCatalog();
  WriteFile(dir_ / "notes.txt", "these are notes, not audio\n");
  WriteFile(dir_ / "short.raw", std::string(8000, '\0'));  // half a second
  Result r = dir_.Mirel("identify --json music.mcat notes.txt " + Quote(kDegraded) + " missing.wav");
  EXPECT_EQ(r.status, 3) << Describe(r);
  EXPECT_EQ(Python(dir_, r.out,
                   "print('error' in d[0], d[1]['matches'][0]['track'], 'error' in d[2], d[2]['query'])"),
            "True sample True missing.wav\n")
      << r.out;
  Result shortQuery = dir_.Mirel("identify --raw --rate 8000 music.mcat short.raw");
  EXPECT_EQ(shortQuery.status, 3) << Describe(shortQuery);
  EXPECT_TRUE(Contains(shortQuery.err, "short.raw: ")) << shortQuery.err;
  EXPECT_TRUE(Contains(shortQuery.err, "too short")) << shortQuery.err;
  // The same half second is taken as a track, with a word that identify
  // seldom finds a track shorter than its shortest query.
  Result shortTrack = dir_.Mirel("catalog add --raw --rate 8000 music.mcat short.raw");
  EXPECT_EQ(shortTrack.status, 0) << Describe(shortTrack);
  EXPECT_TRUE(Contains(shortTrack.err, "short: only 0.500 s long, shorter than the shortest query (2 s)"))
      << shortTrack.err;

  Result removed = dir_.Mirel("catalog remove music.mcat sample nobody");
  EXPECT_EQ(removed.status, 3) << Describe(removed);
  EXPECT_TRUE(Contains(removed.err, "no track named 'nobody'")) << removed.err;
  EXPECT_EQ(dir_.Mirel("identify music.mcat " + Quote(kDegraded)).status, 1);
}

// -r: every file below a directory is added; what is not audio is skipped
// with one line each, a damaged file is a failure, and a count ends the run.
TEST_F(CatalogCli, AddWalksDirectoriesAndSkipsWhatIsNotAudio) {
  ASSERT_EQ(dir_.Shell("mkdir -p music/album music/.cache more && cp " + Quote(Piece("drums")) +
                       " music/album/drums.flac && cp " + Quote(Piece("organ")) +
                       " music/organ.flac && cp " + Quote(Piece("arpeggio")) + " music/drums.flac && cp " +
                       Quote(kSample) + " music/.cache/hidden.flac")
                .status,
            0);
  WriteFile(dir_ / "music/album/cover.txt", "not audio");
  ASSERT_EQ(dir_.Mirel("fingerprint -o music/album/news.mra1 " + Quote(Piece("news"))).status, 0);

  // Files found below a directory are named by their path there, so two
  // drums.flac in different folders are two tracks.
  Result r = dir_.Mirel("catalog add -r music.mcat music");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, "album/drums.flac: added (15.000 s, 240 blocks)\n"
                   "album/news.mra1: added (15.000 s, 240 blocks)\n"
                   "drums.flac: added (15.000 s, 240 blocks)\n"
                   "organ.flac: added (15.000 s, 240 blocks)\n")
      << r.out;
  EXPECT_EQ(r.err,
            "mirel catalog add: skipped music/album/cover.txt: not a recognised audio or video "
            "file\n"
            "mirel catalog add: 0 unchanged, 4 added, 0 changed, 1 skipped (not audio), 0 failed\n");
  Result list = dir_.Mirel("catalog list --json music.mcat");
  EXPECT_EQ(Python(dir_, list.out, "print(' '.join(sorted(t['name'] for t in d)))"),
            "album/drums.flac album/news.mra1 drums.flac organ.flac\n");
  Result byStem = dir_.Mirel("catalog add -r -q --name-from stem stems.mcat music");
  EXPECT_EQ(byStem.status, 3) << Describe(byStem);
  EXPECT_TRUE(Contains(byStem.err, "a track named 'drums' is already in the catalog")) << byStem.err;

  WriteFile(dir_ / "more/cut.flac", ReadFile(Piece("arpeggio")).substr(0, 20000));
  WriteFile(dir_ / "more/words.wav", "these are words, not sound\n");
  Result damaged = dir_.Mirel("catalog add -r music.mcat more");
  EXPECT_EQ(damaged.status, 3) << Describe(damaged);
  EXPECT_TRUE(Contains(damaged.err, "more/cut.flac: decoding stopped at ")) << damaged.err;
  EXPECT_TRUE(Contains(damaged.err, "0 unchanged, 0 added, 0 changed, 1 skipped (not audio), 1 failed")) << damaged.err;
  Result quiet = dir_.Mirel("catalog add -r -q music.mcat more");
  EXPECT_EQ(quiet.status, 3) << Describe(quiet);
  EXPECT_EQ(std::count(quiet.err.begin(), quiet.err.end(), '\n'), 1)
      << "-q: the failure only\n" << quiet.err;
}

// A folder added again costs only what changed in it: files as they were
// are not read, a file touched but not changed keeps its track, a changed
// one replaces its own track, a new one is added.
TEST_F(CatalogCli, AddingAFolderAgainAddsOnlyWhatChanged) {
  ASSERT_EQ(dir_.Shell("mkdir -p music/a music/b && cp " + Quote(Piece("drums")) + " music/a/x.flac && cp " +
                       Quote(Piece("organ")) + " music/b/x.flac")
                .status,
            0);
  ASSERT_EQ(dir_.Mirel("catalog add -r -q music.mcat music").status, 0);
  auto const idOf = [&](std::string const& name) {
    return Python(dir_, dir_.Mirel("catalog list --json music.mcat").out,
                  "print([t['id'] for t in d if t['name'] == '" + name + "'])");
  };
  std::string const firstId = idOf("b/x.flac");
  Result again = dir_.Mirel("catalog add -r music.mcat music");
  EXPECT_EQ(again.status, 0) << Describe(again);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "mirel catalog add: 2 unchanged, 0 added, 0 changed, 0 skipped (not audio), 0 failed\n");

  // Zeros now, yet of the same size and time: the file is not read again.
  ASSERT_EQ(dir_.Shell("cp -p music/a/x.flac saved.flac && truncate -s 0 music/a/x.flac && truncate -r saved.flac "
                       "music/a/x.flac && touch -r saved.flac music/a/x.flac")
                .status,
            0);
  ASSERT_EQ(dir_.Shell("touch music/b/x.flac && cp " + Quote(Piece("news")) + " music/a/y.flac").status, 0);
  Result later = dir_.Mirel("catalog add -r --replace music.mcat music");
  EXPECT_EQ(later.status, 0) << Describe(later);
  EXPECT_EQ(later.out, "a/y.flac: added (15.000 s, 240 blocks)\n");
  EXPECT_TRUE(Contains(later.err, "2 unchanged, 1 added, 0 changed")) << later.err;

  EXPECT_EQ(idOf("b/x.flac"), firstId) << "touched, not changed: the same track";
  ASSERT_EQ(dir_.Shell("cp " + Quote(Piece("arpeggio")) + " music/b/x.flac").status, 0);
  Result changed = dir_.Mirel("catalog add -r music.mcat music");
  EXPECT_EQ(changed.status, 0) << Describe(changed);
  EXPECT_EQ(changed.out, "b/x.flac: replaced (15.000 s, 240 blocks)\n");
  EXPECT_TRUE(Contains(changed.err, "2 unchanged, 0 added, 1 changed")) << changed.err;
  EXPECT_NE(idOf("b/x.flac"), firstId);

  // Tracks are also removed by the file they were made from, by any path.
  Result removed = dir_.Mirel("catalog remove music.mcat --source music/a/y.flac --source ./music/b/../a/x.flac "
                              "--source music/none.flac");
  EXPECT_EQ(removed.status, 3) << Describe(removed);
  EXPECT_EQ(removed.out, "a/y.flac: removed\na/x.flac: removed\n");
  EXPECT_TRUE(Contains(removed.err, "no track made from 'music/none.flac'")) << removed.err;
  EXPECT_EQ(Python(dir_, dir_.Mirel("catalog list --json music.mcat").out, "print([t['name'] for t in d])"),
            "['b/x.flac']\n");
  Result found = dir_.Mirel("identify music.mcat " + Quote(Piece("arpeggio")));
  EXPECT_TRUE(Contains(found.out, "b/x.flac at 0.000 s")) << found.out;
}

// --name-from tag names a track by its file's tags, the stem without; the
// tags are kept with the track either way.
TEST_F(CatalogCli, TagsNameTracksWhenAsked) {
  ASSERT_EQ(dir_.Shell("ffmpeg -v error -i " + Quote(Piece("drums")) +
                       " -metadata title='Drum Song' -metadata artist='The Band' -metadata album=Loud tagged.ogg")
                .status,
            0);
  Result r = dir_.Mirel("catalog add --name-from tag music.mcat tagged.ogg " + Quote(Piece("organ")));
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, "The Band - Drum Song: added (15.000 s, 240 blocks)\norgan: added (15.000 s, 240 blocks)\n");
  Result again = dir_.Mirel("catalog add --name-from tag music.mcat tagged.ogg");
  EXPECT_TRUE(Contains(again.err, "1 unchanged, 0 added")) << again.err;
  EXPECT_EQ(dir_.Mirel("catalog add --name-from title music.mcat tagged.ogg").status, 2);
}

// A recording names the tracks to remove: they are shown first, and
// removed only with --yes where nobody can be asked.
TEST_F(CatalogCli, RemoveByAudioShowsWhatMatchedAndNeedsYesWithoutATerminal) {
  MakeCatalog();
  Result unasked = dir_.Mirel("catalog remove music.mcat --audio " + Quote(kDegraded));
  EXPECT_EQ(unasked.status, 2) << Describe(unasked);
  EXPECT_TRUE(Contains(unasked.err, "add --yes")) << unasked.err;
  Result r = dir_.Mirel("catalog remove music.mcat --yes --audio " + Quote(kDegraded) + " --audio " + Quote(kOutsider));
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_TRUE(Contains(r.out, kDegraded + ": found in sample at 1.29")) << r.out;
  EXPECT_TRUE(Contains(r.out, kOutsider + ": no match\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "sample: removed\n")) << r.out;
  EXPECT_EQ(dir_.Mirel("identify music.mcat " + Quote(kDegraded)).status, 1);
}

// MIREL_CATALOG stands for the catalog a command leaves out; a catalog
// named first still wins, and a command that needs none is not changed.
TEST_F(CatalogCli, TheEnvironmentNamesADefaultCatalog) {
  MakeCatalog();
  std::string const tool = "MIREL_CATALOG=music.mcat " + Quote(kTool) + " ";
  Result found = dir_.Shell(tool + "identify " + Quote(kDegraded));
  EXPECT_EQ(found.status, 0) << Describe(found);
  EXPECT_TRUE(Contains(found.out, ": sample at 1.29")) << found.out;
  EXPECT_TRUE(Contains(dir_.Shell(tool + "catalog stats").out, "tracks:        4\n"));
  ASSERT_EQ(dir_.Shell(tool + "catalog add -q other.mcat " + Quote(Piece("organ"))).status, 0);
  EXPECT_TRUE(Contains(dir_.Shell(tool + "catalog stats other.mcat").out, "tracks:        1\n"));
  EXPECT_EQ(dir_.Shell(tool + "fingerprint -o x.mra1 " + Quote(kSample)).status, 0);
}

// Catalogs made apart become one: every track keeps its name unless another
// fingerprint took it, the same track from two catalogs is there once, and
// each is found in the merged catalog.
TEST_F(CatalogCli, MergeMakesOneCatalogOfSeveralWithUniqueNames) {
  ASSERT_EQ(dir_.Mirel("catalog add -q one.mcat " + Quote(Piece("drums")) + " " + Quote(Piece("organ"))).status, 0);
  ASSERT_EQ(dir_.Mirel("catalog add -q two.mcat " + Quote(Piece("organ"))).status, 0);
  ASSERT_EQ(dir_.Mirel("catalog add -q --name drums two.mcat " + Quote(Piece("news"))).status, 0);
  Result merged = dir_.Mirel("catalog merge all.mcat one.mcat two.mcat missing.mcat");
  EXPECT_EQ(merged.status, 3) << Describe(merged);
  EXPECT_EQ(merged.out,
            "one.mcat: 2 added, 0 already there, 0 renamed\n"
            "drums: added as drums (2)\n"
            "two.mcat: 1 added, 1 already there, 1 renamed\n");
  EXPECT_TRUE(Contains(merged.err, "missing.mcat")) << merged.err;
  EXPECT_TRUE(Contains(dir_.Mirel("identify all.mcat " + Quote(Piece("news"))).out, "drums (2) at 0.000 s"));
  EXPECT_TRUE(Contains(dir_.Mirel("identify all.mcat " + Quote(Piece("drums"))).out, ": drums at 0.000 s"));
  Result verify = dir_.Mirel("catalog verify all.mcat");
  EXPECT_EQ(verify.out, "3 tracks, 720 blocks checked: 0 damaged\nindex: current (3 of 3 tracks)\n");
}

// The copy lists and identifies as the catalog does; nothing is written
// over an existing file, and a missing catalog is an input error.
TEST_F(CatalogCli, BackupWritesACopyThatListsAndIdentifiesAlike) {
  MakeCatalog();
  Result backup = dir_.Mirel("catalog backup music.mcat copy.mcat");
  EXPECT_EQ(backup.status, 0) << Describe(backup);
  EXPECT_TRUE(Contains(backup.out, "copy.mcat: written (with its index)")) << backup.out;
  Result original = dir_.Mirel("catalog list music.mcat");
  Result copy = dir_.Mirel("catalog list copy.mcat");
  EXPECT_EQ(copy.status, 0) << Describe(copy);
  EXPECT_EQ(copy.out, original.out);
  EXPECT_TRUE(Contains(copy.out, "news")) << copy.out;
  Result identify = dir_.Mirel("identify copy.mcat news.mra1");
  EXPECT_TRUE(Contains(identify.out, "news.mra1: news at 0.000 s")) << Describe(identify);

  Result again = dir_.Mirel("catalog backup music.mcat copy.mcat");
  EXPECT_EQ(again.status, 4) << Describe(again);
  EXPECT_TRUE(Contains(again.err, "copy.mcat: already exists")) << again.err;
  EXPECT_EQ(dir_.Mirel("catalog list copy.mcat").out, original.out);
  Result missing = dir_.Mirel("catalog backup missing.mcat other.mcat");
  EXPECT_EQ(missing.status, 3) << Describe(missing);
  EXPECT_EQ(dir_.Mirel("catalog backup music.mcat").status, 2);
}

// A catalog in a directory the user cannot write, as on a read-only volume,
// serves every reading command, its index built in memory, and nothing
// appears beside it. Root writes anywhere, so as root the commands run as
// nobody; skipped where that cannot be had.
TEST_F(CatalogCli, ReadingCommandsServeACatalogInADirectoryTheUserCannotWrite) {
  MakeCatalog();
  Result moved = dir_.Shell("rm -f music.mcat.index && mkdir shelf && mv music.mcat news.mra1 shelf/"
                            " && chmod 0555 shelf && chmod 0755 .");
  ASSERT_EQ(moved.status, 0) << Describe(moved);
  std::string const as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (dir_.Shell(as + "test ! -w shelf").status != 0 ||
      dir_.Shell(as + Quote(kTool) + " --help").status != 0)
    GTEST_SKIP() << "no user here who cannot write the directory";
  struct Case {
    std::string args;
    std::string expected;
  };
  std::vector<Case> const cases = {
      {"catalog list shelf/music.mcat", "news"},
      {"catalog stats shelf/music.mcat", "4"},
      {"identify shelf/music.mcat shelf/news.mra1", "shelf/news.mra1: news at 0.000 s (score 99, from news.mra1)\n"},
  };
  for (Case const& c : cases) {
    Result r = dir_.Shell(as + Quote(kTool) + " " + c.args + " </dev/null");
    EXPECT_EQ(r.status, 0) << c.args << "\n" << Describe(r);
    EXPECT_TRUE(Contains(r.out, c.expected)) << c.args << "\n" << r.out;
  }
  EXPECT_EQ(dir_.Shell("ls -A shelf").out, "music.mcat\nnews.mra1\n");
  dir_.Shell("chmod 0755 shelf");
}

// A query longer than a minute is a recording: its track is found at a
// negative offset (it starts that far into the query), and a recording of
// two tracks is answered with one and a note on standard error that points
// to --segments.
TEST_F(CatalogCli, LongRecordingsNameTheirTrackAndPointToSegmentsWhenTheyHoldSeveral) {
  if (dir_.Shell("sox --version").status != 0) GTEST_SKIP() << "sox is not installed";
  MakeCatalog();
  Result mix = dir_.Shell(
      "sox -n -r 8000 -c 1 -b 16 noise50.wav synth 50 pinknoise vol 0.2 && "
      "sox -n -r 8000 -c 1 -b 16 noise70.wav synth 70 pinknoise vol 0.2 && "
      "sox -V1 " + Quote(Piece("arpeggio")) + " -r 8000 -c 1 -b 16 arpeggio.wav && "
      "sox -V1 " + Quote(Piece("drums")) + " -r 8000 -c 1 -b 16 drums.wav && "
      "sox noise50.wav arpeggio.wav noise50.wav drums.wav two.wav && "
      "sox noise70.wav drums.wav end.wav");
  ASSERT_EQ(mix.status, 0) << Describe(mix);
  Result end = dir_.Mirel("identify --json music.mcat end.wav");
  EXPECT_EQ(end.status, 0) << Describe(end);
  EXPECT_EQ(Python(dir_, end.out, "m = d[0]['matches']\n"
                                  "print(len(m), m[0]['track'], abs(m[0]['offset'] + 70) < 0.07)"),
            "1 drums True\n")
      << end.out;
  EXPECT_FALSE(Contains(end.err, "--segments")) << end.err;

  Result two = dir_.Mirel("identify --json --top 2 music.mcat two.wav");
  EXPECT_EQ(two.status, 0) << Describe(two);
  EXPECT_EQ(Python(dir_, two.out,
                   "m = {x['track']: x['offset'] for x in d[0]['matches']}\n"
                   "print(sorted(m), abs(m['arpeggio'] + 50) < 0.07, abs(m['drums'] + 115) < 0.07)"),
            "['arpeggio', 'drums'] True True\n")
      << two.out;
  EXPECT_TRUE(Contains(two.err, "two.wav: its pieces are 2 different tracks; --segments lists where each plays"))
      << two.err;
}

// When the catalog's store fails (a full disk, a file system gone), each
// command says so with the exit status of an output failure, never as "no
// match" or as a track added, and what was committed before stays.
TEST_F(CatalogCli, StoreFailuresAreOutputErrorsAndKeepWhatWasCommitted) {
  MakeCatalog();
  // The command run with its store failing as `fault` says (faulty_store.h).
  auto faulty = [&](std::string const& fault, std::string const& args) {
    return dir_.Shell("LD_PRELOAD=" + Quote(MIREL_FAULTY_STORE) + " MIREL_TEST_STORE_FAULT=" + fault +
                      " ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:verify_asan_link_order=0\" " + Quote(kTool) +
                      " " + args + " </dev/null");
  };
  auto names = [&] {
    Result list = dir_.Mirel("catalog list --json music.mcat");
    return Python(dir_, list.out, "print(sorted(t['name'] for t in d))");
  };
  std::string const before = "['arpeggio', 'drums', 'news', 'sample']\n";
  ASSERT_EQ(names(), before);

  for (std::string fault : {"AddTrack:2:full", "AddTrack:2:io"}) {
    Result add = faulty(fault, "catalog add -j 2 music.mcat " + Quote(Piece("organ")) + " " +
                                   Quote(kOutsider));
    EXPECT_EQ(add.status, 4) << fault << "\n" << Describe(add);
    EXPECT_TRUE(Contains(add.out, "organ: added")) << add.out;
    EXPECT_FALSE(Contains(add.out, "not-in-catalog: added")) << add.out;
    EXPECT_TRUE(Contains(add.err, "failed on purpose")) << add.err;
    EXPECT_EQ(names(), "['arpeggio', 'drums', 'news', 'organ', 'sample']\n") << fault;
    ASSERT_EQ(dir_.Mirel("catalog remove music.mcat organ").status, 0);
  }

  Result remove = faulty("RemoveTrack:1:io", "catalog remove music.mcat drums");
  EXPECT_EQ(remove.status, 4) << Describe(remove);
  EXPECT_EQ(names(), before);

  // The reading commands: a search whose blocks cannot be read, or a
  // catalog whose index cannot be built from them, is no "no match".
  struct Reading {
    char const* fault;
    std::string args;
  };
  Reading const readings[] = {
      {"ReadBlocks:1:io", "identify --json music.mcat " + Quote(kDegraded)},
      {"ReadAllBlocks:1:io", "identify --json music.mcat " + Quote(kDegraded)},
      {"ReadBlocks:1:io", "monitor music.mcat " + Quote(kDegraded)},
      {"ReadAllBlocks:1:io", "catalog duplicates music.mcat"},
      {"ListTracks:1:io", "catalog list music.mcat"},
  };
  for (Reading const& reading : readings) {
    std::remove((dir_ / "music.mcat.index").c_str());  // so that the index is built from the blocks
    Result r = faulty(reading.fault, reading.args);
    EXPECT_EQ(r.status, 4) << reading.fault << " " << reading.args << "\n" << Describe(r);
    EXPECT_FALSE(Contains(r.out, "\"matches\"")) << r.out;
    EXPECT_TRUE(Contains(r.err, "failed on purpose")) << r.err;
  }
  Result found = dir_.Mirel("identify music.mcat " + Quote(kDegraded));
  EXPECT_EQ(found.status, 0) << Describe(found);
  EXPECT_TRUE(Contains(found.out, "sample at 1.29")) << found.out;
}

TEST_F(CatalogCli, StatsAndHelp) {
  MakeCatalog();
  Result stats = dir_.Mirel("catalog stats --json music.mcat");
  EXPECT_EQ(stats.status, 0) << Describe(stats);
  EXPECT_EQ(Python(dir_, stats.out,
                   "print(d['tracks'], d['blocks'] == 160 + 3 * 240, round(d['hours'], 3),"
                   " d['catalog_bytes'] > d['block_bytes'], d['index_bytes'] > 0)"),
            "4 True 0.015 True True\n")
      << stats.out;
  for (std::string command :
       {"catalog add", "catalog remove", "catalog list", "catalog stats", "catalog backup", "identify"}) {
    Result r = dir_.Mirel(command + " --help");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind("Usage: mirel " + command, 0), 0u) << r.out;
    EXPECT_TRUE(Contains(r.out, "Exit status")) << command;
  }
  EXPECT_TRUE(Contains(dir_.Mirel("--help").out, "identify CATALOG"));
}

}  // namespace
