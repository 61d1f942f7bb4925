// The ".cfg" resume file: bytes written by hand against the writer and the
// reader, saves and loads of a record through real files in a test folder.
#include "p2sp/cfgfile_manager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}
std::string framed(const std::string& document) {
  return le32(static_cast<uint32_t>(document.size())) + document;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The stored numbers: a position plus 20090, a length plus 1207.
const char kEmptyList[] = "d2:rlle2:szi0ee";
// A range list of [0, 100) and [300, 700): positions 20090, 20390; lengths
// 1307, 1607; any fillers.
const char kTwoRanges[] =
    "d2:rlld2:adi5e2:lei1307e2:psi20090eed2:adi9e2:lei1607e2:psi20390eee"
    "2:szi2ee";
// One block, [0, 1000) (stored 20090 and 2207), state 0, block 0, its id
// twenty "a"s.
const char kOneBlock[] =
    "d2:ltld2:bid2:spd2:bni0e2:sa20:aaaaaaaaaaaaaaaaaaaae2:vsi0ee"
    "2:brd2:adi1e2:lei2207e2:psi20090ee2:pdi3eee2:szi1e2:vii1ee";

std::string document(const std::string& fz,
                     const std::string& un,
                     const std::string& ve = "i1e",
                     const std::string& bl = "") {
  std::string d = "d";
  if (!bl.empty())
    d += "2:bl" + bl;
  d += "2:bsi4194304e2:fz" + fz + "3:gid20:GGGGGGGGGGGGGGGGGGGG4:name2:qd";
  d += std::string("2:re") + kEmptyList;
  if (!un.empty())
    d += "2:un" + un;
  if (!ve.empty())
    d += "2:ve" + ve;
  return d + "e";
}

// A record of size 0 with nothing known: every member written as expected.
TEST(CfgFile, WriterBytesOfASmallDocument) {
  std::string bytes;
  ASSERT_EQ(encode_cfg("", 0, {}, range_queue(), range_queue(), &bytes), 0);
  const std::string expected =
      "d2:bsi4194304e2:fzi0e3:gid0:4:name2:qd2:red2:rlle2:szi0ee"
      "2:und2:rlle2:szi0ee2:vei1ee";
  EXPECT_EQ(bytes, framed(expected));

  // The same with a content id.
  const std::string gcid(20, 'G');
  ASSERT_EQ(encode_cfg(gcid, 0, {}, range_queue(), range_queue(), &bytes), 0);
  EXPECT_EQ(bytes, framed("d2:bsi4194304e2:fzi0e3:gid20:" + gcid +
                          "4:name2:qd2:red2:rlle2:szi0ee"
                          "2:und2:rlle2:szi0ee2:vei1ee"));
}

// The document with its content id replaced by `gid` (bencoded).
std::string with_gid(const std::string& gid) {
  std::string d = document("i1000e", kTwoRanges);
  const std::string id = "20:" + std::string(20, 'G');
  return framed(d.replace(d.find(id), id.size(), gid));
}

TEST(CfgFile, ReaderResults) {
  const std::string good = framed(document("i1000e", kTwoRanges));
  struct row {
    const char* what;
    std::string bytes;
    int32_t result;
  } rows[] = {
      {"good", good, 0},
      {"trailing bytes ignored", good + "garbage", 0},
      {"version 2", framed(document("i1000e", kTwoRanges, "i2e")), 10005},
      {"no version", framed(document("i1000e", kTwoRanges, "")), 10007},
      {"version not an integer", framed(document("i1000e", kTwoRanges, "1:1")),
       10007},
      {"not bencoding", framed("hello world"), 10007},
      {"a list, not a dictionary", framed("li1ee"), 10007},
      {"no missing ranges", framed(document("i1000e", "")), 10007},
      {"a range below its addend",
       framed(document("i1000e", "d2:rlld2:lei1307e2:psi5eee2:szi1ee")), 10007},
      {"an id of 19 bytes",
       framed(document("i1000e", kEmptyList, "i1e",
                       "d2:ltld2:bid2:spd2:bni0e2:sa19:aaaaaaaaaaaaaaaaaaae"
                       "2:vsi0ee2:brd2:lei2207e2:psi20090ee2:pdi3eee"
                       "2:szi1e2:vii1ee")),
       10007},
      {"a content id of 5 bytes", with_gid("5:GGGGG"), 10007},
      {"a content id of 21 bytes", with_gid("21:" + std::string(21, 'G')),
       10007},
      {"no content id yet", with_gid("0:"), 0},
      {"a content id that is not a text", with_gid("i5e"), 0},
      {"empty file", "", 10009},
      {"cut in the length", std::string("\x10\x00", 2), 10009},
      {"cut in the document", good.substr(0, good.size() - 3), 10009},
      {"length past the file and 1024", le32(5000) + "d2:ve", 10009},
  };
  for (const row& r : rows) {
    std::string gcid = "kept";
    uint64_t size = 77;
    data_blocks blocks;
    range_queue missing;
    EXPECT_EQ(read_cfg_bytes(r.bytes, gcid, size, &blocks, &missing), r.result)
        << r.what;
    if (r.result != 0) {
      EXPECT_EQ(gcid, "kept") << r.what;
      EXPECT_EQ(size, 77u) << r.what;
      EXPECT_TRUE(missing.empty()) << r.what;
    }
  }

  std::string gcid;
  uint64_t size = 0;
  data_blocks blocks;
  range_queue missing;
  ASSERT_EQ(
      read_cfg_bytes(framed(document("i1000e", kTwoRanges, "i1e", kOneBlock)),
                     gcid, size, &blocks, &missing),
      0);
  EXPECT_EQ(gcid, std::string(20, 'G'));
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(missing.to_short_string(), "[0,100],[300,400]");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks.begin()->first, byte_range(0, 1000));
  EXPECT_EQ(blocks.begin()->second.bcid, std::string(20, 'a'));

  // No size stored reads as 0; the reader ignores "bs" and "name".
  ASSERT_EQ(read_cfg_bytes(framed(document("1:x", kEmptyList)), gcid, size,
                           &blocks, &missing),
            0);
  EXPECT_EQ(size, 0u);
}

