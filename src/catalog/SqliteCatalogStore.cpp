// The default catalog store: one SQLite 3 file in write-ahead-log mode.
//
// Schema 1:
//   catalog_meta(key, value)  'catalog_id' (random, made at creation),
//                             'generation' (random, new in every change)
//   tracks(id, name, source, duration, added, block_count, checksum)
//   blocks(track_id, data)    the fingerprint, 8 bytes a block
// Names and sources are stored as blobs, so every byte of them comes back as
// it went in. Ids come from AUTOINCREMENT: a removed track's id is never
// given to another, so an index that names tracks by id cannot confuse them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <ctime>
#include <mutex>
#include <random>
#include <unordered_set>
#include <vector>

#include <mirel/catalog/CatalogStore.h>

#include "BlockBytes.h"
#include "SqliteDatabase.h"
#include "StaleTemporaries.h"

namespace korvane::mirel::catalog {

CatalogStore::~CatalogStore() = default;

void CatalogStore::UpdateSourceFile(std::int64_t, SourceFile const&) {}

namespace {

constexpr std::int64_t kApplicationId = 0x4D43544C;  // "MCTL"
constexpr std::int64_t kSchemaVersion = 1;
constexpr int kBusyWaitMs = 30000;  // as SqliteDatabase's busy timeout

char const kCreateSchema[] =
    "CREATE TABLE IF NOT EXISTS catalog_meta(key TEXT PRIMARY KEY NOT NULL, value BLOB)"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS tracks("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name BLOB NOT NULL UNIQUE,"
    " source BLOB NOT NULL,"
    " duration REAL NOT NULL,"
    " added INTEGER NOT NULL,"
    " block_count INTEGER NOT NULL,"
    " checksum INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS blocks(track_id INTEGER PRIMARY KEY NOT NULL, data BLOB NOT NULL);";

// The source files of tracks, in a table of its own so that catalogs made
// before it are read as they are, and a writer that knows nothing of it
// (removing a track, leaving its row behind) leaves nothing wrong: track ids
// are never given again, and only rows of tracks that exist are read.
char const kCreateSourceFiles[] =
    "CREATE TABLE IF NOT EXISTS track_files("
    " track_id INTEGER PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL,"
    " modified_ns INTEGER NOT NULL,"
    " title BLOB NOT NULL,"
    " artist BLOB NOT NULL,"
    " album BLOB NOT NULL);";

char const kTrackColumns[] =
    "SELECT t.id, t.name, t.source, t.duration, t.added, t.block_count, t.checksum";
char const kSourceFileColumns[] =
    ", f.size, f.modified_ns, f.title, f.artist, f.album FROM tracks t"
    " LEFT JOIN track_files f ON f.track_id = t.id";

bool FileExists(std::string const& path, std::int64_t* bytes = nullptr) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  if (bytes) *bytes = info.st_size;
  return true;
}

// A creator killed while it made a catalog leaves its temporary
// (PATH.new-PID-N, and SQLite's -journal, -wal or -shm of it): those of
// processes that no longer run are removed. Never throws.
void RemoveStaleCreationTemporaries(std::string const& path) {
  for (std::string const& file :
       TemporariesOfGoneProcesses(path, ".new-", {"-journal", "-wal", "-shm"}))
    unlink(file.c_str());
}

std::int64_t FileBytes(std::string const& path) {
  std::int64_t bytes = 0;
  return FileExists(path, &bytes) ? bytes : 0;
}

std::int64_t PragmaValue(SqliteDatabase& db, char const* sql) {
  SqliteStatement statement(db, sql);
  return statement.Step() ? statement.Integer(0) : 0;
}

std::string RandomCatalogId() {
  std::random_device device;
  static char const kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    unsigned value = device();
    for (int nibble = 0; nibble < 4; ++nibble) id += kHex[(value >> (4 * nibble)) & 0xF];
  }
  return id;
}

class SqliteCatalogStore : public CatalogStore {
 public:
  SqliteCatalogStore(std::string const& path, OpenMode mode)
      : path_(path), writable_(mode != OpenMode::kReadOnly) {
    std::int64_t bytes = 0;
    bool const exists = FileExists(path, &bytes);
    if (!exists && mode != OpenMode::kCreateIfMissing)
      throw CatalogError(CatalogErrc::kMissing,
                         path + ": no such catalog");
    if (exists) {
      struct stat info {};
      if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw CatalogError(CatalogErrc::kNotACatalog, path + ": not a mirel catalog (not a file)");
    }
    if (writable_) {
      RemoveStaleCreationTemporaries(path);
      if (!exists) CreateBeside(path);
      writer_ = std::make_unique<SqliteDatabase>(path, true, false);
      // An empty file is a catalog whose creation never finished (or had not
      // begun): it gets the schema, under SQLite's lock, once.
      if (exists && bytes == 0 && mode == OpenMode::kCreateIfMissing) CreateSchema(*writer_);
      CheckSchema(*writer_);
      EnterWal(*writer_);
      writer_->Execute("PRAGMA synchronous=NORMAL;");
      sourceFiles_ = HasTable(*writer_, "track_files");
      catalogId_ = ReadCatalogId(*writer_);
    } else {
      OpenForReading();
    }
  }

