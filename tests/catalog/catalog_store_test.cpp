// The catalog file: what goes in comes out, names of any bytes, refusals,
// files that are not catalogs, and crashes in the middle of adding.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mirel/catalog.h>

#include "catalog_files.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;
using cat::Catalog;
using cat::CatalogErrc;
using cat::CatalogError;
using cat::OpenMode;

cat::NewTrack TrackOf(std::string const& name, std::uint32_t seed, double seconds = 12.0) {
  cat::NewTrack track;
  track.name = name;
  track.source = "/music/" + name + ".flac";
  track.blocks = Fingerprint(MakeMusic(seed, seconds));
  return track;
}

CatalogErrc ErrorOpening(std::string const& path, OpenMode mode = OpenMode::kReadOnly) {
  try {
    Catalog::Open(path, mode);
  } catch (CatalogError const& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    return error.Code();
  }
  ADD_FAILURE() << path << " opened";
  return CatalogErrc::kIo;
}

void RunSql(std::string const& path, char const* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(CatalogStore, KeepsEveryFieldAndByteOfNamesAcrossReopening) {
  ScratchDir dir;
  std::string const path = dir.File("music.mcat");
  std::vector<std::string> const names = {"plain", "it's \"quoted\"; DROP TABLE tracks; --",
                                          "two\nlines\ttab", std::string("nul\0byte", 8),
                                          "\xff\xfe not UTF-8 \xc3\x28", "caf\xc3\xa9"};
  std::vector<cat::BlockWords> prints;
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    for (std::size_t i = 0; i < names.size(); ++i) {
      cat::NewTrack track = TrackOf(names[i], 10 + std::uint32_t(i), 4.0 + double(i));
      prints.push_back(track.blocks);
      cat::TrackInfo added = catalog->Add(track);
      EXPECT_EQ(added.name, names[i]);
      EXPECT_EQ(added.blockCount, std::int64_t(track.blocks.size()));
    }
  }
  auto store = cat::OpenSqliteStore(path, OpenMode::kReadOnly);
  std::vector<cat::TrackInfo> const tracks = store->ListTracks();
  ASSERT_EQ(tracks.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tracks[i].name, names[i]);
    EXPECT_EQ(tracks[i].source, "/music/" + names[i] + ".flac");
    EXPECT_NEAR(tracks[i].duration, double(prints[i].size()) / 16.0, 1e-9);
    EXPECT_GT(tracks[i].addedAt, 1600000000);
    EXPECT_EQ(store->ReadAllBlocks(tracks[i].id), prints[i]);
    cat::BlockWords const middle(prints[i].begin() + 5, prints[i].begin() + 25);
    EXPECT_EQ(store->ReadBlocks(tracks[i].id, 5, 20), middle);
  }
}

TEST(CatalogStore, NamesAreUniqueUnlessReplacedAndRemovalNeedsAName) {
  ScratchDir dir;
  auto catalog = Catalog::Open(dir.File("c.mcat"), OpenMode::kCreateIfMissing);
  cat::TrackInfo const first = catalog->Add(TrackOf("song", 1));
  try {
    catalog->Add(TrackOf("song", 2));
    FAIL() << "a second track of the same name was taken";
  } catch (CatalogError const& error) {
    EXPECT_EQ(error.Code(), CatalogErrc::kNameTaken);
  }
  cat::TrackInfo const second = catalog->Add(TrackOf("song", 2, 6.0), cat::AddMode::kReplace);
  EXPECT_GT(second.id, first.id);
  ASSERT_EQ(catalog->Tracks().size(), 1u);
  EXPECT_EQ(catalog->Tracks()[0].blockCount, second.blockCount);

  try {
    catalog->Remove("no such song");
    FAIL() << "removing an unknown name succeeded";
  } catch (CatalogError const& error) {
    EXPECT_EQ(error.Code(), CatalogErrc::kNoSuchTrack);
  }
  catalog->Remove("song");
  EXPECT_TRUE(catalog->Tracks().empty());
  // Ids are never given again, even to a track of a removed track's name.
  EXPECT_GT(catalog->Add(TrackOf("song", 3)).id, second.id);
}

