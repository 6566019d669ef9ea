/*
 * Keeps projects and settings in SQLite through short-lived prepared statements. Each public
 * operation takes the connection mutex and then calls file-local helpers that do no locking, while
 * writes also pass through one transaction wrapper. Errors travel back as results carrying
 * SQLite's message, and a missing setting is an empty optional rather than an error. Opening a
 * database sets the connection options first and then creates the tables, before any caller can
 * reach the object.
 */
#include "db/database.h"

#include <sqlite3.h>

#include <chrono>

namespace kelvo {

namespace {

// Run on each open, so every statement must tolerate an existing table. The UNIQUE and PRIMARY KEY
// rules on the setting keys are what make INSERT OR REPLACE overwrite a value instead of adding a
// second row.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT NOT NULL,\n"
    "    path TEXT NOT NULL UNIQUE,\n"
    "    created_at INTEGER NOT NULL,\n"
    "    updated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS project_settings (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    project_id INTEGER NOT NULL,\n"
    "    key TEXT NOT NULL,\n"
    "    value TEXT,\n"
    "    FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,\n"
    "    UNIQUE(project_id, key)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS app_settings (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT\n"
    ")",
};

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// SQLite's message describes the latest call on the connection, so this must run before another
// call replaces it.
KelvoError db_error(sqlite3* db) { return KelvoError::database(sqlite3_errmsg(db)); }

// A prepared statement with bound parameters, finalised on scope exit.
class Statement {
 public:
  // A failure to prepare is kept in rc_. Later binds then do nothing and step returns that code,
  // so callers can bind freely and check once at the end.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK; }
  // Parameter indexes start at 1, unlike the column indexes below, which start at 0.
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be passed.
  void bind(int index, const std::string& text) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
  }
  // Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
  int step() {
    if (rc_ != SQLITE_OK) return rc_;
    return sqlite3_step(stmt_);
  }
  // Runs a statement that returns no rows.
  Status run() {
    int rc = step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return db_error(db_);
    return ok_status();
  }
  // Valid only after step has returned SQLITE_ROW. NULL is reported as an error, not as an empty
  // string.
  Result<std::string> text_column(int index) {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL)
      return KelvoError::database("Invalid column type Null at index: " + std::to_string(index) +
                                  ", name: " + sqlite3_column_name(stmt_, index));
    // The text is fetched before its length, since fetching may convert the value and the length
    // must match the converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index)));
  }
  int64_t int_column(int index) { return sqlite3_column_int64(stmt_, index); }
  int column_type(int index) { return sqlite3_column_type(stmt_, index); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Reads the text of the first row of a one-column query, if any.
Result<std::optional<std::string>> first_text(sqlite3* db, Statement& st) {
  int rc = st.step();
  // No row is a success with an empty optional, which callers take as "not set".
  if (rc == SQLITE_DONE) return std::optional<std::string>{};
  if (rc != SQLITE_ROW) return db_error(db);
  KELVO_TRY(std::string value, st.text_column(0));
  return std::optional<std::string>(std::move(value));
}

Status exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
  return ok_status();
}

// Runs `body` between BEGIN IMMEDIATE and COMMIT. The write lock is taken up
// front, where the busy timeout applies, so two processes writing at once
// wait for each other instead of one failing with "database is locked" when
// it would upgrade a read lock; a failure of the body undoes all of it.
template <class Body>
auto in_write_transaction(sqlite3* db, Body body) -> decltype(body()) {
  // If BEGIN fails, no transaction is open, so this returns without a rollback. The body must not
  // start another transaction, as SQLite does not nest BEGIN.
  KELVO_CHECK(exec(db, "BEGIN IMMEDIATE"));
  auto result = body();
  if (result.ok()) {
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return result;
    // A failed COMMIT can leave the transaction open, so control falls through to the rollback.
    // The message is captured first, before ROLLBACK can replace it.
    result = db_error(db);
  }
  // The return code is ignored so that the caller gets the original error. SQLite may already have
  // rolled back by itself, in which case this merely fails.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

Result<std::optional<std::string>> app_setting(sqlite3* db, const std::string& key) {
  Statement st(db, "SELECT value FROM app_settings WHERE key = ?1");
  st.bind(1, key);
  return first_text(db, st);
}

// Opens no transaction itself, so set_current_project_id can combine it with a second statement in
// one.
Status store_app_setting(sqlite3* db, const std::string& key, const std::string& value) {
  Statement st(db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)");
  st.bind(1, key);
  st.bind(2, value);
  return st.run();
}

Result<std::optional<std::string>> project_setting(sqlite3* db, int64_t project_id, const std::string& key) {
  Statement st(db, "SELECT value FROM project_settings WHERE project_id = ?1 AND key = ?2");
  st.bind(1, project_id);
  st.bind(2, key);
  return first_text(db, st);
}

}  // namespace

