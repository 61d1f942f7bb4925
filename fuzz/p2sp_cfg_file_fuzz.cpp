// The download's ".cfg" reader on any bytes. It answers 0, 10005, 10007 or
// 10009 and leaves its outputs alone unless it answers 0; a content id read
// is 20 bytes or none; what it read writes
// back (when the numbers fit the format) as a file that reads the same again.
#include <string>

#include "fuzz/fuzz_input.h"
#include "p2sp/cfgfile_manager.h"

using p2sp::data_blocks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string gcid = "untouched";
  uint64_t file_size = 7;
  data_blocks blocks;
  range_queue missing;
  const int32_t result =
      p2sp::read_cfg_bytes(bytes, gcid, file_size, &blocks, &missing);
  FUZZ_CHECK(result == 0 || result == p2sp::kCfgVersionRefused ||
             result == p2sp::kCfgDamaged || result == p2sp::kCfgStreamFailed);
  if (result != 0) {
    FUZZ_CHECK(gcid == "untouched" && file_size == 7 && blocks.empty() &&
               missing.empty());
    return 0;
  }

  // The content id is 20 bytes, or empty while unknown.
  FUZZ_CHECK(gcid.empty() || gcid.size() == 20);
  range_queue written;
  if (file_size != 0) {
    written.assign(byte_range(0, file_size));
    written.subtract(missing);
  }
  std::string again;
  const int32_t encoded =
      p2sp::encode_cfg(gcid, file_size, blocks, missing, written, &again);
  FUZZ_CHECK(encoded == 0 || encoded == p2sp::kCfgWriteFailed);
  if (encoded != 0)
    return 0;
  std::string gcid2;
  uint64_t size2 = 0;
  data_blocks blocks2;
  range_queue missing2;
  FUZZ_CHECK(p2sp::read_cfg_bytes(again, gcid2, size2, &blocks2, &missing2) ==
             0);
  FUZZ_CHECK(gcid2 == gcid && size2 == file_size && missing2 == missing);
  FUZZ_CHECK(blocks2.size() == blocks.size());
  const std::string unknown(p2sp::kUnknownBcid, 20);
  const bool with_ids =
      !blocks.empty() && blocks.begin()->second.bcid != unknown;
  auto a = blocks.begin();
  for (auto b = blocks2.begin(); b != blocks2.end(); ++a, ++b) {
    FUZZ_CHECK(a->first == b->first && a->second.state == b->second.state);
    if (with_ids)
      FUZZ_CHECK(a->second.bcid == b->second.bcid &&
                 a->second.block_number == b->second.block_number);
  }
  return 0;
}
