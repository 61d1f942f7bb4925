// The block signatures' writers of the assembly on the engine's own
// database: what the hashing of a local file and the download queue hand
// their links is what the signature store reads back for the blocks' hashes,
// and a received file never wipes a signature the hashing stored.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "common/utils/hex_convert.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_file_change_links.h"
#include "engine/database/database_sync.h"
#include "engine/database/sigstore.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

class EngineBlockSignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db()->open_sync_db(
        platform::utf8_to_utf16(fresh_test_folder().string())));
  }
  void TearDown() override { db()->close_sync_db(); }

  static DatabaseSync* db() { return DatabaseSync::GetInstance(); }

  // The store's rows for `hashes` (raw bytes), as the block-list completion
  // reads them.
  static std::vector<signature_record> lookup(
      const std::vector<std::string>& hashes) {
    std::vector<signature_record> list;
    for (const std::string& h : hashes) {
      signature_record r;
      r.hash = hex_encode_lower(h.data(), h.size());
      list.push_back(r);
    }
    EXPECT_TRUE(db()->fill_signatures(list));
    return list;
  }
};

TEST_F(EngineBlockSignaturesTest, HashedAndReceivedBlocksAreStoredByHash) {
  const std::string a(20, '\xa1');
  const std::string b(20, '\xb2');
  const std::string c(20, '\x0c');

  // A hashed local file: two blocks with their signatures.
  file_signature_record hashed;
  hashed.gcid = std::string(20, '\x77');
  hashed.blocks = {{a, "sig-a", 0, 4194304}, {b, "sig-b", 1, 1000}};
  engine_file_change_links changes;
  EXPECT_TRUE(changes.store_signatures(std::string(16, '\x01'), hashed, false));

  // A received file sharing block b, and a block of its own: hashes and
  // ranges only.
  dl_file_item::hash_info received;
  received.gcid = std::string(20, '\x55');
  for (const auto& [hash, index, length] :
       {std::tuple{b, 0, 4194304u}, std::tuple{c, 1, 77u}}) {
    block_base block;
    block.set_hash(hash);
    block.set_index(index);
    block.set_range(byte_range(uint64_t{4194304} * index, length));
    received.blocks.push_back(block);
  }
  engine_download_links downloads(nullptr, nullptr);
  EXPECT_TRUE(downloads.store_block_signatures(local_path(u"/x"), received));

  const std::vector<signature_record> found = lookup({a, b, c, hashed.gcid});
  struct {
    std::string sig;
    uint32_t size;
  } expected[] = {
      {"sig-a", 4194304},
      {"sig-b", 1000},  // kept: the received file knew its hash only
      {"", 77},
      {"", 0},  // a file's content id is no block of the store
  };
  ASSERT_EQ(found.size(), std::size(expected));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].sig, expected[i].sig);
    EXPECT_EQ(found[i].size, expected[i].size);
  }

  // A file hashed anew replaces its block's signature.
  hashed.blocks = {{b, "sig-b2", 0, 1000}};
  EXPECT_TRUE(changes.store_signatures(std::string(16, '\x02'), hashed, true));
  EXPECT_EQ(lookup({b})[0].sig, "sig-b2");

  // Closed stores refuse, and say so.
  db()->close_sync_db();
  EXPECT_FALSE(changes.store_signatures(std::string(16, '\x01'), hashed, false));
  EXPECT_FALSE(downloads.store_block_signatures(local_path(u"/x"), received));
}

// Many hashed files in one write: every block of every file is stored, and
// a later file of the list that shares a block with an earlier one leaves
// that block its own signature, as one file after the other would.
TEST_F(EngineBlockSignaturesTest, HashedFilesOfAListAreStoredInOneWrite) {
  const std::string a(20, '\xa1');
  const std::string b(20, '\xb2');
  const std::string c(20, '\x0c');
  std::vector<hashed_file_signatures> files(2);
  files[0].path_hash = std::string(16, '\x01');
  files[0].record.gcid = std::string(20, '\x11');
  files[0].record.blocks = {{a, "sig-a", 0, 4194304}, {b, "sig-b", 1, 10}};
  files[1].path_hash = std::string(16, '\x02');
  files[1].record.gcid = std::string(20, '\x22');
  files[1].record.blocks = {{b, "sig-b-again", 0, 10}, {c, "sig-c", 1, 5}};
  engine_file_change_links changes;
  EXPECT_TRUE(changes.store_signatures_of_files(files));

  const std::vector<signature_record> found = lookup({a, b, c});
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ("sig-a", found[0].sig);
  EXPECT_EQ("sig-b-again", found[1].sig);
  EXPECT_EQ(10u, found[1].size);
  EXPECT_EQ("sig-c", found[2].sig);
  EXPECT_EQ(5u, found[2].size);

  db()->close_sync_db();
  EXPECT_FALSE(changes.store_signatures_of_files(files));
}

}  // namespace

}  // namespace engine
