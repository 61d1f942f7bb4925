// own_commits: the files and folders this client committed since the tree
// update that last went out, so that the next update, which lists them
// again, takes them in without reading the journal for each.
//
// A commit's answer names each namespace's version after the commit, not the
// versions the commit made: where another client's change may lie between
// two of this client's commits, the next update lists every version from
// the stored one on (the dispatcher moves the stored root version past a
// commit only where the count of versions rules that out,
// sync_dispatcher::pass_own_commit). What this record saves is the work per
// listed entry that is this client's own commit: one lookup here instead of
// a journal read and the comparisons after it.
//
// An entry is kept per path: the path's digest and a second, independent
// digest of what was committed (path, kind, size, content id, namespace).
// A listed entry is this client's own commit only when both match; it is
// then taken out. A listing of the path with anything else (another
// client's version) takes the path's entry out too, and the journal decides
// as before. A removal committed or listed empties the record (a folder's
// removal takes what it held along), and so does anything that makes the
// journal hold another tree (a new journal, a reset of the file records, a
// stored root version of 0, a whole listing). Only an update's listing is
// taken in from it.
// Entries committed before an update went out are covered by that update:
// they are dropped once its answer is taken in, whatever it listed. Those of
// a commit the stored root version moved past (no other version between)
// are dropped with the move: no update lists them.
//
// Memory: about 40 bytes an entry, for the files committed between two
// updates (a first sync's files until the update after it).
//
// Thread-safety: the sync thread, as the dispatcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace engine {

class own_commits {
 public:
  // A file or folder this client committed (a put the cloud accepted).
  // `content_id`: 20 raw bytes or 40 hex digits, as the commit or a listing
  // carries it; a folder's and an empty file's are not compared.
  void committed(std::u16string_view path,
                 bool is_dir,
                 uint64_t size,
                 std::string_view content_id,
                 int64_t namespace_id);
  // Whether a listed put is this client's own commit, as recorded; the
  // path's entry is taken out either way.
  bool take_listed(std::u16string_view path,
                   bool is_dir,
                   uint64_t size,
                   std::string_view content_id,
                   int64_t namespace_id);
  // What is recorded from now on, for drop_since.
  uint64_t mark() const { return seq_; }
  // The entries recorded after `mark`: for commits no update will list
  // again (the stored root version moved past them).
  void drop_since(uint64_t mark);
  // An update goes out: what is recorded now is covered by its answer.
  void update_requested();
  // An update's answer was taken in: drops what it covered.
  void update_applied();
  void clear();

  size_t size() const { return entries_.size(); }

 private:
  struct entry {
    uint64_t digest = 0;
    uint64_t seq = 0;
  };
  std::unordered_map<uint64_t, entry> entries_;  // by the path's digest
  uint64_t seq_ = 0;      // of the last entry recorded
  uint64_t covered_ = 0;  // entries up to this one go with the next answer
};

}  // namespace engine
