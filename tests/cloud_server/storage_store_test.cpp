// The test cloud's stored content: block and content ids against values
// worked out apart from this code, the rules a chunk must keep, commits,
// lookups by hash and block lists.
#include "tests/cloud_server/storage_store.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/account_codec.h"

namespace cloud {
namespace {

std::string hex(const std::string& raw) {
  return to_hex_lower(raw);
}

TEST(StorageStoreTest, BlockAndContentIds) {
  std::string d(4097, '\0');
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<char>(i % 251);
  EXPECT_EQ(hex(block_id_of(d)), "4f9f4bccf2d893dfe0c0e2b22b2975fe16def11f");
  const std::string a = block_id_of(std::string(10, 'a'));
  const std::string b = block_id_of(std::string(3, 'b'));
  EXPECT_EQ(hex(a), "f6f01448231e9384bd43c3eab1af4dd7f0012ad3");
  EXPECT_EQ(hex(content_id_of({})), std::string(40, 'f'));
  EXPECT_EQ(content_id_of({a}), a);
  EXPECT_EQ(hex(content_id_of({a, b})),
            "b7190c8e6446c11193e7d566da605c3bb2aab5f6");

  // Large blocks are digested in parts at once; the id is the same as one
  // pass over the pieces gives, for every split (a short last piece, parts
  // of unequal length).
  for (size_t size : {size_t{1024 * 1024}, size_t{1024 * 1024 + 4097},
                      size_t{kBlockSize - 1}, size_t{kBlockSize}}) {
    SCOPED_TRACE(size);
    std::string big(size, '\0');
    for (size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<char>((i * 31 + i / 4096) % 253);
    std::string md5s;
    for (size_t at = 0; at < big.size(); at += kSubBlockSize)
      md5s += md5_raw(std::string_view(big).substr(at, kSubBlockSize));
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(md5s.data()), md5s.size(), sha);
    EXPECT_EQ(block_id_of(big),
              std::string(reinterpret_cast<const char*>(sha), sizeof sha));
  }
}

TEST(StorageStoreTest, ChunksCommitsAndLookups) {
  const auto folder = fresh_test_folder();
  storage_store s(folder.string());
  const std::string full(kBlockSize, 'x');
  const std::string id = s.create_object(kBlockSize + 3, 2, "bin", 1);

  struct Case {
    const char* what;
    std::string id;
    uint32_t sequence;
    std::string data;
    int code;
  } cases[] = {
      {"unknown object", "nope", 1, "abc", storage_store::kNoObject},
      {"sequence 0", id, 0, "abc", storage_store::kBadChunk},
      {"beyond the count", id, 3, "abc", storage_store::kBadChunk},
      {"short block before the last", id, 1, "abc", storage_store::kBadChunk},
      {"larger than a block", id, 2, full + "y", storage_store::kBadChunk},
      {"empty", id, 2, "", storage_store::kBadChunk},
      {"last block", id, 2, "abc", storage_store::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.put_chunk(c.id, c.sequence, c.data), c.code);
  }
  storage_object o;
  EXPECT_EQ(s.commit(id, o), storage_store::kIncomplete);
  // The first block is held already (another file sent it), but a wrong
  // MD5 does not attach it.
  const std::string other = s.create_object(kBlockSize, 1, "", 1);
  ASSERT_EQ(s.put_chunk(other, 1, full), storage_store::kOk);
  EXPECT_EQ(s.attach_held(id, 1, block_id_of(full), std::string(16, '\0')),
            storage_store::kNotHeld);
  EXPECT_EQ(s.attach_held(id, 1, block_id_of(full), md5_raw(full)),
            storage_store::kOk);
  EXPECT_EQ(s.attach_held(id, 1, block_id_of(full), ""), storage_store::kOk);
  ASSERT_EQ(s.commit(id, o), storage_store::kOk);
  EXPECT_TRUE(o.committed);
  EXPECT_EQ(o.gcid, content_id_of({block_id_of(full), block_id_of("abc")}));
  EXPECT_EQ(o.md5, md5_raw(full + "abc"));
  EXPECT_EQ(s.put_chunk(id, 2, "abd"), storage_store::kNoObject)
      << "a committed object is closed";

  ASSERT_EQ(s.find(o.gcid, o.md5).size(), 1u);
  EXPECT_EQ(s.id_of_gcid(o.gcid), id);
  EXPECT_EQ(s.id_of_gcid(content_id_of({block_id_of("abc")})), "")
      << "no committed object";
  const std::string none = content_id_of({block_id_of("abc")});
  EXPECT_EQ(s.ids_of_gcids({o.gcid, none, o.gcid}),
            (std::vector<std::string>{id, "", id}));
  EXPECT_TRUE(s.find(o.gcid, md5_raw("x")).empty());
  EXPECT_EQ(s.block_list(o.gcid),
            (std::vector<std::string>{block_id_of(full), block_id_of("abc")}));
  std::string back;
  ASSERT_TRUE(s.read_content(id, [&](const std::string& p) { back += p; }));
  EXPECT_TRUE(back == full + "abc");

  // Sizes that do not add up are not committed.
  const std::string wrong = s.create_object(5, 1, "", 1);
  ASSERT_EQ(s.put_chunk(wrong, 1, "abc"), storage_store::kOk);
  EXPECT_EQ(s.commit(wrong, o), storage_store::kIncomplete);

  s.reset();
  EXPECT_FALSE(s.object(id).has_value());
}

// The commit's MD5 is of the bytes the object holds at commit, whatever the
// order the blocks came in, whether one was held already or sent twice, when
// a sequence was sent again with other bytes after it had been digested, when
// the server was restarted between two chunks, and when another transaction
// of the same content was given up half way.
TEST(StorageStoreTest, CommitDigestsTheBlocksHeldAtCommit) {
  const auto folder = fresh_test_folder();
  auto s = std::make_unique<storage_store>(folder.string());
  std::string error;
  ASSERT_TRUE(s->open(&error)) << error;
  auto block = [](char c) { return std::string(kBlockSize, c); };
  const std::string last = "tail";
  const std::string seeded = s->create_object(kBlockSize, 1, "", 1);
  ASSERT_EQ(s->put_chunk(seeded, 1, block('h')), storage_store::kOk);

  enum Kind { kSend, kHeld, kRestart, kCommitEarly, kSendToGivenUp };
  struct Step {
    Kind kind;
    uint32_t sequence = 0;
    std::string data;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string content;
  } cases[] = {
      {"in order",
       {{kSend, 1, block('a')}, {kSend, 2, block('b')}, {kSend, 3, last}},
       block('a') + block('b') + last},
      {"last first",
       {{kSend, 3, last}, {kSend, 2, block('b')}, {kSend, 1, block('a')}},
       block('a') + block('b') + last},
      {"the second ahead of the first",
       {{kSend, 2, block('b')}, {kSend, 1, block('a')}, {kSend, 3, last}},
       block('a') + block('b') + last},
      {"a held block between",
       {{kSend, 1, block('a')}, {kSend, 3, last}, {kHeld, 2, block('h')}},
       block('a') + block('h') + last},
      {"the first sent again with other bytes",
       {{kSend, 1, block('a')},
        {kSend, 2, block('b')},
        {kSend, 3, last},
        {kSend, 1, block('c')}},
       block('c') + block('b') + last},
      {"a chunk sent twice",
       {{kSend, 1, block('a')},
        {kSend, 2, block('b')},
        {kSend, 2, block('b')},
        {kSend, 3, last}},
       block('a') + block('b') + last},
      {"the same block twice",
       {{kSend, 2, block('a')}, {kSend, 1, block('a')}, {kSend, 3, last}},
       block('a') + block('a') + last},
      {"a restart between chunks",
       {{kSend, 1, block('a')},
        {kRestart, 0, ""},
        {kSend, 2, block('b')},
        {kSend, 3, last}},
       block('a') + block('b') + last},
      {"a restart with a chunk ahead of the gap",
       {{kSend, 2, block('b')},
        {kRestart, 0, ""},
        {kSend, 1, block('a')},
        {kSend, 3, last}},
       block('a') + block('b') + last},
      {"a commit before the last chunk",
       {{kSend, 1, block('a')},
        {kSend, 2, block('b')},
        {kCommitEarly, 0, ""},
        {kSend, 3, last}},
       block('a') + block('b') + last},
      {"another transaction given up half way",
       {{kSendToGivenUp, 1, block('a')},
        {kSend, 1, block('a')},
        {kSendToGivenUp, 2, block('c')},
        {kSend, 2, block('b')},
        {kSend, 3, last}},
       block('a') + block('b') + last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t size = 2 * kBlockSize + last.size();
    const std::string id = s->create_object(size, 3, "bin", 1);
    const std::string given_up = s->create_object(size, 3, "bin", 1);
    for (const Step& step : c.steps) {
      storage_object early;
      switch (step.kind) {
        case kSend:
          ASSERT_EQ(s->put_chunk(id, step.sequence, step.data),
                    storage_store::kOk);
          break;
        case kHeld:
          ASSERT_EQ(
              s->attach_held(id, step.sequence, block_id_of(step.data), ""),
              storage_store::kOk);
          break;
        case kRestart:
          s.reset();
          s = std::make_unique<storage_store>(folder.string());
          ASSERT_TRUE(s->open(&error)) << error;
          break;
        case kCommitEarly:
          ASSERT_EQ(s->commit(id, early), storage_store::kIncomplete);
          break;
        case kSendToGivenUp:
          ASSERT_EQ(s->put_chunk(given_up, step.sequence, step.data),
                    storage_store::kOk);
          break;
      }
    }
    storage_object o;
    ASSERT_EQ(s->commit(id, o), storage_store::kOk);
    EXPECT_EQ(hex(o.md5), hex(md5_raw(c.content)));
    EXPECT_EQ(o.size, size);
    // Committed again: the same answer.
    storage_object again;
    ASSERT_EQ(s->commit(id, again), storage_store::kOk);
    EXPECT_EQ(again.md5, o.md5);
    // Found by its content id and MD5 (cases of the same content before it
    // are found too).
    bool found = false;
    for (const storage_object& f : s->find(o.gcid, o.md5))
      found = found || f.id == id;
    EXPECT_TRUE(found);
  }
}

TEST(StorageStoreTest, TokensExpire) {
  const auto folder = fresh_test_folder();
  storage_store s(folder.string());
  const std::string t = s.issue_token(1000, 500);
  EXPECT_TRUE(s.token_live(t, 1499));
  EXPECT_FALSE(s.token_live(t, 1500));
  EXPECT_FALSE(s.token_live("other", 1000));
  s.reset();
  EXPECT_TRUE(s.token_live(t, 1000)) << "tokens outlive a reset";
}

// A store opened again on the same folder (a restarted server) knows its
// tokens, its blocks, its committed objects by content id and MD5, and the
// blocks a pending object has so far; a reset forgets objects and blocks
// there too, tokens not.
TEST(StorageStoreTest, StateOutlivesTheStoreAndResetForgetsObjects) {
  const auto folder = fresh_test_folder();
  const std::string full(kBlockSize, 'q');
  std::string token, pending, whole_id, whole_gcid, whole_md5;
  {
    storage_store s(folder.string());
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    token = s.issue_token(1000, 500);
    auto whole = s.put_whole("a b.txt", "small file", 1);
    ASSERT_TRUE(whole.has_value());
    whole_id = whole->id;
    whole_gcid = whole->gcid;
    whole_md5 = whole->md5;
    pending = s.create_object(kBlockSize + 2, 2, "bin", 7);
    ASSERT_EQ(s.put_chunk(pending, 1, full), storage_store::kOk);
  }
  storage_store s(folder.string());
  std::string error;
  ASSERT_TRUE(s.open(&error)) << error;
  EXPECT_TRUE(s.token_live(token, 1499));
  EXPECT_FALSE(s.token_live(token, 1500));

  const auto found = s.find(whole_gcid, whole_md5);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, whole_id);
  EXPECT_EQ(found[0].name, "a b.txt");
  EXPECT_EQ(found[0].ext, "txt");
  EXPECT_EQ(found[0].size, 10u);
  std::string back;
  ASSERT_TRUE(
      s.read_content(whole_id, [&](const std::string& p) { back += p; }));
  EXPECT_EQ(back, "small file");

  // The pending object goes on where it stopped; the block it holds is
  // known to a chunk head for another object.
  auto o = s.object(pending);
  ASSERT_TRUE(o.has_value());
  EXPECT_FALSE(o->committed);
  EXPECT_EQ(o->ext, "bin");
  EXPECT_EQ(o->create_ms, 7);
  const std::string other = s.create_object(kBlockSize, 1, "", 8);
  EXPECT_EQ(s.attach_held(other, 1, block_id_of(full), md5_raw(full)),
            storage_store::kOk);
  ASSERT_EQ(s.put_chunk(pending, 2, "zz"), storage_store::kOk);
  storage_object committed;
  ASSERT_EQ(s.commit(pending, committed), storage_store::kOk);
  EXPECT_EQ(committed.md5, md5_raw(full + "zz"));

  s.reset();
  {
    storage_store again(folder.string());
    ASSERT_TRUE(again.open(&error)) << error;
    EXPECT_FALSE(again.object(whole_id).has_value());
    EXPECT_FALSE(again.object(pending).has_value());
    EXPECT_EQ(again.attach_held(again.create_object(kBlockSize, 1, "", 9), 1,
                                block_id_of(full), ""),
              storage_store::kNotHeld);
    EXPECT_TRUE(again.token_live(token, 1000)) << "tokens outlive a reset";
  }
}

// A data folder from before the store had a file of its own: its tables in
// cloud.db (beside the accounts' tables) are taken over by the storage.db
// made at the next open, so the tokens, the objects and their blocks stay
// known; a storage.db already there is not filled again.
TEST(StorageStoreTest, AFolderWithTheTablesInTheSharedFileKeepsThem) {
  const auto folder = fresh_test_folder();
  std::string token;
  std::optional<storage_object> whole;
  {
    storage_store s(folder.string());
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    token = s.issue_token(1000, 500);
    whole = s.put_whole("kept.txt", "kept content", 1);
    ASSERT_TRUE(whole.has_value());
  }
  // The layout of then: the same tables in cloud.db, with another table.
  std::filesystem::rename(folder / "storage.db", folder / "cloud.db");
  sqlite3* shared = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "cloud.db").c_str(), &shared), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(shared, "CREATE TABLE entries (path TEXT);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(shared);

  {
    storage_store s(folder.string());
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    EXPECT_TRUE(s.token_live(token, 1499));
    const auto found = s.find(whole->gcid, whole->md5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, whole->id);
    std::string back;
    ASSERT_TRUE(
        s.read_content(whole->id, [&](const std::string& p) { back += p; }));
    EXPECT_EQ(back, "kept content");
    s.reset();  // forgets the objects, in storage.db
  }
  storage_store s(folder.string());
  std::string error;
  ASSERT_TRUE(s.open(&error)) << error;
  EXPECT_TRUE(s.token_live(token, 1499));
  EXPECT_FALSE(s.object(whole->id).has_value())
      << "cloud.db's rows are taken over once, by a storage.db just made";
}

// A batch of small files is saved while another connection holds cloud.db's
// write lock (a commit of the sync protocol, a thousand items in one
// transaction): the store's file is its own, so the batch is neither held
// back nor lost, and a store opened again finds it.
TEST(StorageStoreTest, ABatchIsSavedWhileTheAccountsDatabaseIsHeld) {
  const auto folder = fresh_test_folder();
  sqlite3* accounts = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "cloud.db").c_str(), &accounts), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(accounts,
                         "PRAGMA journal_mode=WAL;"
                         "CREATE TABLE IF NOT EXISTS entries (path TEXT);"
                         "BEGIN IMMEDIATE;"
                         "INSERT INTO entries VALUES ('/a');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<storage_object> stored;
  {
    storage_store s(folder.string());
    std::string error;
    ASSERT_TRUE(s.open(&error)) << error;
    const std::vector<std::pair<std::string, std::string_view>> files = {
        {"one.txt", "first"}, {"two.txt", "second"}};
    ASSERT_TRUE(s.put_batch(files, 5, stored));
    ASSERT_EQ(stored.size(), 2u);
  }
  storage_store again(folder.string());
  std::string error;
  ASSERT_TRUE(again.open(&error)) << error;
  for (const storage_object& o : stored) {
    SCOPED_TRACE(o.name);
    const auto found = again.find(o.gcid, o.md5);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, o.id);
  }
  EXPECT_EQ(sqlite3_exec(accounts, "COMMIT", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(accounts);
}

}  // namespace
}  // namespace cloud
