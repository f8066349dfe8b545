/*
 * Keeps plays in an SQLite table and answers filtered listings and totals from it. Open builds the
 * State, which holds the database and a mutex, and runs Prepare on it before a PlaysLog exists, so
 * the other methods can take the schema for granted. Record, Find and Totals hold the mutex for as
 * long as they use their statement. Find and Totals share one WHERE clause and one binding
 * function, so the same filter picks the same rows in both.
 */
#include <mirel/catalog/PlaysLog.h>

#include <sys/stat.h>

#include <limits>
#include <mutex>

#include <mirel/catalog/CatalogError.h>

#include "SqliteDatabase.h"

namespace korvane::mirel::catalog {

namespace {

// Written into the file by Prepare and read back on every open: this is how a plays log is told
// from another SQLite database.
constexpr std::int64_t kApplicationId = 0x4D504C59;  // "MPLY"
constexpr std::int64_t kSchemaVersion = 1;

// Names are kept as their bytes (blobs), as the catalog keeps track names:
// compared exactly, whatever their encoding.
char const kSchema[] =
    "CREATE TABLE IF NOT EXISTS plays ("
    " id INTEGER PRIMARY KEY,"
    " stream BLOB NOT NULL, track BLOB NOT NULL, track_id INTEGER NOT NULL,"
    " source BLOB NOT NULL, start_time REAL NOT NULL, end_time REAL NOT NULL,"
    " duration REAL NOT NULL, track_offset REAL NOT NULL, speed REAL NOT NULL,"
    " score INTEGER NOT NULL,"
    " UNIQUE (stream, track, start_time));"
    "CREATE INDEX IF NOT EXISTS plays_by_start ON plays (start_time);";

// The window and the two optional names, bound as ?1 to ?6: a name is
// compared only when its flag is set.
char const kWhere[] =
    " WHERE end_time > ?1 AND start_time < ?2 AND (?3 = 0 OR stream = ?4) AND (?5 = 0 OR track = ?6)";

// A failed stat for whatever reason counts as absent, so a path that may not be searched looks the
// same as one that is not there.
bool Exists(std::string const& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The first column of the first row; no row gives 0, the same as an id that was not set.
std::int64_t PragmaValue(SqliteDatabase& db, char const* sql) {
  SqliteStatement statement(db, sql);
  return statement.Step() ? statement.Integer(0) : 0;
}

// An absent bound becomes the lowest or highest finite double and an absent name an empty one with
// its flag at 0, so the SQL text stays the same for every filter. Both bounds are exclusive: a
// play from 10 to 20 is not in a window that starts at 20.
void BindFilter(SqliteStatement& statement, PlayFilter const& filter) {
  double const lowest = -std::numeric_limits<double>::max();
  double const highest = std::numeric_limits<double>::max();
  statement.Bind(1, filter.from.value_or(lowest))
      .Bind(2, filter.to.value_or(highest))
      .Bind(3, std::int64_t(filter.stream.has_value()))
      .BindBytes(4, filter.stream.value_or(""))
      .Bind(5, std::int64_t(filter.track.has_value()))
      .BindBytes(6, filter.track.value_or(""));
}

}  // namespace

struct PlaysLog::State {
  SqliteDatabase db;
  std::mutex mutex;

  State(std::string const& path, bool writable) : db(path, writable, writable) {}

  void Prepare(bool writable) {
    if (writable) {
      // Has to run outside a transaction: SQLite does not switch to WAL within one. With NORMAL in
      // WAL mode a power cut may lose the latest commits but does not corrupt the file.
      db.Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
      if (PragmaValue(db, "PRAGMA application_id") == 0 &&
          PragmaValue(db, "SELECT count(*) FROM sqlite_schema") == 0) {
        // Tables and ids are committed together. A file left with tables but no id would no longer
        // count as empty on the next open, and the check below would refuse it.
        SqliteTransaction transaction(db);
        db.Execute(kSchema);
        db.Execute(("PRAGMA application_id=" + std::to_string(kApplicationId) +
                    "; PRAGMA user_version=" + std::to_string(kSchemaVersion))
                       .c_str());
        transaction.Commit();
      }
    }
    // Read again after the setup, so a file just created passes, while a foreign database, or an
    // empty file opened read-only, is refused.
    if (PragmaValue(db, "PRAGMA application_id") != kApplicationId)
      throw CatalogError(CatalogErrc::kNotACatalog, db.Path() + ": not a plays log");
    if (PragmaValue(db, "PRAGMA user_version") > kSchemaVersion)
      throw CatalogError(CatalogErrc::kNewerSchema,
                         db.Path() + ": written by a newer version of the plays log");
  }

