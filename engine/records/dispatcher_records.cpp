/*
 * Gives the dispatcher's records their orders, hashes server paths, and reads the state codes of a
 * journal entry's local and updated halves.
 */
#include "engine/records/dispatcher_records.h"

#include <algorithm>

#include "engine/database/file_journal_entry.h"

namespace engine {

bool update_entry_order::operator()(const update_entry& a,
                                    const update_entry& b) const {
  // Only the path is compared, so a set with this order keeps one entry per path even when the
  // other fields differ.
  if (a.path.size() != b.path.size())
    return a.path.size() > b.path.size();
  return a.path < b.path;
}

void sort_longer_path_first(std::vector<update_entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const update_entry& a, const update_entry& b) {
                     return a.path.size() > b.path.size();
                   });
}

uint32_t server_path_hash(std::string_view text) {
  uint32_t h = 0;
  // The cast through int8_t gives the same hash whether the compiler's char is signed or not; byte
  // 0xE4 adds 0xFFFFFFE4, that is -28 modulo 2^32.
  for (char c : text)
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(
                       static_cast<int8_t>(static_cast<unsigned char>(c))));
  return h & 0x7FFFFFFFu;
}

bool journal_is_folder(const file_journal_entry& e) {
  // 255 marks the local kind as unknown, and only then does the updated half decide.
  if (e.local.dir == 255)
    return e.updated.dir == 1;
  return e.local.dir == 1;
}

bool journal_local_changed(const file_journal_entry& e) {
  return e.local.state == 2 || e.local.state == 3;
}

bool journal_local_new(const file_journal_entry& e) {
  return e.local.state == 6;
}

bool journal_local_empty(const file_journal_entry& e) {
  return e.local.state == 0;
}

bool journal_updated_pending(const file_journal_entry& e) {
  return e.updated.state == 4 || e.updated.state == 5;
}

bool journal_updated_new(const file_journal_entry& e) {
  return e.updated.state == 6;
}

}  // namespace engine