TEST(CfgFileDeathTest, BothOutputsAreRequired) {
  std::string gcid;
  uint64_t size = 0;
  range_queue missing;
  data_blocks blocks;
  EXPECT_DEATH(read_cfg_bytes("", gcid, size, nullptr, &missing),
               "NULL != data_blocks not true, detail: vexal_assert file: "
               "cfg_file_reader line: 111");
  EXPECT_DEATH(read_cfg_bytes("", gcid, size, &blocks, nullptr),
               "cfg_file_reader line: 112");
}

class CfgManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    path_ = dir_ / "movie.mkv.cfg";
  }
  std::u16string path() const {
    return platform::utf8_to_utf16(path_.string());
  }

  std::filesystem::path dir_, path_;
};

// A save and a load into a fresh record give the size, the content id, the
// written ranges and every saved block's id (in the computed list); a block
// both accepted and computed is saved once, with the computed id.
TEST_F(CfgManagerTest, SaveThenLoad) {
  cfgdata_info saved;
  saved.file_size = 10 << 20;
  saved.gcid = std::string(20, 'G');
  saved.accepted_bcids.set_block_size(4194304);
  saved.written_ranges.all_ranges.add_range(byte_range(0, 5 << 20));
  saved.written_ranges.all_ranges.add_range(byte_range(8 << 20, 1000));
  const std::string a(20, 'a'), b(20, 'b'), c(20, 'c');
  saved.accepted_bcids.set_bcid(0, reinterpret_cast<const uint8_t*>(a.data()));
  saved.accepted_bcids.set_bcid(1, reinterpret_cast<const uint8_t*>(b.data()));
  saved._bcid_calculator.get_bcids().set_block_size(4194304);
  saved._bcid_calculator.get_bcids().set_bcid(
      1, reinterpret_cast<const uint8_t*>(c.data()));
  cfgfile_manager manager(path());
  ASSERT_TRUE(manager.save(saved));

  data_blocks blocks;
  std::string gcid;
  uint64_t size = 0;
  range_queue missing;
  ASSERT_EQ(read_cfg_file(gcid, path(), size, &blocks, &missing), 0);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.at(byte_range(4194304, 4194304)).state, 0u);
  EXPECT_EQ(blocks.at(byte_range(4194304, 4194304)).bcid, c);
  EXPECT_EQ(blocks.at(byte_range(0, 4194304)).state, 2u);

  cfgdata_info loaded;
  loaded.origin_url = "http://origin/x";
  ASSERT_EQ(cfgfile_manager(path()).load(loaded), 0);
  EXPECT_EQ(loaded.file_size, saved.file_size);
  EXPECT_EQ(loaded.gcid, saved.gcid);
  EXPECT_TRUE(loaded.has_data);
  EXPECT_EQ(loaded.written_ranges.all_ranges, saved.written_ranges.all_ranges);
  EXPECT_EQ(loaded.written_ranges.ranges_for("http://origin/x"),
            saved.written_ranges.all_ranges);
  bcids_info& ids = loaded._bcid_calculator.get_bcids();
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ids.get_bcid(1)), 20), c);
  EXPECT_EQ(loaded.accepted_bcids.block_size(), 4194304u);
}