  // `column` is pasted into the SQL, so it must be a column name from the code and not outside
  // text. Only the part of a play inside the window is summed: with a window of 100 to 200, a play
  // from 90 to 130 adds 30 seconds. The longest total comes first, ties by name.
  std::vector<PlayTotal> Totals(char const* column, PlayFilter const& filter) {
    std::string const sql = std::string("SELECT ") + column +
                            ", count(*), total(min(end_time, ?2) - max(start_time, ?1)) FROM plays" + kWhere +
                            " GROUP BY " + column + " ORDER BY 3 DESC, 1";
    std::lock_guard<std::mutex> lock(mutex);
    SqliteStatement statement(db, sql.c_str());
    BindFilter(statement, filter);
    std::vector<PlayTotal> totals;
    while (statement.Step())
      totals.push_back(PlayTotal{statement.Bytes(0), statement.Integer(1), statement.Real(2)});
    return totals;
  }
};

std::unique_ptr<PlaysLog> PlaysLog::Open(std::string const& path, bool writable) {
  if (!writable && !Exists(path))
    throw CatalogError(CatalogErrc::kMissing, path + ": no plays log there");
  auto state = std::make_unique<State>(path, writable);
  state->Prepare(writable);
  return std::unique_ptr<PlaysLog>(new PlaysLog(std::move(state)));
}

PlaysLog::PlaysLog(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because deleting the State through its unique_ptr needs the complete type.
PlaysLog::~PlaysLog() = default;

// Returns false when the stream, track and exact start time are already logged; the earlier row
// then stays as it was, even if the new end or score differs.
bool PlaysLog::Record(Play const& play) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  SqliteStatement insert(
      state_->db,
      "INSERT OR IGNORE INTO plays (stream, track, track_id, source, start_time, end_time,"
      " duration, track_offset, speed, score) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  insert.BindBytes(1, play.stream)
      .BindBytes(2, play.track)
      .Bind(3, play.trackId)
      .BindBytes(4, play.source)
      .Bind(5, play.start)
      .Bind(6, play.end)
      .Bind(7, play.Duration())
      .Bind(8, play.offset)
      .Bind(9, play.speed)
      .Bind(10, std::int64_t(play.score));
  insert.Run();
  // The count belongs to the connection's latest insert, so it must be read before the mutex is
  // released.
  return sqlite3_changes(state_->db.Handle()) > 0;
}

std::vector<Play> PlaysLog::Find(PlayFilter const& filter) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  SqliteStatement select(state_->db,
                         (std::string("SELECT id, stream, track, track_id, source, start_time,"
                                      " end_time, track_offset, speed, score FROM plays") +
                          kWhere + " ORDER BY start_time, stream, id")
                             .c_str());
  BindFilter(select, filter);
  std::vector<Play> plays;
  while (select.Step()) {
    Play play;
    // The indices follow the column order of the SELECT above; change both together.
    play.id = select.Integer(0);
    play.stream = select.Bytes(1);
    play.track = select.Bytes(2);
    play.trackId = select.Integer(3);
    play.source = select.Bytes(4);
    play.start = select.Real(5);
    play.end = select.Real(6);
    play.offset = select.Real(7);
    play.speed = select.Real(8);
    play.score = int(select.Integer(9));
    plays.push_back(std::move(play));
  }
  return plays;
}

std::vector<PlayTotal> PlaysLog::TotalsByTrack(PlayFilter const& filter) const {
  return state_->Totals("track", filter);
}

std::vector<PlayTotal> PlaysLog::TotalsByStream(PlayFilter const& filter) const {
  return state_->Totals("stream", filter);
}

}  // namespace korvane::mirel::catalog
