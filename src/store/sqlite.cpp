/*
 * Implements the store's statement wrapper and exec helpers over the SQLite C API. A named
 * Statement turns any failing prepare, bind or step into stop_program through fail_store. A quiet
 * one from try_prepare only records failed_, which makes step() give false from then on. Row reads
 * check each column's storage class before converting.
 */
#include "store/sqlite.hpp"

namespace orvella {

Statement::Statement(sqlite3* db, std::string_view sql, std::string_view operation)
    : db_(db), stmt_(nullptr), operation_(operation) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail_store(db, operation);
  }
}

std::optional<Statement> Statement::try_prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    // Finalising a null or partly prepared statement is harmless, so the failure path releases
    // whatever prepare left.
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  return Statement(db, stmt, std::nullopt);
}

Statement Statement::borrowed(sqlite3* db, sqlite3_stmt* stmt, std::string_view operation) {
  return Statement(db, stmt, operation, false);
}

Statement::~Statement() {
  if (owned_) {
    // An owned statement is finalised; a borrowed one stays with its owner but is reset and its
    // bindings cleared, so its next use starts unbound.
    sqlite3_finalize(stmt_);
  } else if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), operation_(other.operation_), owned_(other.owned_), failed_(other.failed_) {
  // The source keeps owned_ but loses stmt_, so its destructor finalises a null pointer, which
  // SQLite ignores, or skips the reset.
  other.stmt_ = nullptr;
}

void Statement::check(int rc) {
  // SQLITE_ROW and SQLITE_DONE are the normal step results, not errors.
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  if (operation_) fail_store(db_, *operation_);
  failed_ = true;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the bind.
  check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (!value) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  return bind(index, *value);
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  if (!value) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  return bind(index, std::string_view(*value));
}

bool Statement::step() {
  if (failed_) return false;
  int rc = sqlite3_step(stmt_);
  check(rc);
  return rc == SQLITE_ROW;
}

std::int64_t Row::integer(int column) {
  // Only the INTEGER class is accepted: a REAL 1.5 or the TEXT '7' reads as 0 and marks the row
  // unreadable instead of being converted.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    readable_ = false;
    return 0;
  }
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Row::optional_integer(int column) {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

std::string Row::text(int column) {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    readable_ = false;
    return {};
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Row::optional_text(int column) {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::string> try_exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return std::nullopt;
  std::string text = error != nullptr ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  return text;
}

void exec(sqlite3* db, const char* sql, std::string_view operation) {
  if (auto error = try_exec(db, sql)) {
    stop_program(std::string(operation) + ": " + *error);
  }
}

void in_transaction(sqlite3* db, std::string_view commit_operation, const std::function<void()>& body) {
  exec(db, "BEGIN DEFERRED", "транзакция");
  body();
  if (auto error = try_exec(db, "COMMIT")) {
    // Some commit failures leave the transaction open; the rollback runs only then, so the
    // connection is back in autocommit before the program stops.
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    stop_program(std::string(commit_operation) + ": " + *error);
  }
}

}  // namespace orvella