// A download of known size with nothing written stores no blocks, "re"
// empty and "un" the whole file; a size of 0 restores neither ranges nor
// blocks.
TEST_F(CfgManagerTest, NothingWrittenAndSizeZero) {
  cfgdata_info fresh;
  fresh.file_size = 5000;
  ASSERT_TRUE(cfgfile_manager(path()).save(fresh));
  const std::string bytes = read_file(path_);
  EXPECT_EQ(bytes.find("2:bl"), std::string::npos);
  EXPECT_NE(bytes.find("2:red2:rlle2:szi0ee"), std::string::npos);
  EXPECT_NE(bytes.find("2:und2:rlld2:adi"), std::string::npos);
  EXPECT_NE(bytes.find("e2:lei6207e2:psi20090eee2:szi1ee"), std::string::npos);

  cfgdata_info zero;
  zero._bcid_calculator.get_bcids().set_bcid(
      0, reinterpret_cast<const uint8_t*>(std::string(20, 'z').data()));
  zero.written_ranges.all_ranges.add_range(byte_range(0, 10));
  ASSERT_TRUE(cfgfile_manager(path()).save(zero));
  cfgdata_info loaded;
  ASSERT_EQ(cfgfile_manager(path()).load(loaded), 0);
  EXPECT_EQ(loaded.file_size, 0u);
  EXPECT_FALSE(loaded.has_data);
  EXPECT_TRUE(loaded.written_ranges.all_ranges.empty());
  EXPECT_TRUE(loaded._bcid_calculator.get_bcids().empty());
}

// A load acts only on a file that read well: a damaged one leaves the record
// as it was, never "everything written".
TEST_F(CfgManagerTest, DamagedFileChangesNothing) {
  write_file(path_, framed(document("i1000e", "")));  // no "un"
  cfgdata_info record;
  record.file_size = 123;
  record.gcid = "before";
  EXPECT_EQ(cfgfile_manager(path()).load(record), kCfgDamaged);
  EXPECT_EQ(record.file_size, 123u);
  EXPECT_EQ(record.gcid, "before");
  EXPECT_TRUE(record.written_ranges.all_ranges.empty());
  EXPECT_EQ(cfgfile_manager(u"/no/such/file.cfg").load(record), kCfgDamaged);
}

// While it lives, the process may open no new file: its limit of open files
// is set to the lowest free descriptor (so even root cannot make the save's
// temporary file), and set back at its end.
class NoNewFiles {
 public:
  NoNewFiles() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ok_ = lowest >= 0 && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoNewFiles() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// A save replaces the file whole; one that fails leaves the last good file
// as it was and no temporary file behind.
TEST_F(CfgManagerTest, FailedSaveKeepsTheLastGoodFile) {
  cfgdata_info record;
  record.file_size = 100;
  ASSERT_TRUE(cfgfile_manager(path()).save(record));
  const std::string good = read_file(path_);
  const auto entries = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(path_.parent_path()))
      ++n;
    return n;
  };
  const size_t before = entries();
  record.file_size = 200;
  bool saved = true;
  int32_t written = 0;
  {
    NoNewFiles no_files;
    ASSERT_TRUE(no_files.ok());
    saved = cfgfile_manager(path()).save(record);
    written = write_cfg_file("", path(), 1, {}, range_queue(), range_queue());
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(written, kCfgCannotOpen);
  EXPECT_EQ(read_file(path_), good);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(write_cfg_file("", path(), 1, {}, range_queue(), range_queue()), 0);
  EXPECT_NE(read_file(path_), good);
  EXPECT_EQ(entries(), before);
}

}  // namespace

}  // namespace p2sp
