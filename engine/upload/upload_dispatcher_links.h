// upload_dispatcher_links: what the upload dispatcher asks of, and tells, the
// engine parts around it: the engine database (stored local paths), the
// network command object (the messages to the task managers on the frame
// thread), the sync dispatcher (finished and space-short files), change
// tracking (files to examine again), the client's tips and the instant-upload
// statistics.
//
// The dispatcher holds one pointer to a links object (set_links). Every
// member is pure: the running engine's object (engine/assembly/
// engine_upload_links.h) answers each. Until one is set the dispatcher
// stands alone (upload_dispatcher.cpp): no stored local paths, no message
// is delivered (the dispatcher keeps and frees its payload), every notice
// goes nowhere.
//
// Thread-safety: called on the sync thread only (the dispatcher's thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/scan/file_request.h"
#include "engine/storage/storage_records.h"
#include "engine/upload/block_base.h"

namespace engine {

class file_change_links;
struct file_journal_entry;

// A finished or space-short file, for the sync dispatcher.
struct upload_item {
  server_path path;
  std::string path_key;  // 16 raw bytes
  std::string version_key;
  std::string gcid;
  std::string storage_file_id;
  uint32_t marked = 1;
  uint64_t size = 0;
  uint32_t reserved = 0;
  std::vector<block_base> blocks;
};

class upload_dispatcher_links {
 public:
  // Instant-upload statistics events.
  enum instant_event : uint32_t {
    kInstantRequest = 0,
    kInstantSuccess = 1,
    kInstantFailed72 = 72,
    kInstantFailed73 = 73,
  };

  virtual ~upload_dispatcher_links();

  // Engine database: the local path stored for `path` (a copy kept outside
  // its place in the sync folder); empty when none.
  virtual local_path stored_local_path(const server_path& path) = 0;

  // Network command object. Each answers whether the message was delivered;
  // a delivered payload belongs to the receiver, an undelivered one stays
  // the caller's. Upload task manager messages (code 105): `payload` as the
  // sub-code says.
  virtual bool post_upload_message(uint32_t sub_code, uintptr_t payload) = 0;
  virtual bool post_instant_upload(
      std::unique_ptr<std::vector<upload_in_sec>>& list) = 0;
  virtual bool post_file_id(std::unique_ptr<file_id_request>& request) = 0;
  virtual bool post_commit(std::unique_ptr<std::string>& file_id) = 0;

  // The process-wide upload speed the upload task manager last measured.
  virtual uint64_t measured_upload_speed() = 0;

  // Sync dispatcher.
  virtual void upload_space_short(const upload_item& item) = 0;
  virtual void upload_finished(const upload_item& item) = 0;
  // `records`, when given, holds for each item its journal record as the
  // dispatcher has just written it (an empty path where none was written),
  // so that nobody reads it back for what the write already tells.
  virtual void uploads_finished(
      const std::vector<upload_item>& items,
      const std::vector<file_journal_entry>* records) = 0;
  virtual void upload_space_restored() = 0;
  // An upload, or a request of one (the instant-upload question, a file
  // id), failed on its way (not for space nor for its file): the dispatcher
  // asks whether the cloud still answers.
  virtual void upload_failed() = 0;

  // Change tracking: a change to examine (kind kRequestChanged: hash the
  // file again; kRequestRemoved: the file is gone).
  virtual void post_change_request(const file_request& request) = 0;

  // The client: a tip with a title and a text.
  virtual void show_tip(const std::u16string& title,
                        const std::u16string& text,
                        uint32_t show_ms,
                        uint32_t type) = 0;

  // Statistics of the instant-upload requests ("upinsec01").
  virtual void note_instant_upload(instant_event event) = 0;

  // Who hears of journal state marks (the overlay states).
  virtual file_change_links& journal_notices() = 0;
};

}  // namespace engine