// Front ends find a track by name and read its blocks through the catalog
// itself: what they see is the catalog's current content, also when it was
// opened from its index file (which knows the tracks by id alone).
TEST(CatalogStore, FindsTracksByNameAndReadsTheBlocksOfLiveOnes) {
  ScratchDir dir;
  std::string const path = dir.File("c.mcat");
  cat::NewTrack const kept = TrackOf("kept", 1);
  cat::TrackInfo replaced;
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    catalog->Add(kept);
    replaced = catalog->Add(TrackOf("replaced", 2));
    catalog->Add(TrackOf("removed", 3));
  }
  auto catalog = Catalog::Open(path, OpenMode::kReadWrite);
  std::optional<cat::TrackInfo> const found = catalog->Find("kept");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source, kept.source);
  EXPECT_EQ(found->blockCount, std::int64_t(kept.blocks.size()));
  cat::BlockWords const middle(kept.blocks.begin() + 10, kept.blocks.begin() + 40);
  EXPECT_EQ(catalog->ReadBlocks(found->id, 10, 30), middle);
  cat::BlockWords const tail(kept.blocks.end() - 5, kept.blocks.end());
  EXPECT_EQ(catalog->ReadBlocks(found->id, std::int64_t(kept.blocks.size()) - 5, 100), tail);

  cat::TrackInfo const again = catalog->Add(TrackOf("replaced", 4, 6.0), cat::AddMode::kReplace);
  catalog->Remove("removed");
  EXPECT_EQ(catalog->Find("replaced")->id, again.id);
  EXPECT_FALSE(catalog->Find("removed").has_value());
  EXPECT_FALSE(catalog->Find("").has_value());
  EXPECT_FALSE(catalog->Find("kep").has_value());
  for (std::int64_t gone : {replaced.id, again.id + 100}) {
    try {
      catalog->ReadBlocks(gone, 0, 10);
      ADD_FAILURE() << "blocks of track " << gone << " were read";
    } catch (CatalogError const& error) {
      EXPECT_EQ(error.Code(), CatalogErrc::kNoSuchTrack);
    }
  }
}

// Reads of blocks hold no read transaction between them: another process
// checkpoints the whole journal while a reader stays open, and a track it
// removes is gone at the reader's next read, however often it was read.
TEST(CatalogStore, BlockReadsSeeOtherWritersAndHoldNothingBetweenReads) {
  ScratchDir dir;
  std::string const path = dir.File("c.mcat");
  cat::NewTrack const kept = TrackOf("kept", 1);
  cat::TrackInfo removed;
  {
    auto writer = cat::OpenSqliteStore(path, OpenMode::kCreateIfMissing);
    writer->AddTrack(kept, false);
    removed = writer->AddTrack(TrackOf("removed", 2), false).track;
  }
  auto reader = cat::OpenSqliteStore(path, OpenMode::kReadOnly);
  for (int i = 0; i < 3; ++i) reader->ReadBlocks(removed.id, i, 10);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  std::string const removal = "DELETE FROM blocks WHERE track_id = " + std::to_string(removed.id) +
                              "; DELETE FROM tracks WHERE id = " + std::to_string(removed.id);
  ASSERT_EQ(sqlite3_exec(other, removal.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(other);
  int journalFrames = -1, checkpointed = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &journalFrames, &checkpointed),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);

  try {
    reader->ReadBlocks(removed.id, 0, 10);
    ADD_FAILURE() << "blocks of a removed track were read";
  } catch (CatalogError const& error) {
    EXPECT_EQ(error.Code(), CatalogErrc::kNoSuchTrack);
  }
  cat::TrackInfo const keptInfo = reader->ListTracks().at(0);
  EXPECT_EQ(reader->ReadBlocks(keptInfo.id, 3, 4), cat::BlockWords(kept.blocks.begin() + 3, kept.blocks.begin() + 7));
}