  std::string const& Location() const override { return path_; }
  std::string CatalogId() override { return catalogId_; }
  bool Writable() const override { return writable_; }

  std::vector<TrackInfo> ListTracks() override {
    Reader reader(*this);
    SqliteStatement statement(*reader, TrackQuery(" ORDER BY t.id").c_str());
    std::vector<TrackInfo> tracks;
    while (statement.Step()) tracks.push_back(ReadTrack(statement));
    return tracks;
  }

  TrackInfo ReadTrack(std::int64_t id) override {
    Reader reader(*this);
    SqliteStatement statement(*reader, TrackQuery(" WHERE t.id = ?1").c_str());
    statement.Bind(1, id);
    if (!statement.Step()) throw NoTrack(id);
    return ReadTrack(statement);
  }

  void UpdateSourceFile(std::int64_t id, SourceFile const& file) override {
    RequireWritable();
    std::lock_guard<std::mutex> lock(writerMutex_);
    SqliteDatabase& db = *writer_;
    SqliteTransaction transaction(db);
    SqliteStatement exists(db, "SELECT 1 FROM tracks WHERE id = ?1");
    exists.Bind(1, id);
    if (!exists.Step()) throw NoTrack(id);
    db.Execute(kCreateSourceFiles);
    WriteSourceFile(db, id, file);
    transaction.Commit();
    sourceFiles_ = true;
  }

  std::uint64_t Generation() override {
    Reader reader(*this);
    return ReadGeneration(*reader);
  }

  AddedTrack AddTrack(NewTrack const& track, bool replace) override {
    RequireWritable();
    std::lock_guard<std::mutex> lock(writerMutex_);
    SqliteDatabase& db = *writer_;
    SqliteTransaction transaction(db);
    AddedTrack added;
    std::int64_t existing = FindId(db, track.name);
    if (existing != 0) {
      if (!replace)
        throw CatalogError(CatalogErrc::kNameTaken,
                           path_ + ": a track of that name is already in the catalog");
      DeleteTrack(db, existing);
      added.replacedId = existing;
    }
    if (Kept(track.file)) db.Execute(kCreateSourceFiles);
    added.track = InsertTrack(db, track);
    added.previousGeneration = ReadGeneration(db);
    added.generation = NewGeneration(db);
    transaction.Commit();
    if (Kept(track.file)) sourceFiles_ = true;
    return added;
  }

  RemovedTrack RemoveTrack(std::string const& name) override {
    RequireWritable();
    std::lock_guard<std::mutex> lock(writerMutex_);
    SqliteDatabase& db = *writer_;
    SqliteTransaction transaction(db);
    std::int64_t id = FindId(db, name);
    if (id == 0) throw CatalogError(CatalogErrc::kNoSuchTrack, path_ + ": no track of that name");
    DeleteTrack(db, id);
    RemovedTrack removed;
    removed.id = id;
    removed.previousGeneration = ReadGeneration(db);
    removed.generation = NewGeneration(db);
    transaction.Commit();
    return removed;
  }

