// io_thread_links: what the network command object (io_thread) asks of the
// engine parts around it that it does not own: the transfer managers and the
// push channel it starts and stops, the LAN server, the journal it reads
// paths from, the host services it hands records to, the statistics counters
// and the dispatcher's follow-ups.
//
// Every member is pure: the running engine's object (engine/assembly/
// engine_io_thread_links.h) answers each. Until a part installs links
// (set_io_thread_links), io_thread stands alone (io_thread_links.cpp):
// nothing to start or stop, no journal entry, no service, nothing counted.
// Payloads handed over (transfer_message, lan_message) are the callee's: the
// standalone callee does not know the pipelines' layouts and leaves them to
// the poster's own discard rule (discard_payload); the LAN manager's records
// (109 result lists, 110 search hits) it hands to the LAN side
// (lan_sync_engine_links), which runs the callbacks, fills the search cache
// and frees what it was not given to use.
//
// Threads: everything on the frame thread, except the dispatcher's
// follow-ups (the group so marked), which io_thread posts to the sync thread
// and which run there.
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/sync_path.h"
#include "engine/web/web_links.h"

namespace engine {

class ct_data;
class io_thread;
struct file_journal_entry;

class io_thread_links {
 public:
  virtual ~io_thread_links();

  // --- Transfer managers, push channel, thumbnail manager ---

  // Acquires and starts the download, upload, instant-upload, commit and
  // file-id managers, then the push channel and the thumbnail manager.
  virtual void start_transfers() = 0;
  // Stops the five managers, closes the block cache, stops the LAN server,
  // releases the managers, stops the thumbnail manager and the push channel.
  virtual void stop_transfers() = 0;
  // The download manager stops for quitting and calls
  // io_thread::finish_quit(0) once no download runs (at once when none
  // does); the other managers stop their tasks.
  virtual void stop_transfers_for_quit(io_thread* io) = 0;
  // The quit wait ran out: the download manager's state becomes 5.
  virtual void quit_timed_out() = 0;
  // The upload and download managers reconnect.
  virtual void reconnect_transfers() = 0;
  // Messages of the pipelines and the push channel (104-106, 125-134): the
  // receiver owns the payload. False when no receiver took it (the payload
  // is then given to discard_payload).
  virtual bool transfer_message(uint32_t code,
                                uintptr_t first,
                                void* second) = 0;
  // Frees the payload of a message of that family that was not delivered.
  virtual void discard_payload(uint32_t code,
                               uintptr_t first,
                               void* second) = 0;

  // --- LAN transfer ---

  // Starts the LAN HTTP server; its port, 0 when it does not listen.
  virtual uint16_t start_lan_server() = 0;
  virtual void stop_lan_server() = 0;
  // The download manager hears whether LAN transfer is on.
  virtual void set_lan_transfer(bool on) = 0;
  // 109, 110, 115: the LAN manager's own records, handed over.
  virtual void lan_message(uint32_t code, uintptr_t first, void* second) = 0;

  // --- Host services ---

  // AddCtData("plexa_stat", record) on the statistics service (ICtStatistics)
  // when the host has it; false when it has not.
  virtual bool add_ct_data(const ct_data& record) = 0;
  // INotifications: whether the host has it, and its calls.
  virtual bool has_notifications() = 0;
  virtual void notifications_set_server(const std::string& host,
                                        uint16_t port) = 0;
  virtual void notifications_fetch(const std::string& type,
                                   int32_t number,
                                   bool use_https) = 0;
  virtual void notifications_set_user_info(const std::string& user_id,
                                           const std::string& session_hex,
                                           const std::u16string& folder) = 0;
  // The block cache's root folder.
  virtual void set_cache_root(const std::u16string& folder) = 0;

  // The receivers of the request handlers io_thread makes besides itself
  // (the dispatcher, the thumbnail manager, the storage tokens, the renames).
  virtual web_links web_receivers() = 0;

  // --- Journal and selective sync ---

  // The journal entry of a local path; false when it holds none.
  virtual bool journal_entry(const std::u16string& local_path,
                             file_journal_entry* out) = 0;
  virtual server_path local_to_server_path(
      const std::u16string& local_path) = 0;
  virtual bool is_ignored_by_selective_sync(const server_path& path,
                                            bool is_dir) = 0;

  // --- The dispatcher's follow-ups (run on the sync thread) ---

  virtual void network_state(bool up) = 0;
  virtual void refresh_cloud_tree() = 0;
  virtual void on_session_lost() = 0;
  virtual void build_status_json() = 0;
  virtual void apply_account_details(uint32_t email_state,
                                     uint32_t phone_state,
                                     uint64_t user_id,
                                     int64_t total_space,
                                     int64_t used_space) = 0;
};

// The installed links, or the standalone object. Any thread.
io_thread_links& get_io_thread_links();
// Installs `links` (null: standalone again). Not owned; set before
// io_thread starts and kept until the sync thread has stopped.
void set_io_thread_links(io_thread_links* links);

}  // namespace engine