// "-42" builds up as 0, -4, -42, and "7" as -7 before the sign is flipped. Empty text, a lone sign
// or any other character gives nullopt.
std::optional<int64_t> parse_project_id(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  // Accumulate negatively so that INT64_MIN parses.
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before it happens. With digit 8 the limit is -922337203685477580, so that
    // value may still take an 8 and reach INT64_MIN. With digit 9, truncation makes the limit
    // -922337203685477579 and the same value is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is rejected while the same
    // digits with a minus sign parse.
    if (value == INT64_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
  // The connection is used under the class's own lock only, so SQLite's
  // per-connection mutex would be a second lock for nothing.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it, and then only the code can supply a
    // message. Otherwise a failed open still returns a handle, which has to be closed.
    KelvoError err = db ? db_error(db) : KelvoError::database(sqlite3_errstr(rc));
    sqlite3_close(db);
    return err;
  }
  // From here the object owns the connection, so any early return below closes it through the
  // destructor.
  std::unique_ptr<Database> out(new Database(db));
  // The window and kelvo-cli may use one file at once: waits for the other's
  // lock instead of failing, and with the write-ahead log readers never block
  // a writer (nor a writer the readers).
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // These run outside the schema transaction because SQLite ignores a foreign_keys change inside
  // one and refuses to switch to WAL there. The foreign_keys setting belongs to the connection,
  // not the file, so each open needs it.
  for (const char* sql : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
    Statement st(db, sql);
    KELVO_CHECK(st.run());
  }
  KELVO_CHECK(in_write_transaction(db, [&]() -> Status {
    for (const char* sql : kSchema) {
      Statement st(db, sql);
      KELVO_CHECK(st.run());
    }
    return ok_status();
  }));
  return out;
}

// Statements are locals of the operations, so all are finalised by now. Otherwise sqlite3_close
// would refuse to close.
Database::~Database() { sqlite3_close(db_); }

