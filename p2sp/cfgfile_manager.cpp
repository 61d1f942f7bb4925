/*
 * Converts a download's record to the bytes of its resume file and back. A load runs from the path
 * through read_cfg_file into read_document, which checks the whole text before it hands anything
 * out, and then rebuilds the written ranges by subtracting the missing ones from the full size. A
 * save goes the other way: it derives the missing ranges and one block map from the two id lists,
 * encodes them in memory and replaces the file in one step. The same block size must serve both
 * directions, because block numbers turn into byte ranges through it.
 */
#include "p2sp/cfgfile_manager.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/base/vexal_assert.h"
#include "p2sp/archive_stream.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

constexpr int64_t kFormatVersion = 1;
constexpr uint32_t kStoredBlockSize = 4194304;
constexpr char kMarker[] = "qd";
constexpr size_t kCfgContentIdSize = 20;

// Reads one length-prefixed document from `in` (of `length` bytes) and
// parses it; the result code.
int32_t read_document(std::istream& in,
                      uint64_t length,
                      std::string& gcid,
                      uint64_t& file_size,
                      data_blocks* blocks,
                      range_queue* undownloaded) {
  std::string document;
  try {
    // The capacity bounds the length the text may claim, so a damaged length field is refused. A
    // file of 9 bytes whose field says 5000 has a capacity of 1033 and ends as kCfgStreamFailed.
    const uint64_t capacity = length + 1024;
    archive_reader reader(
        in, static_cast<uint32_t>(std::min<uint64_t>(capacity, UINT32_MAX)));
    reader.read_string(&document);
  } catch (const cfg_io_exception&) {
    return kCfgStreamFailed;
  }

  CBEncodeData bag("");
  if (bag.decode(document) != 0)
    return kCfgDamaged;
  std::string name;
  bag.get_name(&name);
  int64_t version = 0;
  // The version is judged before the other members, so a file of another format is reported as
  // kCfgVersionRefused even if it also lacks members this reader needs.
  if (bag.get_int64("ve", &version) != 0)
    return kCfgDamaged;
  if (version != kFormatVersion)
    return kCfgVersionRefused;

  std::string id;
  // A missing "gid", or one that is not a text, reads as an unknown id and not as damage.
  if (bag.get_string("gid", &id) != 0)
    id.clear();
  // A content id is 20 bytes; any other length is a damaged file, not an id
  // to fetch by.
  if (!id.empty() && id.size() != kCfgContentIdSize)
    return kCfgDamaged;
  int64_t size = 0;
  // A missing, non-integer or negative size becomes 0, the value for unknown. Without the sign
  // check, the cast below would turn -1 into an enormous size.
  if (bag.get_int64("fz", &size) != 0 || size < 0)
    size = 0;
  int64_t block_size = 0;
  bag.get_int64("bs", &block_size);

  data_blocks read_blocks;
  // Only E_UNEXPECTED means damage here. Other failures pass, because a file with no known blocks
  // has no "bl" at all.
  if (bag.get_block_records("bl", &read_blocks) == E_UNEXPECTED)
    return kCfgDamaged;
  // Without its missing ranges a file would read as written in full.
  range_queue missing;
  if (bag.get_ranges("un", &missing) != 0)
    return kCfgDamaged;
  range_queue written;
  bag.get_ranges("re", &written);

  // No failure return follows this point, which is what keeps the caller's values intact after a
  // bad read. A new check belongs above it. Blocks merge into the caller's map, and an entry for
  // the same range is replaced.
  gcid = id;
  file_size = static_cast<uint64_t>(size);
  for (auto& [range, entry] : read_blocks)
    (*blocks)[range] = std::move(entry);
  undownloaded->add_queue(missing);
  return 0;
}

}  // namespace

int32_t read_cfg_bytes(const std::string& bytes,
                       std::string& gcid,
                       uint64_t& file_size,
                       data_blocks* blocks,
                       range_queue* undownloaded) {
  // The death test matches these texts and the numbers 111 and 112, so they stay fixed when the
  // code moves.
  if (!blocks)
    vexal_assert_fail("NULL != data_blocks", "vexal_assert", "cfg_file_reader",
                      111);
  if (!undownloaded)
    vexal_assert_fail("NULL != undownloaded_ranges", "vexal_assert",
                      "cfg_file_reader", 112);
  std::istringstream in(bytes);
  return read_document(in, bytes.size(), gcid, file_size, blocks, undownloaded);
}

int32_t read_cfg_file(std::string& gcid,
                      const std::u16string& path,
                      uint64_t& file_size,
                      data_blocks* blocks,
                      range_queue* undownloaded) {
  if (!blocks)
    vexal_assert_fail("NULL != data_blocks", "vexal_assert", "cfg_file_reader",
                      111);
  if (!undownloaded)
    vexal_assert_fail("NULL != undownloaded_ranges", "vexal_assert",
                      "cfg_file_reader", 112);
  // Opening at the end lets tellg give the file's length, which read_document needs as its bound.
  // The seek back to 0 must come before the read.
  std::ifstream in(platform::utf16_to_utf8(path),
                   std::ios::binary | std::ios::ate);
  if (!in)
    return kCfgDamaged;
  const std::streamoff end = in.tellg();
  if (end < 0)
    return kCfgDamaged;
  in.seekg(0);
  return read_document(in, static_cast<uint64_t>(end), gcid, file_size, blocks,
                       undownloaded);
}