// A lookup by name sees the catalog as it is after each change, whether or
// not names were looked up before it, and in a catalog opened from its index
// file; names of any bytes are found whole, never by a prefix.
TEST(CatalogStore, NameLookupsFollowEveryChange) {
  ScratchDir dir;
  std::string const path = dir.File("c.mcat");
  std::string const nul("nul\0byte", 8);
  auto ids = [](Catalog const& catalog, std::vector<std::string> const& names) {
    std::vector<std::int64_t> found;
    for (std::string const& name : names) {
      std::optional<cat::TrackInfo> const track = catalog.Find(name);
      found.push_back(track ? track->id : -1);
    }
    return found;
  };
  std::vector<std::string> const names = {"a", "b", "c", nul, "nul"};
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    std::int64_t const a = catalog->Add(TrackOf("a", 1)).id;
    std::int64_t const b = catalog->Add(TrackOf("b", 2)).id;
    EXPECT_EQ(ids(*catalog, names), (std::vector<std::int64_t>{a, b, -1, -1, -1}));
    std::int64_t const c = catalog->Add(TrackOf("c", 3)).id;
    std::int64_t const n = catalog->Add(TrackOf(nul, 4)).id;
    EXPECT_EQ(ids(*catalog, names), (std::vector<std::int64_t>{a, b, c, n, -1}));
    catalog->Remove("a");
    std::int64_t const b2 = catalog->Add(TrackOf("b", 5, 6.0), cat::AddMode::kReplace).id;
    EXPECT_EQ(ids(*catalog, names), (std::vector<std::int64_t>{-1, b2, c, n, -1}));
    std::int64_t const a2 = catalog->Add(TrackOf("a", 6)).id;
    EXPECT_EQ(ids(*catalog, names), (std::vector<std::int64_t>{a2, b2, c, n, -1}));
  }
  auto catalog = Catalog::Open(path, OpenMode::kReadWrite);
  for (cat::TrackInfo const& track : catalog->Tracks()) {
    std::optional<cat::TrackInfo> const found = catalog->Find(track.name);
    ASSERT_TRUE(found.has_value()) << track.name;
    EXPECT_EQ(found->id, track.id);
    EXPECT_EQ(found->source, track.source);
  }
  catalog->Remove("c");
  EXPECT_FALSE(catalog->Find("c").has_value());
  EXPECT_TRUE(catalog->Find(nul).has_value());
}

// Tags come with a file, or alone from a caller that knows them but no file:
// kept either way, and a file of unknown size stays unknown.
TEST(CatalogStore, KeepsTagsOfTracksWhoseFileIsUnknown) {
  ScratchDir dir;
  std::string const path = dir.File("c.mcat");
  cat::NewTrack tagged = TrackOf("tagged", 1);
  tagged.file.artist = "The Band";
  tagged.file.album = "caf\xc3\xa9";
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    cat::TrackInfo const added = catalog->Add(tagged);
    EXPECT_EQ(added.file.artist, "The Band");
    catalog->Add(TrackOf("plain", 2));
  }
  auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
  for (cat::TrackInfo const& track : {*catalog->Find("tagged"), catalog->Tracks().front()}) {
    EXPECT_FALSE(track.file.Known());
    EXPECT_EQ(track.file.title, "");
    EXPECT_EQ(track.file.artist, "The Band");
    EXPECT_EQ(track.file.album, tagged.file.album);
  }
  EXPECT_FALSE(catalog->Find("plain")->file.HasTags());
}

TEST(CatalogStore, RefusesEmptyNamesAndFingerprints) {
  ScratchDir dir;
  auto catalog = Catalog::Open(dir.File("c.mcat"), OpenMode::kCreateIfMissing);
  cat::NewTrack unnamed = TrackOf("", 1);
  cat::NewTrack empty = TrackOf("empty", 1);
  empty.blocks.clear();
  for (cat::NewTrack const& track : {unnamed, empty}) {
    try {
      catalog->Add(track);
      ADD_FAILURE() << "took '" << track.name << "'";
    } catch (CatalogError const& error) {
      EXPECT_EQ(error.Code(), CatalogErrc::kInvalidArgument);
    }
  }
  EXPECT_TRUE(catalog->Tracks().empty());
}

TEST(CatalogStore, OnlyAddingCreatesACatalog) {
  ScratchDir dir;
  std::string const path = dir.File("new.mcat");
  EXPECT_EQ(ErrorOpening(path, OpenMode::kReadOnly), CatalogErrc::kMissing);
  EXPECT_EQ(ErrorOpening(path, OpenMode::kReadWrite), CatalogErrc::kMissing);
  EXPECT_EQ(FileSize(path), -1);
  Catalog::Open(path, OpenMode::kCreateIfMissing);
  EXPECT_EQ(Catalog::Open(path, OpenMode::kReadOnly)->Stats().tracks, 0);
}