// A path that is already stored breaks the UNIQUE rule and comes back as an error, with nothing
// inserted.
Result<Project> Database::add_project(const std::string& name, const std::string& path) {
  std::lock_guard lock(mutex_);
  return in_write_transaction(db_, [&]() -> Result<Project> {
    const int64_t now = now_seconds();
    Statement st(db_, "INSERT INTO projects (name, path, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, name);
    st.bind(2, path);
    st.bind(3, now);
    st.bind(4, now);
    KELVO_CHECK(st.run());
    // The rowid belongs to the connection's latest insert, so it is read while the mutex is still
    // held.
    return Project{sqlite3_last_insert_rowid(db_), name, path};
  });
}

Result<std::vector<Project>> Database::get_projects() {
  std::lock_guard lock(mutex_);
  // Most recently selected or added first, as set_current_project_id refreshes updated_at.
  Statement st(db_, "SELECT id, name, path FROM projects ORDER BY updated_at DESC");
  std::vector<Project> out;
  for (;;) {
    int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return db_error(db_);
    // Checked explicitly because sqlite3_column_int64 would silently convert another type.
    if (st.column_type(0) != SQLITE_INTEGER)
      return KelvoError::database("Invalid column type at index: 0, name: id");
    Project p;
    p.id = st.int_column(0);
    KELVO_TRY(p.name, st.text_column(1));
    KELVO_TRY(p.path, st.text_column(2));
    out.push_back(std::move(p));
  }
  return out;
}

// The project's settings go with it through ON DELETE CASCADE. An unknown id deletes nothing and
// still succeeds.
Status Database::remove_project(int64_t id) {
  std::lock_guard lock(mutex_);
  return in_write_transaction(db_, [&] {
    Statement st(db_, "DELETE FROM projects WHERE id = ?1");
    st.bind(1, id);
    return st.run();
  });
}

Result<std::optional<std::string>> Database::get_app_setting(const std::string& key) {
  std::lock_guard lock(mutex_);
  return app_setting(db_, key);
}

Status Database::set_app_setting(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  return in_write_transaction(db_, [&] { return store_app_setting(db_, key, value); });
}

Result<std::optional<std::string>> Database::get_project_setting(int64_t project_id, const std::string& key) {
  std::lock_guard lock(mutex_);
  return project_setting(db_, project_id, key);
}

// With foreign keys on, a project_id that matches no project is an error.
Status Database::set_project_setting(int64_t project_id, const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  return in_write_transaction(db_, [&] {
    Statement st(db_, "INSERT OR REPLACE INTO project_settings (project_id, key, value) VALUES (?1, ?2, ?3)");
    st.bind(1, project_id);
    st.bind(2, key);
    st.bind(3, value);
    return st.run();
  });
}

Result<ProjectSettings> Database::get_project_settings(int64_t project_id) {
  ProjectSettings s;
  // Ties a stored key to its destination. Exactly one of the two pointers is set in each slot, and
  // the loop picks its branch by that.
  struct Slot {
    const char* key;
    std::optional<std::string>* optional_field;
    std::string* text_field;
  };
  const Slot slots[] = {
      {"downscale_folder", &s.downscale_folder, nullptr},
      {"process_folder", &s.process_folder, nullptr},
      {"pack_folder", &s.pack_folder, nullptr},
      {"downscale_output_folder", nullptr, &s.downscale_output_folder},
      {"process_output_folder", nullptr, &s.process_output_folder},
      {"pack_output_filename", nullptr, &s.pack_output_filename},
  };
  // Held across all the lookups, so no other thread using this object can change a setting between
  // them.
  std::lock_guard lock(mutex_);
  for (const Slot& slot : slots) {
    KELVO_TRY(auto value, project_setting(db_, project_id, slot.key));
    // A missing key leaves the field's default, for example "downscaled" for
    // downscale_output_folder.
    if (!value) continue;
    if (slot.optional_field)
      *slot.optional_field = std::move(*value);
    else
      *slot.text_field = std::move(*value);
  }
  return s;
}

Result<std::optional<int64_t>> Database::get_current_project_id() {
  std::lock_guard lock(mutex_);
  KELVO_TRY(auto value, app_setting(db_, "current_project_id"));
  if (!value) return std::optional<int64_t>{};
  // Stored text that is not a valid id gives an empty optional, the same as no stored id.
  return parse_project_id(*value);
}

Status Database::set_current_project_id(std::optional<int64_t> id) {
  // The mutex is not recursive, so the code below uses the file-local helper; calling
  // set_app_setting here would lock it a second time.
  std::lock_guard lock(mutex_);
  // Both statements or neither: a failed UPDATE leaves the old current id.
  return in_write_transaction(db_, [&]() -> Status {
    if (!id) {
      // Clearing removes the row, so get_current_project_id finds nothing. It succeeds even if no
      // id was stored.
      Statement st(db_, "DELETE FROM app_settings WHERE key = 'current_project_id'");
      return st.run();
    }
    KELVO_CHECK(store_app_setting(db_, "current_project_id", std::to_string(*id)));
    Statement st(db_, "UPDATE projects SET updated_at = ?1 WHERE id = ?2");
    st.bind(1, now_seconds());
    st.bind(2, *id);
    return st.run();
  });
}

}  // namespace kelvo
