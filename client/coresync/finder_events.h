// What the engine sink hands the cloud file browser: the results of the
// browser's own requests (share folder, phone SMS, cloud copy, move,
// rename, delete, cache, new folder, search), the operation items and the
// batched overlay-icon changes.
//
// The sink keeps a weak reference to one receiver (SyncEventsNotify::
// SetBrowser); every result is posted to the UI thread with its own copy of
// that reference and dropped, its payload freed, when the receiver is gone
// by the time the task runs.
//
// Thread-safety: every method is called on the UI thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "interfaces/plexa.h"

class FinderEvents {
 public:
  virtual ~FinderEvents() = default;

  virtual void OnIconsChanged(const std::set<std::u16string>& paths) = 0;
  virtual void OnSendPhoneSMSResult(int32_t result,
                                    const std::u16string& text) = 0;
  virtual void OnCreateShareFolderResult(int32_t result,
                                         const std::u16string& path,
                                         int64_t id,
                                         const std::u16string& first,
                                         const std::u16string& second) = 0;
  virtual void OnDeleteCloudFiles(int32_t result) = 0;
  virtual void OnRenameCloudFile(int32_t result) = 0;
  virtual void OnPastedItems(const std::vector<std::u16string>& paths) = 0;
  virtual void OnCopyCloudFiles(int32_t result) = 0;
  virtual void OnMoveCloudFiles(int32_t result) = 0;
  virtual void OnCacheCloudFiles(int32_t result) = 0;
  virtual void OnAddCloudDir(int32_t result) = 0;
  // The search's answer code; the hits stay with the engine until the
  // interface declares their layout (docs/client_events.md).
  virtual void OnSearchFile(int32_t code) = 0;
  // The engine's rows (flags bit 0x4 added, 0x8 removed).
  virtual void OnOperationItems(const std::vector<cloud_item>& items,
                                int32_t flags) = 0;
};
