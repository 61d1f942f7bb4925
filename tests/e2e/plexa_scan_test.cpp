// The first scan of a sync folder, end to end: plexa.so loaded by the real
// host, signed in to the test cloud on loopback, the sync databases set and
// the sync of a folder holding files in nested folders started through
// IPlexa2. The engine must record every item in its journal (the client
// sees them through GetPathSyncState), hash the files (content ids and
// whole-file MD5s in the journal, checked against digests made here), tell
// the client the scan is over, and keep all of it across a restart: only
// what changed meanwhile (a file edited, one added, one removed) is recorded
// again, and only the edited and the added file are hashed.
//
// The journal is read from outside the engine: a copy of its leveldb folder
// while the engine runs (the engine's own lock file left behind), the folder
// itself once the engine is unloaded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/crypto/md5.h"
#include "common/crypto/sha1.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/scan/tree_comparison.h"
#include "interfaces/plexa.h"
#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 4 * 1024 * 1024;
constexpr size_t kSubBlock = 4096;

// The content id as the service defines it: per 4 MiB block the SHA-1 of
// its 4 KiB pieces' MD5s; one block's hash is the id, several blocks' ids
// are hashed once more; an empty file has twenty 0xFF bytes.
std::string content_id_of(const std::string& bytes) {
  if (bytes.empty())
    return std::string(20, '\xff');
  std::string blocks;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t end = std::min(at + kBlock, bytes.size());
    sha1_context block;
    for (size_t piece = at; piece < end; piece += kSubBlock) {
      md5_context md5;
      md5.update(bytes.data() + piece,
                 std::min(piece + kSubBlock, end) - piece);
      uint8_t d[md5_context::digest_size];
      md5.final(d);
      block.update(d, sizeof d);
    }
    uint8_t h[sha1_context::digest_size];
    block.final(h);
    blocks.append(reinterpret_cast<const char*>(h), sizeof h);
  }
  if (blocks.size() == sha1_context::digest_size)
    return blocks;
  sha1_context whole;
  whole.update(blocks.data(), blocks.size());
  uint8_t h[sha1_context::digest_size];
  whole.final(h);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