// The names in a directory, sorted.
std::vector<std::string> Listing(std::string const& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A catalog of three tracks with no journal and no index beside it, as one
// copied or shipped is.
std::string MakeBareCatalog(ScratchDir const& dir) {
  std::string const path = dir.File("shipped.mcat");
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    for (int t = 0; t < 3; ++t) catalog->Add(TrackOf("t" + std::to_string(t), 70 + t, 20.0));
  }
  std::remove((path + ".index").c_str());
  EXPECT_EQ(FileSize(path + "-wal"), -1);
  return path;
}

// Reading a catalog open read-only: every track listed, one found, stats
// given. 0 when all holds, the number of the first failure otherwise.
int ReadAll(std::string const& path) {
  try {
    auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
    if (catalog->Tracks().size() != 3) return 1;
    if (catalog->Stats().tracks != 3) return 2;
    auto const matches = catalog->Identify(Fingerprint(MakeMusic(71, 8.0)));
    if (matches.empty() || matches.front().track.name != "t1") return 3;
  } catch (CatalogError const&) {
    return 4;
  }
  return 0;
}

// A catalog open read-only never writes its index beside it: one that is
// missing is built in memory.
TEST(CatalogStore, ReadOnlyOpeningWritesNoIndex) {
  ScratchDir dir;
  std::string const path = MakeBareCatalog(dir);
  EXPECT_EQ(ReadAll(path), 0);
  EXPECT_EQ(FileSize(path + ".index"), -1);
}

