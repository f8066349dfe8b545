#include "SqliteDatabase.h"

namespace korvane::mirel::catalog {

namespace {

CatalogErrc ErrcOf(int result) {
  switch (result & 0xFF) {
    case SQLITE_CORRUPT:
      return CatalogErrc::kCorrupt;
    case SQLITE_NOTADB:
      return CatalogErrc::kNotACatalog;
    case SQLITE_FULL:
      return CatalogErrc::kFull;
    default:
      return CatalogErrc::kIo;
  }
}

constexpr int kBusyTimeoutMs = 30000;

// "file:PATH?immutable=1" with every byte of PATH that a URI gives a meaning
// to ('?', '#', '%', ...) percent-encoded.
std::string ImmutableUri(std::string const& path) {
  static char const kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char byte : path) {
    bool const plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
                       byte == '_' || byte == '~';
    if (plain) {
      uri += char(byte);
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri + "?immutable=1";
}

// SQLite counts every allocation it makes under one lock for the whole
// process, for statistics this library never reads; readers on many threads
// then spend more time waiting for that lock than reading. The count is
// turned off before the process's first connection. Where the process
// opened SQLite before (an application or a module of its own), the setting
// can no longer change and SQLite stays as it is.
void StopCountingAllocations() {
  static int const once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(once);
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string const& path, bool writable, bool create, bool immutable)
    : path_(path) {
  StopCountingAllocations();
  immutable = immutable && !writable;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
              (create ? SQLITE_OPEN_CREATE : 0) | (immutable ? SQLITE_OPEN_URI : 0) |
              SQLITE_OPEN_NOMUTEX;
  std::string const name = immutable ? ImmutableUri(path) : path;
  int result = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (result != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    sqlite3_close(db_);
    db_ = nullptr;
    throw CatalogError(ErrcOf(result), path + ": cannot open: " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(db_); }

void SqliteDatabase::Execute(char const* sql) {
  char* error = nullptr;
  int result = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (result != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(result);
    sqlite3_free(error);
    throw CatalogError(ErrcOf(result), path_ + ": " + message);
  }
}

void SqliteDatabase::Fail(int result, std::string const& doing) const {
  std::string message = sqlite3_errmsg(db_);
  if (message.empty() || message == "not an error") message = sqlite3_errstr(result);
  CatalogErrc code = ErrcOf(result);
  std::string text = path_ + ": " + doing + ": " + message;
  if (code == CatalogErrc::kNotACatalog) text = path_ + ": not a mirel catalog (" + message + ")";
  if (code == CatalogErrc::kCorrupt) text = path_ + ": the catalog is damaged (" + message + ")";
  throw CatalogError(code, text);
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, char const* sql) : db_(db), sql_(sql) {
  db_.Check(sqlite3_prepare_v2(db_.Handle(), sql, -1, &statement_, nullptr), "reading");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  db_.Check(sqlite3_bind_int64(statement_, index, value), "binding");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, double value) {
  db_.Check(sqlite3_bind_double(statement_, index, value), "binding");
  return *this;
}

SqliteStatement& SqliteStatement::BindBytes(int index, void const* data, std::size_t bytes) {
  // A zero-length blob (not NULL) for empty strings.
  static char const kEmpty = 0;
  db_.Check(sqlite3_bind_blob64(statement_, index, bytes ? data : &kEmpty, bytes, SQLITE_TRANSIENT),
            "binding");
  return *this;
}

bool SqliteStatement::Step() {
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  db_.Fail(result, "reading");
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string SqliteStatement::Bytes(int column) const {
  void const* data = sqlite3_column_blob(statement_, column);
  int bytes = sqlite3_column_bytes(statement_, column);
  if (data == nullptr || bytes <= 0) return std::string();
  return std::string(static_cast<char const*>(data), static_cast<std::size_t>(bytes));
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) {
  db_.Execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::Commit() {
  db_.Execute("COMMIT");
  open_ = false;
}

}  // namespace korvane::mirel::catalog