std::string md5_of(const std::string& bytes) {
  md5_context md5;
  md5.update(bytes.data(), bytes.size());
  uint8_t d[md5_context::digest_size];
  md5.final(d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

std::string hex(const std::string& raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes that differ from block to block, so a wrong block order shows.
std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The records of `paths` in the journal of `folder` (its "file_journal");
// a path without a record is left out. With `copy`, the leveldb files are
// copied first (a live journal's lock file is never touched) and the copy
// is read; a copy made while the engine compacts may fail, and is then
// simply empty.
std::map<std::u16string, file_journal_entry> read_journal(
    const fs::path& folder,
    const std::vector<std::u16string>& paths,
    bool copy) {
  std::map<std::u16string, file_journal_entry> out;
  fs::path source = folder;
  if (copy) {
    source = folder.parent_path() / "journal_copy";
    std::error_code error;
    fs::remove_all(source, error);
    fs::create_directories(source / "file_journal");
    for (const auto& item :
         fs::directory_iterator(folder / "file_journal", error)) {
      if (item.path().filename() == "LOCK")
        continue;
      fs::copy_file(item.path(),
                    source / "file_journal" / item.path().filename(), error);
      if (error)
        return out;
    }
    if (error)
      return out;
  }
  comp_tree journal;
  if (!journal.open(platform::utf8_to_utf16(source.string())))
    return out;
  for (const std::u16string& p : paths) {
    file_journal_entry e;
    if (journal.get_entry(server_path(p), &e))
      out[p] = e;
  }
  journal.close();
  return out;
}

class PlexaScanTest : public e2e::plexa_fixture {
 protected:
  // Loads the engine, signs in, sets the folders and starts the sync;
  // returns once the client has heard that the first scan of the folder is
  // over.
  void start_engine_and_sync() {
    ASSERT_NO_FATAL_FAILURE(start_engine());
    const size_t mark = events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_FALSE(wait_for("OnIsSelSync(1)", mark).empty()) << event_dump();
  }

  // The client's view of a local path: S_OK with 2 (folder) or 4 (file)
  // for a recorded item.
  std::pair<HRESULT, int32_t> path_state(const std::string& relative) {
    int32_t state = -1;
    const HRESULT hr = engine()->GetPathSyncState(
        platform::utf8_to_utf16((root() / relative).string()).c_str(), &state);
    return {hr, state};
  }

  // Waits until the running engine's journal holds, for every file of
  // `files`, a content id (copies read, see read_journal).
  bool wait_hashed(const std::map<std::string, std::string>& files) {
    std::vector<std::u16string> paths;
    for (const auto& [p, bytes] : files)
      paths.push_back(platform::utf8_to_utf16("/" + p));
    return test_kit::eventually(
        [&] {
          const auto records = read_journal(config_dir(), paths, true);
          for (const auto& [p, bytes] : files) {
            auto it = records.find(platform::utf8_to_utf16("/" + p));
            if (it == records.end() ||
                it->second.local.fj_hash != content_id_of(bytes))
              return false;
          }
          return true;
        },
        kWaitMs);
  }
};

TEST_F(PlexaScanTest,
       StartOfSyncRecordsAndHashesTheFolderAndARestartFindsOnlyChanges) {
  // Files in nested folders: a small one, one of two blocks (the content id
  // of several blocks), an empty one, and a file and a folder at depth 3.
  std::map<std::string, std::string> files = {
      {"a.txt", "alpha\n"},
      {"docs/two_blocks.bin", pattern(kBlock + 5000, 1)},
      {"docs/empty.txt", ""},
      {"docs/deep/er/c.txt", pattern(70000, 2)},
  };
  const std::vector<std::string> folders = {"docs", "docs/deep", "docs/deep/er",
                                            "docs/void"};
  for (const auto& [p, bytes] : files)
    write_file(root() / p, bytes);
  fs::create_directories(root() / "docs/void");

  ASSERT_NO_FATAL_FAILURE(start_engine_and_sync());

  // The scan has recorded every item: the client sees files and folders.
  for (const auto& [p, bytes] : files)
    EXPECT_EQ(path_state(p), std::make_pair(S_OK, int32_t{4})) << p;
  for (const std::string& p : folders)
    EXPECT_EQ(path_state(p), std::make_pair(S_OK, int32_t{2})) << p;
  EXPECT_EQ(path_state("not_there.txt").first, E_FAIL);

  // The hashing gives each file its content id.
  const bool hashed = wait_hashed(files);
  stop_engine();
  if (!hashed) {
    std::vector<std::u16string> names;
    for (const auto& [p, bytes] : files)
      names.push_back(platform::utf8_to_utf16("/" + p));
    for (const auto& [p, e] : read_journal(config_dir(), names, false))
      ADD_FAILURE() << platform::utf16_to_utf8(p) << " state "
                    << int{e.local.state} << " hash " << hex(e.local.fj_hash)
                    << " size " << e.local.size;
    FAIL() << "not hashed";
  }

  std::vector<std::u16string> paths;
  for (const auto& [p, bytes] : files)
    paths.push_back(platform::utf8_to_utf16("/" + p));
  for (const std::string& p : folders)
    paths.push_back(platform::utf8_to_utf16("/" + p));
  const auto first = read_journal(config_dir(), paths, false);
  ASSERT_EQ(first.size(), paths.size());
  for (const auto& [p, bytes] : files) {
    const file_journal_entry& e = first.at(platform::utf8_to_utf16("/" + p));
    SCOPED_TRACE(p);
    // A local change; once uploads are joined it may be committed already.
    EXPECT_TRUE(e.local.state == kLocalStatePending ||
                e.local.state == kLocalStateCommitted)
        << int{e.local.state};
    EXPECT_EQ(e.local.dir, 0);
    EXPECT_EQ(e.local.size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(hex(e.local.fj_hash), hex(content_id_of(bytes)));
    if (e.local.state == kLocalStatePending) {
      EXPECT_EQ(e.local.action_id.size(), 16u);
    }
    if (!bytes.empty()) {
      EXPECT_EQ(hex(e.local.file_md5), hex(md5_of(bytes)));
      EXPECT_EQ(e.local.blocklist.size(), (bytes.size() + kBlock - 1) / kBlock);
    }
  }
  for (const std::string& p : folders) {
    const file_journal_entry& e = first.at(platform::utf8_to_utf16("/" + p));
    EXPECT_EQ(e.local.dir, 1) << p;
    EXPECT_NE(e.local.state, kLocalStateNone) << p;
  }

  // While the engine is away one file changes, one is added and one is
  // removed; everything else stays.
  const std::string changed = "docs/deep/er/c.txt";
  files[changed] = pattern(90000, 3);
  write_file(root() / changed, files[changed]);
  const std::string added = "docs/deep/later.txt";
  files[added] = "added while the engine was away\n";
  write_file(root() / added, files[added]);
  const std::string removed = "a.txt";
  files.erase(removed);
  fs::remove(root() / removed);

  ASSERT_NO_FATAL_FAILURE(start_engine_and_sync());
  ASSERT_TRUE(wait_hashed(files));
  stop_engine();

  paths.push_back(platform::utf8_to_utf16("/" + added));
  const auto second = read_journal(config_dir(), paths, false);
  for (const std::u16string& p : paths) {
    const std::string name = platform::utf16_to_utf8(p);
    SCOPED_TRACE(name);
    auto it = second.find(p);
    if (name == "/" + removed) {
      // A removal waiting for the cloud (once commits are joined, the
      // record may be gone already).
      if (it != second.end()) {
        EXPECT_EQ(it->second.local.state, kLocalStateDeleted);
      }
      continue;
    }
    ASSERT_NE(it, second.end());
    const file_journal_entry& after = it->second;
    if (name == "/" + added) {
      EXPECT_EQ(hex(after.local.fj_hash), hex(content_id_of(files[added])));
      continue;
    }
    const file_journal_entry& before = first.at(p);
    if (name == "/" + changed) {
      // Recorded again as a new change, and hashed again.
      if (after.local.state == kLocalStatePending) {
        EXPECT_NE(after.local.action_id, before.local.action_id);
      }
      EXPECT_EQ(after.local.size, static_cast<int64_t>(files[changed].size()));
      EXPECT_EQ(hex(after.local.fj_hash), hex(content_id_of(files[changed])));
      continue;
    }
    // The journal kept it: the same content id and, while the change still
    // waits for its upload, the same change (a second recording would have
    // given it a new action id and a new hashing job). A change the second
    // start committed has no action id any more.
    if (before.local.state == kLocalStatePending &&
        after.local.state == kLocalStatePending) {
      EXPECT_EQ(after.local.action_id, before.local.action_id);
    }
    EXPECT_EQ(after.local.fj_hash, before.local.fj_hash);
    if (name == "/docs/deep") {
      // The folder that got a new file has a new time on disk; the second
      // start may have recorded it already, or not yet.
      EXPECT_GE(after.local.mtime, before.local.mtime);
    } else if (after.local.mtime != before.local.mtime) {
      // Only a file the second start settled with the cloud's version (an
      // empty one, committed in the meantime) takes the cloud's time, and
      // then the file on disk has it too: a third start finds it unchanged.
      struct stat st {};
      ASSERT_EQ(::stat((root() / name.substr(1)).c_str(), &st), 0);
      EXPECT_EQ(after.local.mtime,
                journal_time_from_unix_ns(
                    int64_t{st.st_mtim.tv_sec} * 1000000000 +
                    st.st_mtim.tv_nsec))
          << "the record's time is not the file's: "
          << before.local.mtime << " before";
    }
  }
}

}  // namespace

}  // namespace engine
