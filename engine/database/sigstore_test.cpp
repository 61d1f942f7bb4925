#include "engine/database/sigstore.h"

#include <cstdio>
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

// What the writers store is what the block-list completion reads back, and
// the file keeps it across a reopening. A block known by its hash alone
// never wipes a stored signature; a hashed block replaces it.
TEST_F(SigStoreTest, StoredSignaturesAreReadBackAndKeptAcrossReopening) {
  auto row = [](const std::string& hash, const std::string& sig,
                uint32_t size, uint32_t held) {
    signature_record r;
    r.hash = hash;
    r.sig = sig;
    r.size = size;
    r.held = held;
    return r;
  };
  const std::string binary("\x1f\x8b\x00\x01", 4);
  ASSERT_TRUE(store_->store_signatures({
      row("a1a1", binary, 4194304, 0),       // new, with a signature
      row("0a0b", "replaced", 17, 2),         // replaces the seeded row
      row("c0de", "", 5, 3),                  // known: left as it is
      row("b2b2", "", 300, 1),                // new, hash and size only
      row("", "dropped", 1, 1),               // no hash: not written
  }));
  // A later block list naming a block by hash alone keeps its signature.
  ASSERT_TRUE(store_->store_signatures({row("a1a1", "", 9, 9)}));
  store_->close();
  ASSERT_TRUE(store_->open());

  struct {
    const char* hash;
    std::string sig;
    uint32_t size;
  } expected[] = {
      {"a1a1", binary, 4194304},
      {"0a0b", "replaced", 17},
      {"c0de", "", 7},
      {"b2b2", "", 300},
  };
  std::vector<signature_record> list;
  for (const auto& e : expected)
    list.push_back(record(e.hash));
  ASSERT_TRUE(store_->fill_signatures(list));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(expected[i].hash);
    EXPECT_EQ(list[i].sig, expected[i].sig);
    EXPECT_EQ(list[i].size, expected[i].size);
  }
  store_->close();
  raw_db db(path());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sigstore"), "4");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sigstore WHERE hash = ''"), "0");
  // The number kept with each row, and a signature stored as bytes, even
  // an empty one (the column takes no NULL).
  EXPECT_EQ(db.scalar("SELECT held FROM sigstore WHERE hash = 'a1a1'"), "0");
  EXPECT_EQ(db.scalar("SELECT held FROM sigstore WHERE hash = 'b2b2'"), "1");
  EXPECT_EQ(db.scalar("SELECT typeof(sig) FROM sigstore WHERE hash = 'b2b2'"),
            "blob");
}

// Writes handed to the writer thread land in the order given (a later
// signature of a block replaces an earlier one, a block named by hash alone
// keeps it), a read waits for the writes handed over before it, a clear
// removes them too, and closing writes what is still waiting.
TEST_F(SigStoreTest, LaterWritesLandInOrderBeforeReadsClearsAndClosing) {
  auto row = [](const std::string& hash, const std::string& sig,
                uint32_t size) {
    signature_record r;
    r.hash = hash;
    r.sig = sig;
    r.size = size;
    return r;
  };
  for (int i = 0; i < 50; ++i)
    store_->store_signatures_later({row("a1a1", "sig" + std::to_string(i), 1)});
  store_->store_signatures_later({row("a1a1", "", 2), row("b2b2", "", 3)});
  std::vector<signature_record> list = {record("a1a1"), record("b2b2")};
  ASSERT_TRUE(store_->fill_signatures(list));
  EXPECT_EQ(list[0].sig, "sig49");
  EXPECT_EQ(list[0].size, 1u);
  EXPECT_EQ(list[1].size, 3u);

  store_->store_signatures_later({row("c3c3", "c", 4)});
  ASSERT_TRUE(store_->clear());
  list = {record("c3c3"), record("0a0b")};
  ASSERT_TRUE(store_->fill_signatures(list));
  EXPECT_EQ(list[0].size, 99u) << "cleared after its write";
  EXPECT_EQ(list[1].size, 99u);

  for (int i = 0; i < 20; ++i)
    store_->store_signatures_later({row("d4d4", "d" + std::to_string(i), 5)});
  store_->close();
  {
    raw_db db(path());
    EXPECT_EQ(db.scalar("SELECT sig FROM sigstore WHERE hash = 'd4d4'"),
              "d19");
  }
  // A write after closing starts the writer again and fails quietly on the
  // closed store; the store opens again as before.
  store_->store_signatures_later({row("e5e5", "e", 6)});
  store_->wait_for_writes();
  ASSERT_TRUE(store_->open());
  list = {record("e5e5"), record("d4d4")};
  ASSERT_TRUE(store_->fill_signatures(list));
  EXPECT_EQ(list[0].size, 99u);
  EXPECT_EQ(list[1].sig, "d19");
}

// A write that fails part-way leaves nothing behind.
TEST_F(SigStoreTest, AFailedWriteStoresNothing) {
  store_->close();
  {
    raw_db db(path());
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON sigstore WHEN NEW.hash = "
        "'bad0' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  ASSERT_TRUE(store_->open());
  signature_record good = record("9999", 10);
  good.sig = "s";
  signature_record bad = record("bad0", 10);
  bad.sig = "s";
  EXPECT_FALSE(store_->store_signatures({good, bad}));
  std::vector<signature_record> list = {record("9999")};
  ASSERT_TRUE(store_->fill_signatures(list));
  EXPECT_EQ(list[0].sig, "");
  EXPECT_EQ(list[0].size, 99u);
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

// Writers and readers on several threads at once: every write commits, and
// a reader sees a block either not yet stored or whole.
TEST_F(SigStoreTest, BlocksAreStoredAndReadFromSeveralThreadsAtOnce) {
  constexpr int kWriters = 2;
  constexpr int kReaders = 2;
  constexpr int kRounds = 100;
  auto hash_of = [](int writer, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%04x", writer, i);
    return std::string(text);
  };
  std::vector<int> failures(kWriters + kReaders, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        signature_record r = record(hash_of(w, i), 1000 + i);
        r.sig = "sig" + std::to_string(i);
        if (!store_->store_signatures({r}))
          ++failures[w];
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::vector<signature_record> list = {record(hash_of(t % kWriters, i)),
                                              record(hash_of(1 - t % 2, i))};
        if (!store_->fill_signatures(list)) {
          ++failures[kWriters + t];
          continue;
        }
        for (const signature_record& r : list) {
          const bool absent = r.sig.empty() && r.size == 99;
          const bool whole = r.sig == "sig" + std::to_string(i) &&
                             r.size == 1000u + static_cast<uint32_t>(i);
          if (!absent && !whole)
            ++failures[kWriters + t];
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters + kReaders, 0));
  for (int w = 0; w < kWriters; ++w) {
    std::vector<signature_record> list = {record(hash_of(w, kRounds - 1))};
    ASSERT_TRUE(store_->fill_signatures(list));
    EXPECT_EQ(list[0].size, 1000u + kRounds - 1);
  }
}

}  // namespace

}  // namespace engine
