// The journal's stored record (engine/content_manager/journal_record.h), as
// read back from a database another run, a crash or a person may have left:
// any bytes decode, with or without the states recomputed, and the record
// decoded from them encodes to bytes that decode and encode to the same bytes
// again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/content_manager/journal_record.h"
#include "engine/database/file_journal_entry.h"
#include "fuzz/fuzz_input.h"

using engine::decode_journal_entry;
using engine::decode_journal_entry_with_states;
using engine::encode_journal_entry;
using engine::file_journal_entry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  file_journal_entry entry;
  decode_journal_entry_with_states(input, &entry);
  decode_journal_entry(input, &entry);

  std::string first, second;
  encode_journal_entry(entry, &first);
  file_journal_entry again;
  decode_journal_entry(first, &again);
  encode_journal_entry(again, &second);
  FUZZ_CHECK(first == second);
  FUZZ_CHECK(again.path == entry.path && again.flag == entry.flag);
  return 0;
}