  // A track's checksum covers its whole fingerprint, so the first range read
  // of a track reads it whole and checks it: damage inside a track is then
  // reported as such, never taken for a fingerprint that does not match.
  // Later ranges of a track checked once are read as they are (its id is
  // never given to another track, and its blocks never change).
  BlockWords ReadBlocks(std::int64_t id, std::int64_t first, std::int64_t count) override {
    if (!IsVerified(id)) return Slice(ReadAllBlocks(id), first, count);
    Reader reader(*this);
    sqlite3_blob* blob = nullptr;
    int result = sqlite3_blob_open(reader->Handle(), "main", "blocks", "data", id, 0, &blob);
    if (result != SQLITE_OK) {
      sqlite3_blob_close(blob);
      if ((result & 0xFF) == SQLITE_ERROR) throw NoTrack(id);
      reader->Fail(result, "reading a fingerprint");
    }
    std::int64_t const total = sqlite3_blob_bytes(blob) / std::int64_t(kBytesPerBlock);
    first = std::max<std::int64_t>(0, first);
    std::int64_t const end = std::min(total, first + std::max<std::int64_t>(0, count));
    BlockWords words(static_cast<std::size_t>(std::max<std::int64_t>(0, end - first)));
    if (!words.empty()) {
      std::vector<unsigned char> bytes(words.size() * kBytesPerBlock);
      result = sqlite3_blob_read(blob, bytes.data(), int(bytes.size()),
                                 int(first * std::int64_t(kBytesPerBlock)));
      if (result != SQLITE_OK) {
        sqlite3_blob_close(blob);
        reader->Fail(result, "reading a fingerprint");
      }
      BytesToWords(bytes.data(), words.size(), words.data());
    }
    sqlite3_blob_close(blob);
    return words;
  }

  BlockWords ReadAllBlocks(std::int64_t id) override {
    Reader reader(*this);
    // One statement, so one state of the catalog: a track and its blocks are
    // added and removed together, so a track without its row of blocks is
    // damage, never a track being removed.
    SqliteStatement statement(*reader,
                              "SELECT t.block_count, t.checksum, b.data, b.track_id IS NULL FROM tracks t"
                              " LEFT JOIN blocks b ON b.track_id = t.id WHERE t.id = ?1");
    statement.Bind(1, id);
    if (!statement.Step()) throw NoTrack(id);
    if (statement.Integer(3) != 0) throw Damaged("track " + std::to_string(id) + " has no fingerprint");
    std::int64_t const count = statement.Integer(0);
    std::uint64_t const checksum = static_cast<std::uint64_t>(statement.Integer(1));
    std::int64_t const bytes = statement.BlobBytes(2);
    if (count < 0 || bytes != count * std::int64_t(kBytesPerBlock))
      throw Damaged("track " + std::to_string(id) + " has a fingerprint of the wrong size");
    BlockWords words(static_cast<std::size_t>(count));
    if (count > 0)
      BytesToWords(static_cast<unsigned char const*>(statement.Blob(2)), words.size(), words.data());
    if (BlockChecksum(words) != checksum)
      throw Damaged("the fingerprint of track " + std::to_string(id) +
                    " does not match its checksum");
    MarkVerified(id);
    return words;
  }

  std::int64_t StoredBytes() override {
    return FileBytes(path_) + FileBytes(path_ + "-wal");
  }

  std::string IndexFilePath() const override { return path_ + ".index"; }

 private:
  // A connection from the pool of readers, returned when done.
  class Reader {
   public:
    explicit Reader(SqliteCatalogStore& store) : store_(store), db_(store.OpenReader()) {}
    ~Reader() { store_.ReturnReader(std::move(db_)); }
    SqliteDatabase& operator*() { return *db_; }
    SqliteDatabase* operator->() { return db_.get(); }

   private:
    SqliteCatalogStore& store_;
    std::unique_ptr<SqliteDatabase> db_;
  };

  std::unique_ptr<SqliteDatabase> OpenReader() {
    {
      std::lock_guard<std::mutex> lock(readersMutex_);
      if (!idleReaders_.empty()) {
        auto reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
        return reader;
      }
    }
    // A reader of a file it may write opens it so, though it never writes:
    // the last connection to close then folds the -wal into the catalog and
    // removes it and the -shm, which a read-only connection leaves behind.
    bool const tidiesOnClose = !immutable_ && access(path_.c_str(), W_OK) == 0;
    auto reader = std::make_unique<SqliteDatabase>(path_, tidiesOnClose, false, immutable_);
    CheckSchema(*reader);
    return reader;
  }

  bool IsVerified(std::int64_t id) {
    std::lock_guard<std::mutex> lock(verifiedMutex_);
    return verified_.count(id) != 0;
  }