// A catalog in a directory this process cannot write is read in full, and
// nothing (journal, shared memory, index) appears beside it. Root passes by
// permissions, so as root the reading is done by a child that becomes
// nobody; skipped where neither can be had.
TEST(CatalogStore, CatalogInAnUnwritableDirectoryIsReadWithoutWritingThere) {
  ScratchDir dir;
  std::string const path = MakeBareCatalog(dir);
  std::string const directory = path.substr(0, path.rfind('/'));
  std::vector<std::string> const before = Listing(directory);
  ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    if (access(directory.c_str(), W_OK) == 0) _exit(77);
    _exit(ReadAll(path));
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(directory.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no way to lose the right to write here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failing step (see ReadAll)";
  EXPECT_EQ(Listing(directory), before);
}

// Files that are no catalog, or a damaged one, give their reason, never an
// empty catalog.
TEST(CatalogStore, BadFilesAreRefusedWithTheirReason) {
  ScratchDir dir;
  std::string const good = dir.File("good.mcat");
  {
    auto catalog = Catalog::Open(good, OpenMode::kCreateIfMissing);
    for (int t = 0; t < 6; ++t) catalog->Add(TrackOf("t" + std::to_string(t), 50 + t, 30.0));
  }
  std::string const bytes = ReadFile(good);
  ASSERT_GT(bytes.size(), 20000u);

  struct Case {
    char const* name;
    std::function<void(std::string const&)> make;
    CatalogErrc expected;
  };
  std::vector<Case> const cases = {
      {"text.mcat", [](std::string const& p) { WriteFile(p, "just some text\n"); },
       CatalogErrc::kNotACatalog},
      {"empty.mcat", [](std::string const& p) { WriteFile(p, ""); }, CatalogErrc::kNotACatalog},
      {"other.sqlite",
       [](std::string const& p) { RunSql(p, "CREATE TABLE songs(title TEXT)"); },
       CatalogErrc::kNotACatalog},
      {"newer.mcat",
       [&](std::string const& p) {
         WriteFile(p, bytes);
         RunSql(p, "PRAGMA user_version=2");
       },
       CatalogErrc::kNewerSchema},
      {"truncated.mcat", [&](std::string const& p) { WriteFile(p, bytes.substr(0, bytes.size() / 2)); },
       CatalogErrc::kCorrupt},
      {"header-only.mcat", [&](std::string const& p) { WriteFile(p, bytes.substr(0, 100)); },
       CatalogErrc::kCorrupt},
      {"scribbled.mcat",
       [&](std::string const& p) {
         std::string damaged = bytes;
         for (std::size_t i = 4096; i < damaged.size(); i += 7) damaged[i] = char(damaged[i] ^ 0x5A);
         WriteFile(p, damaged);
       },
       CatalogErrc::kCorrupt},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = dir.File(c.name);
    c.make(path);
    // A damaged file may open and fail on the first read of what is damaged:
    // either way the caller hears of it.
    CatalogErrc code = CatalogErrc::kIo;
    try {
      auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
      catalog->Identify(Fingerprint(MakeMusic(50, 10.0)));
      ADD_FAILURE() << "read as a catalog";
    } catch (CatalogError const& error) {
      code = error.Code();
    }
    EXPECT_EQ(code, c.expected) << cat::ErrcName(code);
    // An empty file is a catalog not yet made (CreationIsAllOrNothing).
    if (FileSize(path) != 0) {
      EXPECT_NE(ErrorOpening(path, OpenMode::kCreateIfMissing), CatalogErrc::kMissing);
    }
  }
}

// Damage inside a track's fingerprint is reported as damage by identifying a
// clip of that track, whether the index beside the catalog is intact (and
// only ranges of the track are read) or gone (and the tracks are read whole).
TEST(CatalogStore, DamagedFingerprintsAreCorruptNeverNoMatch) {
  ScratchDir dir;
  std::string const good = dir.File("good.mcat");
  std::vector<std::int16_t> const music = MakeMusic(71, 30.0);
  std::int64_t damagedId = 0;
  {
    auto catalog = Catalog::Open(good, OpenMode::kCreateIfMissing);
    for (int t = 0; t < 3; ++t) catalog->Add(TrackOf("other " + std::to_string(t), 80 + t, 30.0));
    cat::NewTrack track = TrackOf("damaged", 0, 30.0);
    track.blocks = Fingerprint(music);
    damagedId = catalog->Add(track).id;
    ASSERT_FALSE(catalog->Identify(Fingerprint(Clip(music, 10.0, 8.0))).empty());
  }
  std::string const where = " WHERE track_id = " + std::to_string(damagedId);
  struct Case {
    char const* name;
    std::string sql;
  };
  std::vector<Case> const cases = {
      {"a flipped byte inside a block",
       "UPDATE blocks SET data = substr(data, 1, 800) || CASE WHEN substr(data, 801, 1) = x'00'"
       " THEN x'01' ELSE x'00' END || substr(data, 802)" + where},
      {"a truncated blob", "UPDATE blocks SET data = substr(data, 1, length(data) - 80)" + where},
  };
  cat::BlockWords const clip = Fingerprint(Clip(music, 10.0, 8.0));
  for (Case const& c : cases) {
    for (bool const withIndex : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (withIndex ? ", index intact" : ", index deleted"));
      std::string const path = dir.File("damaged.mcat");
      unlink((path + ".index").c_str());
      WriteFile(path, ReadFile(good));
      if (withIndex) {
        ASSERT_GT(FileSize(good + ".index"), 0);
        WriteFile(path + ".index", ReadFile(good + ".index"));
      }
      RunSql(path, c.sql.c_str());
      try {
        Catalog::Open(path, OpenMode::kReadOnly)->Identify(clip);
        ADD_FAILURE() << "identified a clip of a damaged track";
      } catch (CatalogError const& error) {
        std::string const message = error.what();
        EXPECT_EQ(error.Code(), CatalogErrc::kCorrupt) << message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find("track " + std::to_string(damagedId)), std::string::npos) << message;
      }
      unlink((path + "-wal").c_str());
      unlink((path + "-shm").c_str());
    }
  }
}

