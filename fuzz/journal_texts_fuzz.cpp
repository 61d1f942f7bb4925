// The texts a journal entry keeps (pending details, hash and id block lists,
// raw block lists) and the states derived from a row of the older journal
// table, as read back from a database file. Pending details written for a
// file's content id read back as that id, with its block list whole.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/journal_entry_states.h"
#include "fuzz/fuzz_input.h"

using engine::block_base;
using engine::build_pending_details;
using engine::local_state_from_row;
using engine::parse_block_list;
using engine::parse_block_list_with_ids;
using engine::parse_pending_old_blocklist;
using engine::parse_pending_old_gcid;
using engine::parse_raw_block_list;
using engine::serialize_block_ids;
using engine::serialize_block_list;
using engine::updated_state_from_row;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  const int64_t file_size = static_cast<int64_t>(in.u64());
  const uint8_t byte = in.byte();
  const std::string first = in.text();
  const std::string second = in.text();
  const std::string rest = in.rest();

  std::string id;
  uint8_t is_dir = 0;
  parse_pending_old_gcid(rest, &id, &is_dir);
  std::vector<std::string> old_blocks;
  parse_pending_old_blocklist(rest, &old_blocks);
  local_state_from_row(first, rest, byte);
  updated_state_from_row(first, byte, static_cast<uint8_t>(byte >> 4));

  std::vector<block_base> blocks;
  parse_block_list(first, file_size, &blocks);
  parse_block_list_with_ids(first, second, file_size, &blocks);
  parse_raw_block_list(rest, file_size, &blocks);
  serialize_block_list(blocks);
  serialize_block_ids(blocks);

  std::string details;
  FUZZ_CHECK(build_pending_details(second, 0, &details, &blocks, byte & 1));
  std::string read_id = "-";
  uint8_t read_dir = 7;
  FUZZ_CHECK(parse_pending_old_gcid(details, &read_id, &read_dir));
  FUZZ_CHECK(read_id == second && read_dir == 0);
  // The block list written reads back block for block, the hash of each in
  // hex (empty where a block has none): nothing dropped, nothing added. A
  // path new to the journal (no old id) has no old version, so no list.
  std::vector<std::string> read_blocks;
  const bool list_written =
      !second.empty() && !blocks.empty() && (byte & 1) != 0;
  FUZZ_CHECK(parse_pending_old_blocklist(details, &read_blocks) ==
             list_written);
  if (list_written) {
    FUZZ_CHECK(read_blocks.size() == blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
      FUZZ_CHECK(read_blocks[i].size() == 2 * blocks[i].get_hash().size());
  }
  return 0;
}