  void MarkVerified(std::int64_t id) {
    std::lock_guard<std::mutex> lock(verifiedMutex_);
    verified_.insert(id);
  }

  // Blocks [first, first + count) of a whole fingerprint, fewer where it ends.
  static BlockWords Slice(BlockWords const& words, std::int64_t first, std::int64_t count) {
    std::int64_t const total = std::int64_t(words.size());
    first = std::min(total, std::max<std::int64_t>(0, first));
    std::int64_t const end = std::min(total, first + std::max<std::int64_t>(0, count));
    return BlockWords(words.begin() + first, words.begin() + std::max(first, end));
  }

  // A catalog nobody can change meanwhile (its directory is not writable
  // here and no journal holds newer pages) is read immutable: SQLite needs
  // no -shm or -wal beside it, so read-only volumes and directories serve.
  // One that cannot be read in the usual way for want of room or rights for
  // them is read so too when its journal is empty.
  void OpenForReading() {
    immutable_ = FileBytes(path_ + "-wal") == 0 && !DirectoryWritable(path_);
    std::unique_ptr<SqliteDatabase> reader;
    try {
      reader = OpenReader();
    } catch (CatalogError const& error) {
      bool const roomOrRights = error.Code() == CatalogErrc::kIo || error.Code() == CatalogErrc::kFull;
      if (immutable_ || !roomOrRights || FileBytes(path_ + "-wal") != 0) throw;
      immutable_ = true;
      reader = OpenReader();
    }
    catalogId_ = ReadCatalogId(*reader);
    sourceFiles_ = HasTable(*reader, "track_files");
    ReturnReader(std::move(reader));
  }

  static bool DirectoryWritable(std::string const& path) {
    return access(DirectoryOf(path).c_str(), W_OK) == 0;
  }

  // The new catalog is made whole in a temporary file beside `path` and
  // linked into place only while nothing is there, so that a process killed
  // meanwhile leaves no half catalog and of two creators at once the second
  // opens the first one's catalog.
  static void CreateBeside(std::string const& path) {
    std::random_device device;
    std::string const temporary =
        path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(device());
    try {
      SqliteDatabase db(temporary, true, true);
      CreateSchema(db);
      EnterWal(db);  // born in WAL mode: its openers need not switch it at once
    } catch (CatalogError const& error) {
      unlink(temporary.c_str());
      unlink((temporary + "-journal").c_str());
      throw CatalogError(error.Code(), path + ": cannot create the catalog: " + error.what());
    }
    bool placed = link(temporary.c_str(), path.c_str()) == 0;
    int error = placed ? 0 : errno;
    if (!placed && error != EEXIST) {
      // Where there are no hard links.
      placed = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
      error = placed ? 0 : errno;
    }
    unlink(temporary.c_str());
    if (!placed && error != EEXIST)
      throw CatalogError(error == ENOSPC ? CatalogErrc::kFull : CatalogErrc::kIo,
                         path + ": cannot create the catalog: " + std::strerror(error));
    SyncDirectory(path);
  }

