// PathStateNode: the overlay-state tree of the sync folder. The root stands
// for the sync root; each child is one path component below its parent. A
// node holds the overlay state byte of its path and, for each of the five
// aggregate bits 0x08, 0x10, 0x20, 0x40 and 0x80, how many of its direct
// children carry that bit, so that a folder shows a bit while some path below
// it does.
//
// Setting a state walks down the path (making missing nodes with state 0x01,
// "no update yet"), then carries the change up: each ancestor adds its
// child's counter changes, folds its counters into its bits 3 to 7 and drops
// bit 0. A target state with nothing but bits 0 to 2 (a plain file or folder
// mark) keeps the aggregate bits its own children give it; any other state
// is taken as it is. Removing a path drops its whole subtree and carries the
// loss up the same way. A lookup of a path the tree does not hold answers
// 0x01.
//
// Keys are the components exactly as given, in UTF-8: the local file system
// tells letter case apart, so "Docs" and "docs" are two nodes (see
// docs/shell_pipe.md). Paths are "/"-separated; the first component is the
// one before the first separator (empty for a path that begins with "/") and
// stands for the root, so "/a/b.txt" names a then b.txt, and "/" the root.
// Empty components (a doubled or trailing "/") are skipped.
//
// Memory: the tree holds a node per synced path, kept for as long as the
// engine runs, so a node that has never had a child (every file) is the state
// byte and a null pointer; its counters and children are made with its first
// child.
//
// Thread-safety: none; the pipe server's worker thread owns the tree.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

using state_counts = std::array<int32_t, 5>;

// Sets bit 3+k of `state` when counts[k] >= 1, clears it otherwise; bits 0
// to 2 stay.
uint8_t fold_state_counters(const state_counts& counts, uint8_t state);
// For each k whose bit 3+k differs: -1 when `old_state` has it, +1 when
// `new_state` has it; 0 elsewhere.
state_counts state_counter_delta(uint8_t old_state, uint8_t new_state);

class PathStateNode {
 public:
  static constexpr uint8_t kUntouched = 0x01;

  uint8_t state = kUntouched;

  // On the root: sets the state of `path`; answers false when the path names
  // no node below the root (nothing changed).
  bool SetPathState(std::u16string_view path, uint8_t s);
  // On the root: removes `path` and everything below it; nothing when the
  // tree does not hold it.
  void RemovePath(std::u16string_view path);
  // On the root: the state of `path` (see above), 0x01 when not held.
  uint8_t GetPathState(std::u16string_view path);

  // Nodes in the tree, this one included.
  size_t node_count() const;

 private:
  using child_map = std::map<std::string, PathStateNode>;
  // What only a node with children needs: how many of them carry each
  // aggregate bit, and the children by key.
  struct folder_part {
    state_counts counts{};
    child_map children;
  };

  // The child of `key`, made (state 0x01) when missing.
  PathStateNode& child(const std::string& key);
  // The child of `key`, null when missing.
  PathStateNode* find_child(const std::string& key);
  // The counters, all zero for a node that never had a child.
  const state_counts& counts() const;
  void add_counts(const state_counts& delta);

  std::unique_ptr<folder_part> folder_;
};

}  // namespace engine
