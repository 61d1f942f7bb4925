#include "engine/database/sigstore.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/store_test_util.h"

namespace engine {

namespace {

using store_test::raw_db;

class SigStoreTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = std::make_unique<SigStoreSqlite>();
    store_->set_path(wide(path()), true);
    ASSERT_TRUE(store_->open());
    store_->close();
    {
      raw_db db(path());
      db.exec("INSERT INTO sigstore VALUES ('0a0b', x'00ff10', 4194304, 1)");
      db.exec("INSERT INTO sigstore VALUES ('c0de', x'', 7, NULL)");
    }
    ASSERT_TRUE(store_->open());
  }
  void TearDown() override {
    store_.reset();
    StoreTest::TearDown();
  }
  std::string path() const { return file("sigstore.db"); }

  static signature_record record(const std::string& hash, uint32_t size = 99) {
    signature_record r;
    r.hash = hash;
    r.size = size;
    return r;
  }

  std::unique_ptr<SigStoreSqlite> store_;
};

TEST_F(SigStoreTest, NewFileHasTheTableAndIndexAndAnyVersionOpens) {
  store_->close();
  {
    raw_db db(path());
    EXPECT_EQ(db.schema(),
              (std::vector<std::string>{
                  "CREATE TABLE sigstore (  hash TEXT PRIMARY KEY NOT NULL,  "
                  "sig BLOB NOT NULL,  size INTEGER NOT NULL,  held INTEGER)",
                  "CREATE INDEX hash  ON sigstore (hash)"}));
    EXPECT_EQ(db.user_version(), 1);
  }
  for (int version : {0, 2}) {
    SCOPED_TRACE(version);
    {
      raw_db db(path());
      db.set_user_version(version);
    }
    ASSERT_TRUE(store_->open());
    store_->close();
    raw_db db(path());
    EXPECT_EQ(db.user_version(), version);
  }
}

TEST_F(SigStoreTest, SignaturesAreFilledAndHashesTurnedIntoBytes) {
  std::vector<signature_record> list = {record("0a0b"), record("ffff", 5),
                                        record("c0de"), record("not hex"),
                                        record("abc")};
  ASSERT_TRUE(store_->fill_signatures(list));
  struct {
    std::string hash;
    std::string sig;
    uint32_t size;
  } expected[] = {
      {"\x0a\x0b", std::string("\x00\xff\x10", 3), 4194304},
      {"\xff\xff", "", 5},  // no row: sig and size as they were
      {"\xc0\xde", "", 7},
      {"not hex", "", 99},  // no row, not hexadecimal: left as text
      {"abc", "", 99},      // odd length
  };
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].hash, expected[i].hash);
    EXPECT_EQ(list[i].sig, expected[i].sig);
    EXPECT_EQ(list[i].size, expected[i].size);
  }

  std::vector<signature_record> none;
  EXPECT_TRUE(store_->fill_signatures(none));

  ASSERT_TRUE(store_->clear());
  list = {record("0a0b")};
  ASSERT_TRUE(store_->fill_signatures(list));
  EXPECT_EQ(list[0].sig, "");
  EXPECT_EQ(list[0].size, 99u);
  EXPECT_EQ(list[0].hash, "\x0a\x0b");
}

// Threads that complete block lists at once each run their whole
// transaction under the store's lock.
TEST_F(SigStoreTest, ListsAreFilledFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::vector<signature_record> list = {record("0a0b"), record("c0de"),
                                              record("0101")};
        if (!store_->fill_signatures(list) || list[0].size != 4194304 ||
            list[1].size != 7 || list[2].hash != "\x01\x01") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace

}  // namespace engine
