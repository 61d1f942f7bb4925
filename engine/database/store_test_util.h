// What the store tests share: a fresh folder per test, a counter of the
// reports that reach the database-failure hook, and a plain SQLite
// connection of their own for building fixture files and checking what a
// store left on disk independently of the store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/sqlite/StoreSqlite.h"
#include "platform/text/utf.h"

namespace engine {

namespace store_test {

inline int g_reports = 0;
inline void count_report() {
  ++g_reports;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/')
        c = '_';
    }
    dir_ = std::filesystem::path(std::getenv("HOME")) / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    g_reports = 0;
    previous_ = set_database_corrupt_handler(count_report);
  }
  void TearDown() override {
    set_database_corrupt_handler(previous_);
    std::filesystem::remove_all(dir_);
  }

  std::string file(const std::string& name) const {
    return (dir_ / name).string();
  }
  static std::u16string wide(const std::string& s) {
    return platform::utf8_to_utf16(s);
  }
  static int reports() { return g_reports; }

  std::filesystem::path dir_;

 private:
  database_corrupt_handler previous_ = nullptr;
};

// The permission bits of a path.
inline unsigned mode_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0xFFFF;
  return st.st_mode & 07777;
}

// Replaces `count` bytes of a file from `offset` on with `fill`.
inline void overwrite(const std::string& path,
                      std::streamoff offset,
                      size_t count,
                      char fill) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(f.good());
  f.seekp(offset);
  std::string junk(count, fill);
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A connection of the test's own. Statements that fail stop the test.
class raw_db {
 public:
  explicit raw_db(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
  }
  ~raw_db() { sqlite3_close(db_); }
  raw_db(const raw_db&) = delete;
  raw_db& operator=(const raw_db&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
  }
  // Runs `sql` with text parameters; every row, each column as text ("NULL"
  // for NULL).
  std::vector<std::vector<std::string>> query(
      const std::string& sql,
      const std::vector<std::string>& params = {}) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr),
              SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    if (!stmt)
      return rows;
    for (size_t i = 0; i < params.size(); ++i) {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                        static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
          row.push_back("NULL");
        } else {
          const void* data = sqlite3_column_blob(stmt, c);
          int size = sqlite3_column_bytes(stmt, c);
          row.emplace_back(static_cast<const char*>(data), size);
        }
      }
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql;
    sqlite3_finalize(stmt);
    return rows;
  }
  std::string scalar(const std::string& sql,
                     const std::vector<std::string>& params = {}) {
    auto rows = query(sql, params);
    return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
  }
  int user_version() { return std::stoi(scalar("PRAGMA user_version")); }
  void set_user_version(int v) {
    exec("PRAGMA user_version = " + std::to_string(v));
  }
  // The CREATE statements of the file in the order they were run (tables and
  // indexes SQLite makes by itself have none and are left out).
  std::vector<std::string> schema() {
    std::vector<std::string> out;
    for (auto& row :
         query("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name "
               "!= 'sqlite_sequence' ORDER BY rowid")) {
      out.push_back(row[0]);
    }
    return out;
  }
  // The column names of a table, in order.
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> out;
    for (auto& row : query("SELECT name FROM pragma_table_info(?)", {table}))
      out.push_back(row[0]);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace store_test

}  // namespace engine
