#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

// One SQLite connection. Every failure becomes a CatalogError that names the
// catalog and gives SQLite's own message: damage reads as kCorrupt, a file
// that is no database as kNotACatalog, anything else as kIo. An immutable
// connection (read-only only) reads the file as it is, with no locks and no
// -wal or -shm file: for a file on a read-only volume or in a directory this
// process cannot write, which no writer can change meanwhile.
class SqliteDatabase {
 public:
  SqliteDatabase(std::string const& path, bool writable, bool create, bool immutable = false);
  ~SqliteDatabase();
  SqliteDatabase(SqliteDatabase const&) = delete;
  SqliteDatabase& operator=(SqliteDatabase const&) = delete;

  sqlite3* Handle() const { return db_; }
  std::string const& Path() const { return path_; }
  void Execute(char const* sql);
  [[noreturn]] void Fail(int result, std::string const& doing) const;
  void Check(int result, std::string const& doing) const {
    if (result != SQLITE_OK && result != SQLITE_ROW && result != SQLITE_DONE) Fail(result, doing);
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

// A prepared statement; values are only ever passed as bound parameters.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDatabase& db, char const* sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement const&) = delete;
  SqliteStatement& operator=(SqliteStatement const&) = delete;

  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& Bind(int index, double value);
  SqliteStatement& BindBytes(int index, void const* data, std::size_t bytes);
  SqliteStatement& BindBytes(int index, std::string const& bytes) {
    return BindBytes(index, bytes.data(), bytes.size());
  }
  // True while a row is there; false at the end.
  bool Step();
  void Run() { while (Step()) {} }
  void Reset();

  std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double Real(int column) const { return sqlite3_column_double(statement_, column); }
  std::string Bytes(int column) const;
  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  int Type(int column) const { return sqlite3_column_type(statement_, column); }
  int Columns() const { return sqlite3_column_count(statement_); }
  void const* Blob(int column) const { return sqlite3_column_blob(statement_, column); }
  int BlobBytes(int column) const { return sqlite3_column_bytes(statement_, column); }

 private:
  SqliteDatabase& db_;
  sqlite3_stmt* statement_ = nullptr;
  std::string sql_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when left without Commit.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  void Commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace korvane::mirel::catalog
