/*
 * Combines the local and cloud halves of a journal record into the icon byte. The file bit is
 * decided first, from both halves; for an excluded path the cloud half adds nothing after that.
 * The batch variant takes the plain result for paths on the disk and only its file bit for
 * excluded ones.
 */
#include "engine/dispatcher/overlay_icon_state.h"

#include "engine/database/file_journal_entry.h"

namespace engine {

bool overlay_is_dir(const file_journal_entry& entry) {
  if (entry.local.dir != 255)
    return entry.local.dir == 1;
  return entry.updated.dir == 1;
}

uint8_t overlay_icon_state(const file_journal_entry& entry,
                           uint8_t excluded_bits,
                           bool excluded) {
  uint8_t state = 0;
  const uint8_t local = entry.local.state;
  const uint8_t updated = entry.updated.state;
  const bool cloud_folder_or_unknown =
      (updated == 4 || updated == 5) && entry.updated.dir != 0;
  if (!entry.is_dir() && !cloud_folder_or_unknown)
    state |= 0x02;

  if (excluded) {
    if (local == 2 || local == 6)
      state |= 0x20;
    else if (local == 3)
      state |= 0xA0;
    return static_cast<uint8_t>(state | excluded_bits);
  }
  if (local == 2 || local == 6)
    state |= 0x08;
  else if (local == 3)
    state |= 0x88;
  if (updated == 4 || updated == 6)
    state |= 0x10;
  else if (updated == 5)
    state |= 0x90;
  return state;
}

uint8_t refresh_icon_state(const file_journal_entry& entry, bool excluded) {
  if (!excluded)
    return overlay_icon_state(entry, 0, false);
  // The mask drops the change bits: an excluded file in local state 3 gives 0x02 | 0x04 | 0x88 =
  // 0x8E here, where overlay_icon_state with 0x04 gives 0xA6.
  uint8_t state = (overlay_icon_state(entry, 0, false) & 0x02) | 0x04;
  const uint8_t local = entry.local.state;
  if (local == 3)
    state |= 0x88;
  else if (local == 2 || local == 6)
    state |= 0x20;
  return state;
}

}  // namespace engine
