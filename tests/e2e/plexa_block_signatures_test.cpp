// The block signatures of an uploaded file, end to end: plexa.so loaded by
// the real host against the test cloud, a file of two 4 MiB blocks (the
// second shorter) put into the sync folder before the sync starts. Once the
// cloud holds it and the engine is stopped, the account's "sigstore.db"
// holds a row for each of its blocks, and the block list the journal keeps
// for the file, completed through the signature store as the download
// side's block-list lookup does, finds for every block its length and its
// signature: a gzip member listing the block's distinct 4 KiB segments with
// their MD5 digests, offsets and lengths, checked here against the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/crypto/block_signature.h"
#include "common/crypto/md5.h"
#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/sigstore.h"
#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

constexpr int kUploadWaitMs = 180000;
constexpr size_t kBlock = 4194304;
constexpr size_t kSegment = 4096;

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

std::string md5_of(const char* data, size_t n) {
  md5_context md5;
  md5.update(data, n);
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The distinct segments a block's signature must list: MD5 -> (offset,
// length), the later of two equal segments kept.
std::map<std::string, std::pair<uint32_t, uint32_t>> segments_of(
    const std::string& block) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> out;
  for (size_t at = 0; at < block.size(); at += kSegment) {
    const size_t n = std::min(kSegment, block.size() - at);
    out[md5_of(block.data() + at, n)] = {static_cast<uint32_t>(at),
                                         static_cast<uint32_t>(n)};
  }
  return out;
}

using PlexaBlockSignaturesTest = e2e::plexa_fixture;

TEST_F(PlexaBlockSignaturesTest, AnUploadedFilesBlocksAreStoredWithSignatures) {
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_FALSE(wait_for("OnLoginStatusChanged(4, ", 0).empty())
      << event_dump();

  // Two blocks; the second repeats one segment, so it lists fewer entries
  // than it has segments.
  std::string data = random_bytes(kBlock + 300 * 1024 + 7, 5);
  std::memcpy(&data[kBlock + kSegment], &data[kBlock], kSegment);
  std::ofstream(root() / "big.bin", std::ios::binary) << data;
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(test_kit::eventually(
      [&] { return cloud_ctl_.content("/big.bin") == data; }, kUploadWaitMs))
      << event_dump() << "\n"
      << request_dump();
  ASSERT_NO_FATAL_FAILURE(stop_engine());

  // The block list the journal keeps for the file.
  std::vector<block_base> blocks;
  {
    comp_tree journal;
    ASSERT_TRUE(journal.open(platform::utf8_to_utf16(config_dir().string())));
    file_journal_entry e;
    ASSERT_TRUE(journal.get_entry(server_path(u"/big.bin"), &e));
    blocks = e.local.blocklist;
    journal.close();
  }
  const std::string parts[] = {data.substr(0, kBlock), data.substr(kBlock)};
  ASSERT_EQ(blocks.size(), std::size(parts));

  // Completed through the signature store, as the block-list lookup does.
  std::vector<signature_record> list;
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string id =
        compute_block_signature(parts[i].data(), parts[i].size(), nullptr);
    ASSERT_EQ(blocks[i].get_hash(), id);
    signature_record r;
    r.hash = hex_encode_lower(id.data(), id.size());
    list.push_back(r);
  }
  SigStoreSqlite store;
  store.set_path(platform::utf8_to_utf16((config_dir() / "sigstore.db").string()),
                 true);
  ASSERT_TRUE(store.open());
  ASSERT_TRUE(store.fill_signatures(list));
  store.close();

  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].hash, blocks[i].get_hash());
    EXPECT_EQ(list[i].size, parts[i].size());
    std::string table;
    ASSERT_EQ(dll_factory::gzip_decompress(list[i].sig.data(), list[i].sig.size(), &table),
              0);
    ASSERT_GE(table.size(), 4u);
    const uint32_t weak = le32(table, 0);
    ASSERT_LE(4 + 4 * size_t{weak}, table.size());
    const size_t entries_at = 4 + 4 * size_t{weak};
    ASSERT_EQ((table.size() - entries_at) % 24, 0u);
    std::map<std::string, std::pair<uint32_t, uint32_t>> listed;
    for (size_t at = entries_at; at < table.size(); at += 24)
      listed[table.substr(at, 16)] = {le32(table, at + 16),
                                      le32(table, at + 20)};
    EXPECT_EQ(listed, segments_of(parts[i]));
    EXPECT_GE(weak, 1u);
    EXPECT_LE(weak, listed.size());
  }
}

}  // namespace

}  // namespace engine
