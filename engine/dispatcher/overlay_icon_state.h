// The overlay state byte of a journal record: which icon the file manager
// shows on the path.
//
//   0x02        a file (not a folder by the journal's test; a record whose
//               cloud half is a new or changed folder-or-unknown is none)
//   0x08        local change waiting (local state 2, 3 or 6)
//   0x10        cloud change waiting (updated state 4, 5 or 6)
//   0x80        conflict or error (local state 3, updated state 5)
//   0x20        kept off the disk by selective sync with a local change
//   0x04, 0x40  only through the caller's `excluded_bits`, for paths that
//               selective sync keeps off the disk
//
// For an excluded path the cloud half is not consulted beyond the file bit.
//
// Thread-safety: a pure function of its arguments.
#pragma once

#include <cstdint>

namespace engine {

struct file_journal_entry;

// The state of `entry`; `excluded` says that selective sync is in force and
// keeps the path (or, for a file, its folder) off the disk.
uint8_t overlay_icon_state(const file_journal_entry& entry,
                           uint8_t excluded_bits,
                           bool excluded);

// The state a batch refresh of journal records gives `entry`: that of
// overlay_icon_state without extra bits, except for a path that selective
// sync keeps off the disk, which shows 0x04 beside the file bit, and with a
// local change 0x88 (local state 3) or 0x20 (2 or 6).
uint8_t refresh_icon_state(const file_journal_entry& entry, bool excluded);

// Whether the selective-sync test takes the record for a folder: the local
// half's folder byte when known, else the cloud half's.
bool overlay_is_dir(const file_journal_entry& entry);

}  // namespace engine