// Creating a catalog leaves a whole one or none: an empty file at the path
// (what a creator killed at its start leaves) is no catalog yet and becomes
// one; creators racing for the same new path all add to the one catalog
// that wins; no temporary stays; files of other kinds stay refused (above).
TEST(CatalogStore, CreationIsAllOrNothing) {
  ScratchDir dir;
  std::string const empty = dir.File("empty.mcat");
  WriteFile(empty, "");
  Catalog::Open(empty, OpenMode::kCreateIfMissing)->Add(TrackOf("first", 90));
  EXPECT_EQ(Catalog::Open(empty, OpenMode::kReadOnly)->Tracks().size(), 1u);

  constexpr int kRounds = 20;
  constexpr int kCreators = 8;
  std::vector<cat::NewTrack> tracks;
  for (int c = 0; c < kCreators; ++c) tracks.push_back(TrackOf("c" + std::to_string(c), 91 + c, 4.0));
  for (int round = 0; round < kRounds; ++round) {
    std::string const path = dir.File("race" + std::to_string(round) + ".mcat");
    if (round % 2 == 1) WriteFile(path, "");  // racing on what a killed creator left
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> creators;
    for (int c = 0; c < kCreators; ++c) {
      pid_t const child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(start[1]);
        char go = 0;
        if (read(start[0], &go, 1) < 0) _exit(2);
        try {
          Catalog::Open(path, OpenMode::kCreateIfMissing)->Add(tracks[std::size_t(c)]);
        } catch (CatalogError const& error) {
          std::fprintf(stderr, "%s\n", error.what());
          _exit(1);
        }
        _exit(0);
      }
      creators.push_back(child);
    }
    close(start[0]);
    close(start[1]);  // every creator starts now
    for (pid_t creator : creators) {
      int status = 0;
      waitpid(creator, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_EQ(Catalog::Open(path, OpenMode::kReadOnly)->Tracks().size(), std::size_t(kCreators))
        << "round " << round;
  }
  for (std::string const& name : Listing(dir.File("")))
    EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
}

// A creator killed while it makes a catalog leaves its temporary
// (PATH.new-PID-N and SQLite's files of it); the next open for writing
// removes those of processes that no longer run. A live creator's
// temporary, files of other names and read-only opens leave everything.
TEST(CatalogStore, TemporariesOfKilledCreatorsAreRemovedOnTheNextOpenForWriting) {
  ScratchDir dir;
  std::string const path = dir.File("music.mcat");
  Catalog::Open(path, OpenMode::kCreateIfMissing)->Add(TrackOf("song", 5));
  pid_t const child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::string const gone = std::to_string(child);
  struct Case {
    std::string name;
    bool stays;
  };
  std::vector<Case> const cases = {
      {"music.mcat.new-" + gone + "-2876543210", false},
      {"music.mcat.new-" + gone + "-17-journal", false},
      {"music.mcat.new-" + gone + "-17-wal", false},
      {"music.mcat.new-" + gone + "-17-shm", false},
      {"music.mcat.new-" + std::to_string(getpid()) + "-17", true},
      {"music.mcat.new-" + gone + "-part", true},
      {"music.mcat.new-" + gone, true},
      {"other.mcat.new-" + gone + "-1", true},
  };
  for (Case const& c : cases) WriteFile(dir.File(c.name), "part of a catalog");
  Catalog::Open(path, OpenMode::kReadOnly);
  for (Case const& c : cases) EXPECT_NE(FileSize(dir.File(c.name)), -1) << c.name;
  Catalog::Open(path, OpenMode::kReadWrite);
  for (Case const& c : cases) EXPECT_EQ(FileSize(dir.File(c.name)) != -1, c.stays) << c.name;
  EXPECT_EQ(Catalog::Open(path, OpenMode::kReadOnly)->Tracks().size(), 1u);
}

// A writer killed at any moment leaves a catalog that opens with exactly the
// tracks whose add had committed, each complete.
TEST(CatalogStore, KilledWriterLeavesOnlyWholeTracks) {
  ScratchDir dir;
  std::string const path = dir.File("crash.mcat");
  std::vector<cat::NewTrack> tracks;
  for (int t = 0; t < 40; ++t) tracks.push_back(TrackOf("track " + std::to_string(t), 300 + t, 20.0));
  Catalog::Open(path, OpenMode::kCreateIfMissing);

  for (int round = 0; round < 3; ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      auto catalog = Catalog::Open(path, OpenMode::kReadWrite);
      for (cat::NewTrack const& track : tracks) {
        catalog->Add(track, cat::AddMode::kReplace);
        char done = 1;
        if (write(pipeFds[1], &done, 1) != 1) _exit(2);
      }
      _exit(0);
    }
    close(pipeFds[1]);
    int const killAfter = 3 + round * 7;
    int finished = 0;
    char done;
    while (finished < killAfter && read(pipeFds[0], &done, 1) == 1) ++finished;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(pipeFds[0], &done, 1) == 1) ++finished;
    close(pipeFds[0]);

    auto store = cat::OpenSqliteStore(path, OpenMode::kReadWrite);
    std::vector<cat::TrackInfo> const present = store->ListTracks();
    EXPECT_GE(int(present.size()), finished);
    for (cat::TrackInfo const& info : present) {
      int const t = std::stoi(info.name.substr(6));
      EXPECT_EQ(store->ReadAllBlocks(info.id), tracks[std::size_t(t)].blocks) << info.name;
    }
    auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
    EXPECT_EQ(catalog->Tracks().size(), present.size());
  }
}

}  // namespace
