// A copy of a live catalog: SQLite's online backup of one consistent state,
// and the search index when it was written at that state.

#include <mirel/catalog/Backup.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <mirel/catalog/CatalogError.h>
#include <mirel/catalog/CatalogStore.h>

#include "IndexFile.h"
#include "SqliteDatabase.h"

namespace korvane::mirel::catalog {

namespace {

// Waits of 10 ms while the catalog is busy (a writer's checkpoint or
// recovery), as long as SQLite's own busy timeout.
constexpr int kBusyRetries = 3000;

bool Exists(std::string const& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

[[noreturn]] void FailIo(std::string const& path, std::string const& what) {
  throw CatalogError(CatalogErrc::kIo, path + ": " + what);
}

void RefuseExisting(std::string const& out) {
  if (Exists(out)) FailIo(out, "already exists; a backup is only written to a new file");
  if (Exists(out + "-wal"))
    FailIo(out + "-wal", "a journal is there that SQLite would apply to the backup; remove it first");
}

// A name beside `target` that no other writer uses.
std::string TemporaryName(std::string const& target) {
  std::random_device device;
  return target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(device());
}

// The directory's entry of a renamed file made durable.
void SyncDirectoryOf(std::string const& path) {
  std::size_t const slash = path.rfind('/');
  std::string const directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int const fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(fsync(fd));
  close(fd);
}

// A file under a temporary name, removed with what SQLite kept beside it
// unless placed.
class PendingFile {
 public:
  explicit PendingFile(std::string const& target) : target_(target), path_(TemporaryName(target)) {}
  ~PendingFile() {
    if (placed_) return;
    for (char const* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }
  PendingFile(PendingFile const&) = delete;
  PendingFile& operator=(PendingFile const&) = delete;
  std::string const& Path() const { return path_; }

  // Moves the file to the target, never over a file that appeared there
  // meanwhile (a hard link fails when the name is taken); where the file
  // system has no hard links, a rename after a last look.
  void PlaceWithoutReplacing() {
    if (link(path_.c_str(), target_.c_str()) == 0) {
      std::remove(path_.c_str());
    } else if (errno == EEXIST) {
      FailIo(target_, "already exists; a backup is only written to a new file");
    } else {
      if (Exists(target_)) FailIo(target_, "already exists; a backup is only written to a new file");
      if (std::rename(path_.c_str(), target_.c_str()) != 0)
        FailIo(target_, std::string("cannot write the backup: ") + std::strerror(errno));
    }
    placed_ = true;
    SyncDirectoryOf(target_);
  }

 private:
  std::string target_;
  std::string path_;
  bool placed_ = false;
};

struct CopiedState {
  std::string catalogId;
  std::uint64_t generation = 0;
};

std::string CatalogIdOf(SqliteDatabase& db) {
  SqliteStatement statement(db, "SELECT value FROM catalog_meta WHERE key = 'catalog_id'");
  return statement.Step() ? statement.Bytes(0) : std::string();
}

std::uint64_t GenerationOf(SqliteDatabase& db) {
  SqliteStatement statement(db, "SELECT value FROM catalog_meta WHERE key = 'generation'");
  return statement.Step() ? static_cast<std::uint64_t>(statement.Integer(0)) : 0;
}

// Every page of the catalog in one step, so in one read transaction: the
// copy holds one state of the catalog, the -wal's tracks included, however
// much is written meanwhile.
CopiedState CopyDatabase(std::string const& catalog, std::string const& copy) {
  SqliteDatabase source(catalog, false, false);
  SqliteDatabase target(copy, true, true);
  sqlite3_backup* backup = sqlite3_backup_init(target.Handle(), "main", source.Handle(), "main");
  if (!backup) target.Fail(sqlite3_errcode(target.Handle()), "writing the backup");
  int result = SQLITE_OK;
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    result = sqlite3_backup_step(backup, -1);
    if (result != SQLITE_BUSY && result != SQLITE_LOCKED) break;
    sqlite3_sleep(10);
  }
  sqlite3_backup_finish(backup);
  if (result != SQLITE_DONE) target.Fail(result, "writing the backup");
  CopiedState state;
  state.catalogId = CatalogIdOf(target);
  state.generation = GenerationOf(target);
  return state;  // closing `target` checkpoints its journal into the file
}

// Copies the index file at `from` to `to` (through a temporary renamed into
// place) when it is a complete index of the copied state; false otherwise,
// and when it cannot be copied: the index is a cache that the copy rebuilds.
bool CopyCurrentIndex(std::string const& from, std::string const& to, CopiedState const& state) {
  if (state.generation == 0) return false;
  int const in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // A writer that extends the index in place holds it locked meanwhile.
  static_cast<void>(flock(in, LOCK_SH));
  std::string const temporary = TemporaryName(to);
  int const out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool copied = out >= 0;
  if (copied) {
    // Locked as the index's own writers lock their temporaries (see
    // RemoveStaleIndexTemporaries).
    static_cast<void>(flock(out, LOCK_EX | LOCK_NB));
    char buffer[1 << 16];
    for (;;) {
      ssize_t const got = read(in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        copied = got == 0;
        break;
      }
      for (ssize_t done = 0; copied && done < got;) {
        ssize_t const put = write(out, buffer + done, std::size_t(got - done));
        if (put < 0 && errno == EINTR) continue;
        copied = put > 0;
        done += put;
      }
      if (!copied) break;
    }
    copied = copied && fsync(out) == 0;
    copied = close(out) == 0 && copied;
  }
  close(in);
  if (copied) {
    IndexFileContents const contents = MapIndexFile(temporary, state.catalogId);
    copied = !contents.segments.empty() && contents.generation == state.generation;
  }
  copied = copied && std::rename(temporary.c_str(), to.c_str()) == 0;
  if (!copied) {
    std::remove(temporary.c_str());
    return false;
  }
  SyncDirectoryOf(to);
  return true;
}

}  // namespace

BackupResult BackupCatalog(std::string const& catalog, std::string const& out) {
  RefuseExisting(out);
  // A missing, foreign or damaged catalog is refused as Open refuses it.
  std::unique_ptr<CatalogStore> store = OpenSqliteStore(catalog, OpenMode::kReadOnly);
  PendingFile copy(out);
  CopiedState const state = CopyDatabase(catalog, copy.Path());
  if (Exists(copy.Path() + "-wal"))
    FailIo(out, "cannot write the backup: its journal was not written back into it");
  if (state.catalogId != store->CatalogId())
    FailIo(out, "cannot write the backup: " + catalog + " was replaced while it was copied");
  copy.PlaceWithoutReplacing();
  BackupResult result;
  std::string const indexPath = store->IndexFilePath();
  if (!indexPath.empty()) result.indexCopied = CopyCurrentIndex(indexPath, out + ".index", state);
  return result;
}

}  // namespace korvane::mirel::catalog
