// The two files the notifications service shares with the pop-up program in
// the config folder the engine names:
//
// - "json.dat": the user id, "|", and the message document (message_document.h),
//   written whole by the service before it announces it, read and deleted
//   by the pop-up program. It is written to a temporary file, flushed and
//   renamed over the old one, so the pop-up program never reads half a file.
// - "pmsg.dat": the history of the messages the pop-up program has shown, an
//   INI file whose section "msgid" holds "id_no[0]", "id_no[1]", ... with
//   the decimal ids (32-bit signed); the list ends at the first key that is
//   missing or holds 0. Both sides reach it only through
//   platform/config/profile_file.h, which locks "<path>.lock" for every
//   access and replaces the file atomically.
//
// handled_history applies the history to a message document: every message
// whose id (its low 32 bits) the history holds is taken out. The first prune
// of a run also compacts the file to the ids it matched, reading and
// rewriting it under one exclusive lock, so nothing the pop-up program adds
// meanwhile is lost.
//
// Thread-safety: CAtlIniExt and the functions may be used from any thread;
// a handled_history belongs to the frame thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notifications/message_document.h"

namespace platform {
class ini_file;
}

namespace notifications {

// The narrow INI access of the history file.
class CAtlIniExt {
 public:
  explicit CAtlIniExt(std::string path) : path_(std::move(path)) {}
  // Flushes nothing: every write has already replaced the file.
  ~CAtlIniExt() = default;

  // Empty text for an empty path; else the value cut to 299 bytes, or
  // `fallback` when it is missing.
  std::string GetString(std::string_view section,
                        std::string_view key,
                        std::string_view fallback) const;
  // 0 (nothing written) for an empty path; else 1 when written, 0 when not.
  int WriteString(std::string_view section,
                  std::string_view key,
                  std::string_view value) const;
  // 0 for an empty path; else the value as a decimal number (leading blanks,
  // an optional sign, the digits up to the first other character), the
  // decimal form of `fallback` standing in for a missing value.
  int32_t GetInt(std::string_view section,
                 std::string_view key,
                 int32_t fallback) const;
  int WriteInt(std::string_view section,
               std::string_view key,
               int32_t value) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// "<folder>/json.dat" and "<folder>/pmsg.dat" (trailing separators of the
// folder dropped; empty for an empty folder).
std::string json_dat_path(const std::string& folder);
std::string pmsg_dat_path(const std::string& folder);

// Writes "json.dat" in `folder`: `user_id`, "|", `json_text`. False when
// nothing was written (no folder, or a step of the atomic write failed; the
// old file then stays as it was).
bool write_notify_config(const std::string& folder,
                         const std::string& user_id,
                         const std::string& json_text);

// The history key of entry `index`: "id_no[<index>]".
std::string history_key(size_t index);

// The history file's list of ids, bound to one path (empty: none).
class handled_history {
 public:
  void set_path(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  bool first_prune_pending() const { return first_prune_; }

  // The ids in key order (empty for an empty path or a missing file).
  std::vector<int32_t> read_history() const;
  // Entry i = ids[i] in section "msgid"; higher entries are left alone.
  void write_history(const std::vector<int32_t>& ids) const;
  // Takes out of doc's "message" array every message the history holds and
  // answers how many messages are left. The first prune with a path also
  // rewrites the file with only the ids it took out.
  size_t prune(document& doc);

 private:
  std::string path_;
  bool first_prune_ = true;
};

}  // namespace notifications