int32_t encode_cfg(const std::string& gcid,
                   uint64_t file_size,
                   const data_blocks& blocks,
                   const range_queue& undownloaded,
                   const range_queue& written,
                   std::string* bytes) {
  // The size is stored as a signed 64-bit integer. A larger one would come out negative, and the
  // reader would take it for 0.
  if (file_size > static_cast<uint64_t>(INT64_MAX))
    return kCfgWriteFailed;
  CBEncodeData bag(kMarker);
  bag.set_int64("ve", kFormatVersion);
  bag.set_string("gid", gcid);
  bag.set_int64("fz", static_cast<int64_t>(file_size));
  bag.set_int64("bs", kStoredBlockSize);
  if (bag.set_block_records("bl", blocks) != 0 ||
      bag.set_ranges("un", undownloaded) != 0 ||
      bag.set_ranges("re", written) != 0)
    return kCfgWriteFailed;
  std::string document;
  bag.encode(&document);
  std::ostringstream out;
  archive_writer(out).write_string(document);
  if (!out)
    return kCfgWriteFailed;
  *bytes = out.str();
  return 0;
}

int32_t write_cfg_file(const std::string& gcid,
                       const std::u16string& path,
                       uint64_t file_size,
                       const data_blocks& blocks,
                       const range_queue& undownloaded,
                       const range_queue& written,
                       bool durable) {
  std::string bytes;
  if (int32_t result =
          encode_cfg(gcid, file_size, blocks, undownloaded, written, &bytes))
    return result;
  platform::atomic_write_step failed = platform::atomic_write_step::none;
  // Mode 0600 gives access to the file's owner alone. The failed step separates a temporary file
  // that could not be created from every later failure.
  if (!platform::write_file_atomic(platform::utf16_to_utf8(path), bytes, 0600,
                                   &failed, durable))
    return failed == platform::atomic_write_step::create_temp ? kCfgCannotOpen
                                                              : kCfgWriteFailed;
  return 0;
}

int32_t cfgfile_manager::load(cfgdata_info& record) {
  // These three lines run before the read, so a failed load also counts as loaded and leaves both
  // id lists with a block size. Whether a size was found shows in has_data.
  record.loaded = true;
  record.accepted_bcids.set_block_size(kStoredBlockSize);
  record._bcid_calculator.get_bcids().set_block_size(kStoredBlockSize);

  std::string gcid;
  uint64_t size = 0;
  data_blocks blocks;
  range_queue missing;
  const int32_t result = read_cfg_file(gcid, path_, size, &blocks, &missing);
  if (result != 0)
    return result;
  record.gcid = gcid;
  record.file_size = size;
  // Without a size there is nothing to subtract the missing ranges from, so ranges and blocks in
  // the file are passed over.
  if (size == 0)
    return 0;

  record.has_data = true;
  // With size 1000 and [0, 100) and [300, 700) missing, the written ranges become [100, 300) and
  // [700, 1000).
  range_queue written(byte_range(0, size));
  written.subtract(missing);
  record.written_ranges.all_ranges = written;
  // The caller must fill origin_url before the load, or the ranges are known in total but credited
  // to no source.
  if (!record.origin_url.empty())
    record.written_ranges.ranges_for(record.origin_url) = written;
  // A block stored without an id (the unknown-id marker) names nothing.
  const std::string unknown(kUnknownBcid, kBcidSize);
  // The stored state is not looked at: blocks saved as accepted also return as computed ids and
  // have to be checked again.
  for (const auto& [range, entry] : blocks) {
    if (entry.bcid.size() != kBcidSize || entry.bcid == unknown)
      continue;
    record._bcid_calculator.get_bcids().set_bcid(
        entry.block_number,
        reinterpret_cast<const uint8_t*>(entry.bcid.data()));
  }
  return 0;
}

bool cfgfile_manager::save(const cfgdata_info& record, bool durable) {
  const uint64_t size = record.file_size;
  const range_queue& written = record.written_ranges.all_ranges;
  range_queue missing(byte_range(0, size));
  if (size == 0)
    missing.clear();
  missing.subtract(written);

  // A record that was never loaded may have no block size yet, so the stored one steps in.
  bcids_info blocks_of(record.accepted_bcids.block_size()
                           ? record.accepted_bcids.block_size()
                           : kStoredBlockSize);
  data_blocks blocks;
  auto add = [&](const bcids_info& ids, uint32_t state) {
    std::vector<bcid_entry> sorted = ids.entries();
    std::sort(sorted.begin(), sorted.end(),
              [](const bcid_entry& a, const bcid_entry& b) {
                return a.block < b.block;
              });
    for (const bcid_entry& e : sorted) {
      const byte_range key = blocks_of.block_range(e.block, size);
      block_entry entry;
      entry.state = state;
      entry.ranges = range_queue(key);
      entry.block_number = e.block;
      entry.bcid.assign(reinterpret_cast<const char*>(e.bcid), kBcidSize);
      blocks[key] = std::move(entry);
    }
  };
  // The order decides which entry survives, since both calls use the block's range as key. A block
  // with accepted id b and computed id c is saved once, with c and state 0.
  add(record.accepted_bcids, 2);
  add(record._bcid_calculator.get_bcids(), 0);
  return write_cfg_file(record.gcid, path_, size, blocks, missing, written,
                        durable) == 0;
}

}  // namespace p2sp
