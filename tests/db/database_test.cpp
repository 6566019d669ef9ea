/*
 * Runs the SQLite-backed Database against real files and checks both its results and its error
 * texts. The fixture gives a test an open database in a directory of its own, and a second plain
 * sqlite3 connection sets up states such as chosen timestamps, a NULL value or a trigger that
 * makes an update fail. Later tests open the database themselves, from several processes at once
 * and again after closing it. Results are checked with ok() wherever a failure is possible and
 * expected, and dereferenced directly where the test relies on success.
 */
#include "db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

namespace kelvo {
namespace {

// gtest builds a new fixture object for each test, so no rows carry over from one test to the
// next.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the tests never run with a null
    // db.
    auto opened = Database::open(dir.file("kelvo.db"));
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    db = std::move(opened).value();
  }
  // Runs raw SQL on the same file, as another tool would.
  void raw(const std::string& sql) {
    // Outside a transaction SQLite commits a statement as it finishes, so the next call on db
    // already sees the change.
    sqlite3* other = nullptr;
    sqlite3_open(dir.file("kelvo.db").c_str(), &other);
    ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
  }
  // Declared before db, so it is destroyed after it: the connection goes first, then the directory
  // object.
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(DatabaseTest, FreshDatabaseIsEmptyWithDefaults) {
  EXPECT_TRUE(db->get_projects()->empty());
  EXPECT_FALSE(db->get_current_project_id()->has_value());
  // No project 42 was added: settings without stored rows come back as defaults, not as an error.
  const ProjectSettings s = *db->get_project_settings(42);
  EXPECT_EQ(
      dump_compact(write_json(s)),
      R"({"downscale_folder":null,"process_folder":null,"pack_folder":null,"downscale_output_folder":"downscaled","process_output_folder":"processed","pack_output_filename":"spritesheet.png"})");
  EXPECT_FALSE(db->get_app_setting("outline_color")->has_value());
}

TEST_F(DatabaseTest, ProjectsAreUniqueByPathAndOrderedByUse) {
  const Project a = *db->add_project("same", "/a");
  const Project b = *db->add_project("same", "/b");
  EXPECT_NE(a.id, b.id);
  // A name may repeat but a path may not; here the name is new and the path is taken.
  auto dup = db->add_project("other", "/a");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().display(), "Database error: UNIQUE constraint failed: projects.path");
  // Times set by hand make the order certain, since two projects added in quick succession could
  // share a timestamp.
  raw("UPDATE projects SET updated_at = 100 WHERE id = " + std::to_string(a.id));
  raw("UPDATE projects SET updated_at = 200 WHERE id = " + std::to_string(b.id));
  EXPECT_EQ(db->get_projects()->front().id, b.id);
  // Making a project current must also raise its updated_at: a moves from 100 to above b's 200 and
  // so comes first.
  ASSERT_TRUE(db->set_current_project_id(a.id).ok());
  EXPECT_EQ(db->get_projects()->front().id, a.id);
  EXPECT_EQ(db->get_current_project_id()->value(), a.id);
}

TEST_F(DatabaseTest, RemovingAProjectCascadesToItsSettingsOnly) {
  const Project p = *db->add_project("p", "/p");
  // An empty string is a stored value of its own and must not fall back to the default
  // "downscaled".
  ASSERT_TRUE(db->set_project_setting(p.id, "downscale_output_folder", "").ok());
  ASSERT_TRUE(db->set_project_setting(p.id, "custom", "one").ok());
  ASSERT_TRUE(db->set_project_setting(p.id, "custom", "two").ok());
  EXPECT_EQ(db->get_project_setting(p.id, "custom")->value(), "two");
  EXPECT_EQ(db->get_project_settings(p.id)->downscale_output_folder, "");
  ASSERT_TRUE(db->set_current_project_id(p.id).ok());
  ASSERT_TRUE(db->remove_project(p.id).ok());
  ASSERT_TRUE(db->remove_project(p.id).ok());  // no such row: still fine
  EXPECT_FALSE(db->get_project_setting(p.id, "custom")->has_value());
  // The current id is an app setting, which the cascade does not reach, so it still names the
  // removed project.
  EXPECT_EQ(db->get_current_project_id()->value(), p.id);
  auto orphan = db->set_project_setting(p.id, "k", "v");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().display(), "Database error: FOREIGN KEY constraint failed");
}

TEST_F(DatabaseTest, CurrentProjectIdParsing) {
  struct Case {
    const char* stored;
    std::optional<int64_t> expected;
  };
  // The whole text must be a decimal number with an optional sign: spaces and a lone sign give no
  // id. One past INT64_MAX gives no id either, instead of wrapping round.
  const Case cases[] = {{"7", 7},
                        {"+7", 7},
                        {"-3", -3},
                        {"abc", std::nullopt},
                        {"", std::nullopt},
                        {" 7", std::nullopt},
                        {"7 ", std::nullopt},
                        {"+", std::nullopt},
                        {"9223372036854775807", INT64_MAX},
                        {"-9223372036854775808", INT64_MIN},
                        {"9223372036854775808", std::nullopt}};
  for (const Case& c : cases) {
    // Stored as a plain setting, because set_current_project_id takes a number and could not write
    // these texts.
    ASSERT_TRUE(db->set_app_setting("current_project_id", c.stored).ok());
    EXPECT_EQ(*db->get_current_project_id(), c.expected) << '"' << c.stored << '"';
  }
  ASSERT_TRUE(db->set_current_project_id(std::nullopt).ok());
  // The second call finds no row left to delete and must still succeed.
  ASSERT_TRUE(db->set_current_project_id(std::nullopt).ok());
  EXPECT_FALSE(db->get_app_setting("current_project_id")->has_value());
  // No project has this id: the setter accepts it without checking that such a project exists.
  ASSERT_TRUE(db->set_current_project_id(-12).ok());
  EXPECT_EQ(db->get_app_setting("current_project_id")->value(), "-12");
}

