/*
 * Exercises server_state against a real database file in a temporary directory of its own per
 * test. The cases cover persistence across reopening, expiry and revocation, a full reset, and
 * writes that meet another connection's lock. Each opens the store itself, so a test can close and
 * reopen the same path or attach a second SQLite connection to it.
 */
#include "tests/cloud_server/server_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace cloud {
namespace {

class CloudServerState : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/state.XXXXXX";
    // mkdtemp() replaces the X's in place, so `pattern` holds the real directory name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    db_ = dir_ + "/cloud.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string db_;
};

TEST_F(CloudServerState, AccountsAndCredentialsSurviveReopening) {
  std::string token;
  uint64_t alice = 0;
  {
    server_state s;
    std::string error;
    ASSERT_TRUE(s.open(db_, &error)) << error;
    // The initialiser follows the field order of new_account: name, email, phone, password,
    // channel. total_space keeps its default.
    alice = s.add_account({"alice", "a@x.cn", "", "pw+1", "ch"}, &error);
    EXPECT_EQ(alice, server_state::kFirstUserId);
    // Ids are consecutive, and the two refused accounts below return 0, the value that is never a
    // valid id.
    EXPECT_EQ(s.add_account({"bob", "", "", "b", ""}, &error), alice + 1);
    EXPECT_EQ(s.add_account({"alice", "", "", "x", ""}, &error), 0u);
    EXPECT_EQ(s.add_account({"", "", "", "x", ""}, &error), 0u);
    token = s.issue_credential("access_token", alice, 7200);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(s.issue_credential("access_token", 42, 7200), "");  // no account
  }
  // The first store was destroyed at the end of the block above, so what this one knows must come
  // from the file.
  server_state s;
  ASSERT_TRUE(s.open(db_, nullptr));
  auto accounts = s.accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "alice");
  EXPECT_EQ(accounts[0].email, "a@x.cn");
  EXPECT_EQ(accounts[0].channel, "ch");
  EXPECT_TRUE(s.check_password(alice, "pw+1"));
  // A '+' turned into a space, as form decoding does, must not pass as the same password.
  EXPECT_FALSE(s.check_password(alice, "pw 1"));
  EXPECT_EQ(s.check_credential("access_token", token), alice);
  // The secret is valid, but only under the kind it was issued for.
  EXPECT_FALSE(s.check_credential("refresh_token", token).has_value());
  EXPECT_EQ(s.credential_counts()["access_token"], 1u);

  // Secrets are kept only as digests.
  std::string all;
  {
    // Closing the first store, the last connection at that point, folded its write-ahead log into
    // cloud.db, so scanning this one file covers the rows written earlier.
    FILE* f = std::fopen(db_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      all.append(buf, n);
    std::fclose(f);
  }
  EXPECT_EQ(all.find(token), std::string::npos);
  EXPECT_EQ(all.find("pw+1"), std::string::npos);
}

TEST_F(CloudServerState, CredentialsExpireAndAreRevoked) {
  server_state s;
  ASSERT_TRUE(s.open(db_, nullptr));
  uint64_t id = s.add_account({"u", "", "", "p", ""}, nullptr);
  ASSERT_NE(id, 0u);
  // With lifetime 0 the expiry equals the issue time, and a live credential needs an expiry later
  // than now, so no waiting is required.
  std::string expired = s.issue_credential("session", id, 0);
  std::string live = s.issue_credential("session", id, 3600, "00ff00ff");
  EXPECT_EQ(live, "00ff00ff");
  EXPECT_FALSE(s.check_credential("session", expired).has_value());
  EXPECT_EQ(s.check_credential("session", live), id);
  s.revoke_credential("session", live);
  EXPECT_FALSE(s.check_credential("session", live).has_value());
}

TEST_F(CloudServerState, ResetForgetsEverything) {
  server_state s;
  ASSERT_TRUE(s.open(db_, nullptr));
  uint64_t id = s.add_account({"u", "", "", "p", ""}, nullptr);
  std::string t = s.issue_credential("session", id, 3600);
  s.reset();
  EXPECT_TRUE(s.accounts().empty());
  EXPECT_FALSE(s.check_credential("session", t).has_value());
  // The name is free again and numbering restarts, which shows that the account rows are really
  // gone.
  EXPECT_EQ(s.add_account({"u", "", "", "p", ""}, nullptr),
            server_state::kFirstUserId);
}

// Another connection holding the write lock (another store of the same file,
// or the control tool) makes a write wait its turn: a store that read first
// in the same lock must not fail the request at once.
TEST_F(CloudServerState, WritesAfterAReadWaitForAnotherConnectionsWrite) {
  server_state s;
  ASSERT_TRUE(s.open(db_, nullptr));
  const uint64_t id = s.add_account({"u", "", "", "p", ""}, nullptr);
  ASSERT_NE(id, 0u);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, without having to change a row.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The async policy forces a separate thread; a deferred call would not run until get(), after
  // the commit, and would never meet the lock.
  auto token = std::async(std::launch::async, [&] {
    return s.issue_credential("session", id, 3600);
  });
  auto account = std::async(std::launch::async, [&] {
    return s.add_account({"v", "", "", "p", ""}, nullptr);
  });
  // Long enough for both to reach the database on an idle machine; on a
  // loaded one they may come after the commit, which they must survive too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Releases the write lock well within the store's busy timeout, so the waiting writes can
  // proceed.
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(token.get().size(), 32u);
  // Issuing a credential uses up no account id, so the result is the same whichever task ran
  // first.
  EXPECT_EQ(account.get(), id + 1);
}

}  // namespace
}  // namespace cloud
