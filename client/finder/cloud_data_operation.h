// CloudDataOperation: how cloud-only items of the browser travel by the
// clipboard and by drags. A cloud-only item has no local file to hand out,
// so a copy or cut (or a drag) of a selection that holds one makes a small
// placeholder file instead and remembers the selection's paths as the
// pending items:
//
//   std::u16string placeholder = CloudDataOperation::GetInstance()
//       ->BeginClipboardTransfer(paths, 1, /*act_on_drop=*/true);
//   ...                                  // the placeholder's path travels
//   op->GetItems(&paths);                // a paste into the browser
//   op->OnShellChange(path, 2);          // message 1025: a copy of it appeared
//
// The placeholder lives in a private folder of the user
// ($XDG_RUNTIME_DIR/zembra-transfer, 0700; docs/file_browser_transfer.md):
// 32 hexadecimal digits of a random GUID (Data3 in lower case, the rest in
// upper case) and ".qdt", created exclusively without following a link,
// holding the four bytes "vvcp". Its path travels only under the browser's
// private clipboard type, so other programs never receive it; they take
// cloud items with "download to". A program of the same user may still
// report a copy of it in a folder with message 1025 to the hidden window:
// the engine then brings the pending items into that folder, the copy is
// removed (only a regular file holding exactly "vvcp") and the clipboard
// is emptied.
//
// States: Idle (no placeholder, nothing pending) -> Pending (placeholder
// written, items kept) by a Begin call -> Idle by a reported copy or by
// Finish(true). A new Begin while Pending replaces the items and the
// placeholder; the older name no longer matches.
//
// Thread-safety: the UI thread only. The removal of a reported copy runs on
// a one-shot thread of its own that touches nothing of this object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CloudDataOperation {
 public:
  enum State { kIdle, kPending };
  // The shell's event code of a created item (the only one acted on).
  static constexpr int64_t kEventCreate = 2;
  // The private folder (below the runtime folder) of the placeholders.
  static constexpr const char* kFolder = "zembra-transfer";

  // The one instance, made on first use on the UI thread.
  static CloudDataOperation* GetInstance();
  // Forgets the instance (the client's end, tests).
  static void DeleteInstance();

  // Keep `items` as the pending cloud items and write a new placeholder;
  // its full path, or empty when it cannot be made (the items stay
  // replaced). `kind` 1 copy, 2 cut; `act_on_drop`: whether a reported
  // copy asks the engine to bring the items.
  std::u16string BeginClipboardTransfer(const std::vector<std::u16string>& items,
                                        int kind,
                                        bool act_on_drop);
  std::u16string BeginDragTransfer(const std::vector<std::u16string>& items,
                                   int kind,
                                   bool act_on_drop);
  // The last component of `path` is the current placeholder's name
  // (exact, case-sensitive).
  bool IsPlaceholderFile(const std::u16string& path) const;
  // A copy of the pending items; always true.
  bool GetItems(std::vector<std::u16string>* out) const;
  // Ends a pending transfer; with `delete_dropped_copy` the reported copy
  // (if any) is removed and the pending items are forgotten.
  void Finish(bool delete_dropped_copy);
  // Message 1025: `path` is the item the peer reports, `event` its event
  // code. Acts only on an absolute path that is a created copy of the
  // placeholder in another place.
  void OnShellChange(const std::u16string& path, int64_t event);

  State state() const { return registered_ ? kPending : kIdle; }
  const std::u16string& placeholder_path() const { return placeholder_path_; }
  const std::u16string& placeholder_name() const { return placeholder_name_; }
  int kind() const { return kind_; }
  bool act_on_drop() const { return act_on_drop_; }

  // The placeholder's name for a GUID's 16 bytes (Data1, Data2, Data3 as
  // little-endian numbers, then Data4): "%08X%04X%04x%02X...%02X" + ".qdt".
  static std::u16string PlaceholderNameForGuid(const uint8_t guid[16]);
  // Removes the placeholders an earlier run left in the private folder
  // (at start-up); how many went.
  static int RemoveStalePlaceholders();
  // Removes `path` when it is a regular file (not a link) holding exactly
  // "vvcp"; whether it went. Any thread.
  static bool RemovePlaceholderCopy(const std::string& path);
  // Tests: the removal threads still running.
  static int PendingRemovalsForTesting();

 private:
  CloudDataOperation();
  std::u16string Begin(const std::vector<std::u16string>& items,
                       int kind,
                       bool act_on_drop);

  std::u16string placeholder_path_;
  std::u16string placeholder_name_;
  std::u16string dropped_copy_path_;
  std::vector<std::u16string> items_;
  int kind_ = 0;
  bool registered_ = false;
  bool act_on_drop_ = true;
};