TEST_F(DatabaseTest, NullValuesWrittenByOtherToolsAreErrors) {
  // The column accepts NULL, so the read must tell a row holding NULL (an error) from a missing
  // row (an empty optional).
  raw("INSERT INTO app_settings (key, value) VALUES ('broken', NULL)");
  auto r = db->get_app_setting("broken");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Database);
}

TEST_F(DatabaseTest, ChangingTheCurrentProjectIsAllOrNothing) {
  const int64_t first = db->add_project("a", "/a")->id;
  const int64_t second = db->add_project("b", "/b")->id;
  ASSERT_TRUE(db->set_current_project_id(first).ok());
  // Another tool makes the second statement (the UPDATE of projects) fail.
  raw("CREATE TRIGGER no_updates BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'projects are frozen'); "
      "END");
  const Status changed = db->set_current_project_id(second);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().display(), "Database error: projects are frozen");
  // RAISE(ABORT) undoes only the statement that failed, so the setting written before it returns
  // to the first id only through a rollback of the whole transaction.
  EXPECT_EQ(db->get_current_project_id()->value(), first);
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_TRUE(db->set_app_setting("k", "v").ok());
  // The trigger still exists, so this success shows that clearing the current project updates no
  // project row.
  EXPECT_TRUE(db->set_current_project_id(std::nullopt).ok());
  EXPECT_FALSE(db->get_current_project_id()->has_value());
}

// Runs `writes` rounds of writes and reads on its own connection to `path`;
// returns how many calls failed.
int hammer(const std::string& path, int worker, int writes) {
  auto opened = Database::open(path);
  // A failed open counts as one failure per round, so it can't pass for a clean run.
  if (!opened.ok()) return writes;
  auto db = std::move(opened).value();
  int failures = 0;
  for (int i = 0; i < writes; ++i) {
    // Worker and round make the tag unique, for example "2-7", so no add can break the UNIQUE rule
    // on paths.
    const std::string tag = std::to_string(worker) + "-" + std::to_string(i);
    failures += !db->set_app_setting("key" + tag, tag).ok();
    auto project = db->add_project("p" + tag, "/projects/" + tag);
    failures += !project.ok();
    // Without a project there is no id to make current, so a failed add counts once and this call
    // is skipped.
    if (project.ok()) failures += !db->set_current_project_id(project->id).ok();
    failures += !db->set_project_setting(1, "k" + tag, tag).ok();
    failures += !db->get_projects().ok();
  }
  return failures;
}

TEST(DatabaseOpen, TwoProcessesWritingAtOnceNeverSeeALockedDatabase) {
  testing::TempDir dir;
  const std::string path = dir.file("kelvo.db");
  {
    // The inner scope closes this connection before the forks: a SQLite connection must not be
    // carried into a child process.
    auto db = std::move(Database::open(path)).value();
    ASSERT_TRUE(db->add_project("first", "/first").ok());  // id 1 holds the project settings
  }
  constexpr int kWorkers = 3, kRounds = 150;
  std::vector<pid_t> children;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the parent's exit handlers or the rest of the test. The
    // cap is needed because an exit status keeps 8 bits: 256 failures would read as 0.
    if (pid == 0) ::_exit(std::min(hammer(path, w, kRounds), 100));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // False when a signal killed the child, in which case there is no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed calls in one process";
  }
  auto db = std::move(Database::open(path)).value();
  // The first project plus 3 × 150 from the workers makes 451.
  EXPECT_EQ(db->get_projects()->size(), 1u + kWorkers * kRounds);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // WAL mode is recorded in the file itself, so even a plain connection reports it.
  sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

TEST(DatabaseOpen, ReopeningKeepsDataAndForeignFilesAreRefused) {
  testing::TempDir dir;
  {
    auto db = std::move(Database::open(dir.file("kelvo.db"))).value();
    ASSERT_TRUE(db->set_app_setting("outline_color", "#110602").ok());
  }
  auto again = std::move(Database::open(dir.file("kelvo.db"))).value();
  EXPECT_EQ(again->get_app_setting("outline_color")->value(), "#110602");

  // Long enough to hold a full SQLite header, but with the wrong bytes in it.
  testing::write_text(dir.file("junk.db"), std::string(4096, 'x'));
  auto junk = Database::open(dir.file("junk.db"));
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().display(), "Database error: file is not a database");
  // SQLite can create a missing file but not the directories above it.
  EXPECT_FALSE(Database::open(dir.file("no/such/dir/kelvo.db")).ok());
}

}  // namespace
}  // namespace kelvo