  // Switching to WAL takes the file for a moment and does not wait for
  // SQLite's busy handler: a catalog that other openers are switching too is
  // asked again until it is done or the usual busy time has passed.
  static void EnterWal(SqliteDatabase& db) {
    constexpr int kPauseMs = 5;
    for (int waited = 0;; waited += kPauseMs) {
      int const result = sqlite3_exec(db.Handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      bool const busy = (result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED;
      if (!busy || waited >= kBusyWaitMs) return db.Check(result, "switching to WAL");
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    }
  }

  static void SyncDirectory(std::string const& path) {
    int const fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(fsync(fd));
    close(fd);
  }

  void ReturnReader(std::unique_ptr<SqliteDatabase> reader) {
    if (!reader) return;
    std::lock_guard<std::mutex> lock(readersMutex_);
    idleReaders_.push_back(std::move(reader));
  }

  void RequireWritable() const {
    if (!writable_)
      throw CatalogError(CatalogErrc::kInvalidArgument, path_ + ": the catalog is open read-only");
  }

  CatalogError NoTrack(std::int64_t id) const {
    return CatalogError(CatalogErrc::kNoSuchTrack,
                        path_ + ": no track with id " + std::to_string(id));
  }
  CatalogError Damaged(std::string const& what) const {
    return CatalogError(CatalogErrc::kCorrupt, path_ + ": the catalog is damaged: " + what);
  }

  static void CreateSchema(SqliteDatabase& db) {
    SqliteTransaction transaction(db);
    if (PragmaValue(db, "PRAGMA application_id") == 0 &&
        PragmaValue(db, "SELECT count(*) FROM sqlite_schema") == 0) {
      db.Execute(kCreateSchema);
      SqliteStatement meta(db, "INSERT INTO catalog_meta(key, value) VALUES ('catalog_id', ?1)");
      meta.BindBytes(1, RandomCatalogId()).Run();
      db.Execute(("PRAGMA application_id=" + std::to_string(kApplicationId) +
                  "; PRAGMA user_version=" + std::to_string(kSchemaVersion))
                     .c_str());
    }
    transaction.Commit();
  }

  void CheckSchema(SqliteDatabase& db) const {
    std::int64_t const application = PragmaValue(db, "PRAGMA application_id");
    if (application != kApplicationId)
      throw CatalogError(CatalogErrc::kNotACatalog,
                         path_ + ": not a mirel catalog (an SQLite database of another kind)");
    std::int64_t const version = PragmaValue(db, "PRAGMA user_version");
    if (version > kSchemaVersion)
      throw CatalogError(CatalogErrc::kNewerSchema,
                         path_ + ": the catalog was written by a newer mirel (schema " +
                             std::to_string(version) + "; this one reads schema " +
                             std::to_string(kSchemaVersion) + "); upgrade mirel to read it");
    if (version < 1) throw Damaged("its schema version is " + std::to_string(version));
    CheckTables(db);
    CheckLength(db);
  }

  void CheckTables(SqliteDatabase& db) const {
    SqliteStatement tables(db,
                           "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN"
                           " ('catalog_meta', 'tracks', 'blocks')");
    if (!tables.Step() || tables.Integer(0) != 3) throw Damaged("tables are missing");
  }

  // A file shorter than its pages is truncated (only the journal may hold
  // pages the file does not have yet).
  void CheckLength(SqliteDatabase& db) const {
    if (FileBytes(path_ + "-wal") > 0) return;
    std::int64_t const pages = PragmaValue(db, "PRAGMA page_count");
    std::int64_t const pageSize = PragmaValue(db, "PRAGMA page_size");
    if (FileBytes(path_) < pages * pageSize) throw Damaged("the file is truncated");
  }

  static bool HasTable(SqliteDatabase& db, char const* name) {
    // Names are text in the schema table; bound as bytes they would never match.
    SqliteStatement statement(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = CAST(?1 AS TEXT)");
    statement.BindBytes(1, std::string(name));
    return statement.Step();
  }

  std::string ReadCatalogId(SqliteDatabase& db) const {
    SqliteStatement statement(db, "SELECT value FROM catalog_meta WHERE key = 'catalog_id'");
    if (!statement.Step()) throw Damaged("it has no catalog id");
    return statement.Bytes(0);
  }

  // The tracks' columns, with their source files where the catalog keeps
  // them, then `condition`.
  std::string TrackQuery(char const* condition) const {
    if (!sourceFiles_) return std::string(kTrackColumns) + " FROM tracks t" + condition;
    return std::string(kTrackColumns) + kSourceFileColumns + condition;
  }

  // A source file is kept when its size is known or it has tags (a track
  // added with tags but no file keeps its size unknown).
  static bool Kept(SourceFile const& file) { return file.Known() || file.HasTags(); }

  static void WriteSourceFile(SqliteDatabase& db, std::int64_t id, SourceFile const& file) {
    SqliteStatement row(db,
                        "INSERT OR REPLACE INTO track_files(track_id, size, modified_ns, title, artist,"
                        " album) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    row.Bind(1, id)
        .Bind(2, file.size)
        .Bind(3, file.modifiedNs)
        .BindBytes(4, file.title)
        .BindBytes(5, file.artist)
        .BindBytes(6, file.album)
        .Run();
  }

  static TrackInfo ReadTrack(SqliteStatement const& statement) {
    TrackInfo track;
    track.id = statement.Integer(0);
    track.name = statement.Bytes(1);
    track.source = statement.Bytes(2);
    track.duration = statement.Real(3);
    track.addedAt = statement.Integer(4);
    track.blockCount = statement.Integer(5);
    track.checksum = static_cast<std::uint64_t>(statement.Integer(6));
    if (statement.Columns() > 7 && !statement.IsNull(7)) {
      track.file.size = statement.Integer(7);
      track.file.modifiedNs = statement.Integer(8);
      track.file.title = statement.Bytes(9);
      track.file.artist = statement.Bytes(10);
      track.file.album = statement.Bytes(11);
    }
    return track;
  }

  static std::uint64_t ReadGeneration(SqliteDatabase& db) {
    SqliteStatement statement(db, "SELECT value FROM catalog_meta WHERE key = 'generation'");
    return statement.Step() ? static_cast<std::uint64_t>(statement.Integer(0)) : 0;
  }

  static std::uint64_t NewGeneration(SqliteDatabase& db) {
    std::uint64_t generation = 0;
    std::random_device device;
    while (generation == 0) generation = std::uint64_t(device()) << 32 ^ device();
    SqliteStatement statement(
        db, "INSERT OR REPLACE INTO catalog_meta(key, value) VALUES ('generation', ?1)");
    statement.Bind(1, static_cast<std::int64_t>(generation)).Run();
    return generation;
  }

  static std::int64_t FindId(SqliteDatabase& db, std::string const& name) {
    SqliteStatement statement(db, "SELECT id FROM tracks WHERE name = ?1");
    statement.BindBytes(1, name);
    return statement.Step() ? statement.Integer(0) : 0;
  }

  static void DeleteTrack(SqliteDatabase& db, std::int64_t id) {
    SqliteStatement blocks(db, "DELETE FROM blocks WHERE track_id = ?1");
    blocks.Bind(1, id).Run();
    SqliteStatement tracks(db, "DELETE FROM tracks WHERE id = ?1");
    tracks.Bind(1, id).Run();
    if (!HasTable(db, "track_files")) return;
    SqliteStatement files(db, "DELETE FROM track_files WHERE track_id = ?1");
    files.Bind(1, id).Run();
  }

  static TrackInfo InsertTrack(SqliteDatabase& db, NewTrack const& track) {
    TrackInfo info;
    info.name = track.name;
    info.source = track.source;
    info.blockCount = static_cast<std::int64_t>(track.blocks.size());
    info.duration = track.duration >= 0.0 ? track.duration
                                          : double(info.blockCount) / kBlocksPerSecond;
    info.addedAt = static_cast<std::int64_t>(std::time(nullptr));
    info.checksum = BlockChecksum(track.blocks);
    SqliteStatement insert(db,
                           "INSERT INTO tracks(name, source, duration, added, block_count, checksum)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.BindBytes(1, info.name)
        .BindBytes(2, info.source)
        .Bind(3, info.duration)
        .Bind(4, info.addedAt)
        .Bind(5, info.blockCount)
        .Bind(6, static_cast<std::int64_t>(info.checksum))
        .Run();
    info.id = sqlite3_last_insert_rowid(db.Handle());
    std::vector<unsigned char> bytes(track.blocks.size() * kBytesPerBlock);
    WordsToBytes(track.blocks.data(), track.blocks.size(), bytes.data());
    SqliteStatement blocks(db, "INSERT INTO blocks(track_id, data) VALUES (?1, ?2)");
    blocks.Bind(1, info.id).BindBytes(2, bytes.data(), bytes.size()).Run();
    if (Kept(track.file)) {
      WriteSourceFile(db, info.id, track.file);
      info.file = track.file;
    }
    return info;
  }

  std::string path_;
  bool writable_;
  bool immutable_ = false;  // readers open the file immutable (OpenForReading)
  std::atomic<bool> sourceFiles_{false};  // the catalog has its table of source files
  std::string catalogId_;
  std::mutex writerMutex_;
  std::unique_ptr<SqliteDatabase> writer_;
  std::mutex readersMutex_;
  std::vector<std::unique_ptr<SqliteDatabase>> idleReaders_;
  std::mutex verifiedMutex_;
  std::unordered_set<std::int64_t> verified_;  // tracks whose blocks matched their checksum
};

}  // namespace

std::unique_ptr<CatalogStore> OpenSqliteStore(std::string const& path, OpenMode mode) {
  return std::make_unique<SqliteCatalogStore>(path, mode);
}

}  // namespace korvane::mirel::catalog
