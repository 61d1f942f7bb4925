// sync_status_words: the words of the sync's trouble, in one table that the
// engine's host program (tools/plexa_host/status_lines.cpp) and the client's
// tray (client/coresync/status_tray_handler.cpp) both say them from: a cloud
// that does not answer, a sync held by a full disk or cloud space, and each
// item the sync leaves out or cannot bring (notice kind 52 and its causes,
// interfaces/plexa.h).
//
//   sync_status_words::lookup en = sync_status_words::english();
//   std::string line;
//   if (sync_status_words::unreachable_text(status_json, en, &line))
//     ...  // "cannot reach the cloud, trying again in 4 s"
//   sync_status_words::not_synced_text(kNotSyncedLink, "/r/a", en);
//     // "cannot sync /r/a: it is a symbolic link"
//
// Every word has a locale pack id (locales/*.strings): the client reads it
// through its locale pack; the host program, which has none, says the
// English text kept here (the same as en-US.strings', which a test checks).
// A text holds at most one "%s", which takes a path or a time; nothing in an
// argument is read as a format.
//
// Thread-safety: free functions over constant data; a lookup is called on
// the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sync_status_words {

// The text of locale id `id` (UTF-8), `english` when the pack lacks it.
using lookup = std::function<std::string(int32_t id, const char* english)>;

// A lookup that says the English text.
lookup english();

struct word {
  int32_t id;
  const char* english;
};
// Every word of the table, in id order.
const std::vector<word>& table();

// "%s" of `text` replaced by `arg` (once, the first).
std::string fill(const std::string& text, const std::string& arg);

// "2 s", "1 min 5 s", "2 h 3 min".
std::string time_text(int64_t seconds, const lookup& words);

// The line of an item the sync leaves out or cannot bring, for a cause of
// plexa_not_synced_cause; an unknown cause is said "cannot sync PATH".
std::string not_synced_text(int32_t cause,
                            const std::string& path,
                            const lookup& words);
// The same with the notice's message: a download without room whose
// message holds its figures is said "not enough room for PATH (20.0 MB;
// 24.0 MB free, 28.0 MB needed)" (without the disk's figures when it could
// not say its free space).
std::string not_synced_text(int32_t cause,
                            const std::string& path,
                            const std::string& message,
                            const lookup& words);

// The figures of a download without room as the notice's message carries
// them: size, free bytes ("-" when not known) and bytes needed, in decimal,
// one blank between; and back (false for any other text).
std::string room_figures(uint64_t size, uint64_t free, uint64_t needed);
bool read_room_figures(const std::string& text,
                       uint64_t* size,
                       uint64_t* free,
                       uint64_t* needed);

// "512 bytes", "12.5 KB", "1.0 MB", "2.3 GB" (units of 1024).
std::string size_text(int64_t bytes);

// "1 folder cannot be synced", "3 folders cannot be synced".
std::string folders_text(int64_t count, const lookup& words);

// From the status JSON object: "cannot reach the cloud, trying again in N"
// ("… trying again now" at 0) when it holds "sync_unreachable" with an
// integer "retry_in"; false otherwise (also for text that is not JSON).
bool unreachable_text(const std::string& status_json,
                      const lookup& words,
                      std::string* out);

// What holds a blocked sync, from the status JSON's "sync_blocked" ("disk",
// "cloud_space"; without the key: either).
std::string blocked_text(const std::string& status_json, const lookup& words);

// Whether the status JSON names what holds the sync ("sync_blocked").
bool names_block(const std::string& status_json);

}  // namespace sync_status_words
