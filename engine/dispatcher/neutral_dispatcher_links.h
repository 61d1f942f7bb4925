// neutral_dispatcher_links: the sync dispatcher with no engine around it
// (before the sync thread's start hook sets the engine's links, after its
// end hook, in a test of the dispatcher alone): nothing is queued,
// transferred or hashed, nothing is busy, every store and the journal open,
// the network command object answers port 0, and every request and notice
// goes nowhere; a batch of overlay states goes through queue_icon_state one
// by one.
//
// The one body of these answers: the dispatcher keeps one as its standalone
// links (sync_dispatcher.cpp), and the engine's test kit hands the class to
// tests (engine/test/neutral_dispatcher_links.h), whose doubles derive from
// it. The engine's links derive from the pure dispatcher_links, never from
// this class (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dispatcher/dispatcher_links.h"
#include "engine/records/dispatcher_records.h"
#include "engine/web/public_link_handlers.h"

namespace engine {

// Gives each link of the dispatcher a fixed answer and keeps no state, so one call never changes
// the result of a later one. Queries answer zero, false or empty, opening and closing a store
// succeeds, and requests are dropped together with the objects they own. The answers do not add up
// to a working store: what is passed to a store_ method cannot be read back. Where a method
// answers false its out parameters are usually left unwritten, so callers read them only after
// true.
class neutral_dispatcher_links : public dispatcher_links {
 public:
  uint32_t download_file_count() override { return 0; }
  int64_t download_bytes_left() override { return 0; }
  int64_t download_speed() override { return 0; }
  uint32_t download_blocked_count() override { return 0; }
  bool download_disk_full() override { return false; }
  void clean_download_cache() override {}
  void clean_ended_downloads() override {}
  // Both lists are taken by value and destroyed on return, so the download counts above stay 0
  // after a hand-over.
  void hand_downloads(std::vector<std::u16string>,
                      std::vector<download_target>) override {}
  // Leaves the map as it is, without clearing it, so items a caller gathered earlier remain.
  void add_download_items(sync_file_map*, uint32_t) override {}
  void pause_downloads() override {}
  void stop_downloads() override {}
  bool large_download_running() override { return false; }
  uint32_t upload_file_count() override { return 0; }
  int64_t upload_bytes_left() override { return 0; }
  int64_t upload_speed() override { return 0; }
  uint32_t upload_count_in_state(uint32_t) override { return 0; }
  bool upload_capacity_exhausted() override { return false; }
  void add_upload_items(sync_file_map*, uint32_t) override {}
  void start_upload_timers() override {}
  void pause_uploads() override {}
  void stop_uploads() override {}
  void shut_down_uploads() override {}
  void check_waiting_uploads(const std::vector<server_path>&) override {}
  // With nothing hashed and nothing queued, this and upload_queue_holds answer false for each
  // change, so a caller never finds its change already in hand.
  bool hashing_holds_change(const server_path&, const std::string&) override {
    return false;
  }
  bool upload_queue_holds(const server_path&,
                          const std::string&,
                          const std::string&) override {
    return false;
  }
  bool large_upload_running() override { return false; }
  uint32_t hash_queued_count() override { return 0; }
  int64_t hash_bytes_left() override { return 0; }
  void cancel_hashing() override {}
  uint32_t unsyncable_count() override { return 0; }
  bool walker_busy() override { return false; }
  void stop_change_batching() override {}
  // Answers false because no icon state is updated, unlike the opens below, which report success
  // without doing anything.
  bool update_icon_state(const std::u16string&, uint32_t) override {
    return false;
  }
  // Success without a journal behind it: a caller that checks the result carries on as if the
  // journal were there.
  bool open_journal(const std::u16string&) override { return true; }
  void destroy_journal(const std::u16string&) override {}
  // False means not excluded, so a path passes this check whatever it is.
  bool excluded_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  void queue_icon_state(const server_path&, uint8_t) override {}
  void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) override {
    // Goes through the virtual single-path method, so a derived double that overrides only
    // queue_icon_state still sees a whole batch: {a, 1}, {b, 2} arrives as two calls in that
    // order.
    for (const auto& [path, state] : states)
      queue_icon_state(path, state);
  }
  // The path is not written; only the false answer tells that there is no root.
  bool get_root(server_path*) override { return false; }
  // Neither entry is read: the result is the reset item, whatever the two entries hold.
  operation_item make_operation_item(const file_journal_entry&,
                                     const file_journal_entry&) override {
    return make_reset_operation_item();
  }
  bool entry_ignored_by_selective_sync(
      const server_path&,
      const std::vector<std::u16string>&) override {
    return false;
  }
  // The request is destroyed on return and no reply follows, so a test that needs an outcome has
  // to deliver it itself.
  void post_public_link(std::unique_ptr<public_link_open_request>) override {}
  void post_captcha_fetch(std::string, int32_t) override {}
  void store_space(int64_t, int64_t) override {}
  void set_upload_free_space(uint64_t) override {}
  // Both totals are set to 0 although the answer is false, so a caller that adds them up without
  // checking the result does not read unset values.
  bool count_uploads_at_least(uint64_t,
                              uint64_t* count,
                              uint64_t* total) override {
    *count = 0;
    *total = 0;
    return false;
  }
  bool open_sync_db(const std::u16string&) override { return true; }
  bool close_sync_db() override { return true; }
  bool open_history_db(const std::u16string&) override { return true; }
  bool close_history_db() override { return true; }
  // A count of 0 with true is a readable, empty history, which differs from false, a count that
  // failed.
  bool count_history(int32_t* out) override {
    *out = 0;
    return true;
  }
  bool delete_oldest_history(int32_t) override { return true; }
  bool load_recent_history(std::vector<recent_sync_file>* out,
                           uint32_t) override {
    // Rows left in the caller's vector from an earlier load must not pass for loaded ones.
    out->clear();
    return true;
  }
  // Reads version 0 successfully each time, also after store_root_version, which answers false
  // below and keeps nothing.
  bool root_version(int32_t* out) override {
    *out = 0;
    return true;
  }
  bool open_pref_db(const std::u16string&) override { return true; }
  void set_settings_file(const std::u16string&) override {}
  void start_cloud_operations() override {}
  // Takes over the request and the extra and drops both; no login result comes back.
  void post_login(login_request, std::unique_ptr<login_extra>) override {}
  uint16_t lan_server_port() override { return 0; }
  void stop_lan_server() override {}
  void stop_network() override {}
  void post_statistics_record(std::unique_ptr<ct_data>) override {}
  void cancel_command_handlers() override {}
  void record_start_facts() override {}
  void fill_ignored_extensions() override {}
  void clear_login_statistics() override {}
  void reset_proxy() override {}
  void create_speed_limit() override {}
  void create_icon_queue() override {}
  void delete_icon_queue() override {}
  void give_thumbnails_facade() override {}
  void stop_usb_import() override {}
  void start_lan_discovery(int64_t, uint16_t) override {}
  void set_lan_port(uint16_t) override {}
  void stop_lan_manager() override {}
  void stop_update_agent() override {}
  void stop_selective_sync() override {}
  void stop_caches() override {}
  std::string host_name() override { return {}; }
  // The record is left untouched, and false tells the caller that the source has nothing to
  // report.
  bool fill_statistics(const std::string&, ct_data*) override { return false; }
  void reset_statistics(const std::string&) override {}
  void add_upload_speed_sample(int64_t) override {}
  void add_download_speed_sample(int64_t) override {}
  bool server_to_local_path(const std::u16string&, std::u16string*) override {
    return false;
  }
  void queue_path_removals(std::vector<std::u16string>) override {}
  void post_close_share_link(const std::string&,
                             const std::string&,
                             int32_t) override {}
  // False from this and the other start_ methods below says that no request went out, so there is
  // no reply to wait for.
  bool start_login_by_token(const std::string&, uint32_t) override {
    return false;
  }
  bool start_active_site(uint64_t) override { return false; }
  bool start_merge_account(uint64_t, uint64_t) override { return false; }
  bool start_adjust_merge_account(uint64_t,
                                  const std::string&,
                                  const std::string&,
                                  uint8_t) override {
    return false;
  }
  void post_account_details(int64_t) override {}
  void post_verify_account(std::unique_ptr<verify_account_request>,
                           std::unique_ptr<login_extra>) override {}
  void clear_verify_busy() override {}
  void post_release_verify_handler() override {}
  // Of the three reply steps only the third returns a value, and it is 0 whatever the code and the
  // reply say.
  void cloud_reply_first(int32_t, const cloud_reply&, bool, bool) override {}
  void cloud_reply_second(int32_t, const cloud_reply&, bool) override {}
  int32_t cloud_reply_third(int32_t, const cloud_reply&, bool) override {
    return 0;
  }
  // The one neutral number that is not 0: the answer is 1 for whatever path is asked.
  uint8_t path_state(const std::u16string&) override { return 1; }
  // Reading and storing the root both fail, so a caller is never led to believe that a root was
  // saved.
  bool read_sync_root(std::u16string*) override { return false; }
  bool store_sync_root(const std::u16string&) override { return false; }
  void set_process_root(const std::u16string&) override {}
  bool namespace_id_of(const std::u16string&, int64_t*) override {
    return false;
  }
  void clear_token_request_busy() override {}
  // False because the token is not kept; the same holds for the login values and the root version
  // below.
  bool store_refresh_token(const std::string&) override { return false; }
  bool post_token_applied() override { return false; }
  bool store_root_version(int32_t) override { return false; }
  // Nothing was cleared, and the answer says so.
  bool clear_sync_data() override { return false; }
  void enqueue_tree_request(const std::string&,
                            const std::u16string&,
                            uint8_t,
                            int32_t,
                            uint8_t,
                            uint8_t) override {}
  void enqueue_download_tree(const std::string&,
                             const std::u16string&,
                             uint8_t,
                             const std::u16string&,
                             uint8_t,
                             uint8_t) override {}
  void cancel_tree_requests() override {}
  void send_ping() override {}
  void post_captcha_request(std::string, int32_t) override {}
  void post_folder(uint8_t, std::u16string) override {}
  void post_account_refresh() override {}
  void post_first_sync_start() override {}
  void store_login_time(int64_t) override {}
  bool store_login_values(const std::string&,
                          const std::string&,
                          int64_t,
                          const std::string&) override {
    return false;
  }
  // Starting or resuming transfers changes nothing here: the file counts and speeds above go on
  // answering 0.
  void start_downloads() override {}
  void start_uploads() override {}
  void resume_hashing() override {}
  void resume_uploads() override {}
  void resume_downloads() override {}
  void prepare_sync_root(const std::u16string&) override {}
  void share_sync_root(const std::u16string&) override {}
  void set_lan_ready() override {}
  void resync_cloud_operations() override {}
};

}  // namespace engine
