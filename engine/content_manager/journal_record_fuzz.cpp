// Fuzz target of the journal record decoder: any bytes a damaged or hostile
// store may hold must decode without a fault, and the record decoded from
// them must encode to bytes that decode and encode to the same bytes again.
// The seed corpus is the folder journal_record_fuzz_corpus/ beside this file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/content_manager/journal_record.h"
#include "engine/database/file_journal_entry.h"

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
  if (first != second)
    std::abort();
  return 0;
}
