// Recording links for the dispatcher's tests: every call the dispatcher
// makes into the parts it conducts is logged by name (with its arguments
// where they matter), and the answers are fields a test sets.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/dispatcher/dispatcher_links.h"
#include "engine/test/neutral_dispatcher_links.h"
#include "platform/text/utf.h"

namespace engine {

namespace dispatcher_test {

// Answers the dispatcher from public fields and keeps what it hands over, so a test sets the
// fields, drives the dispatcher and then reads the records. Many actions append a line of text to
// one shared list through log(), and calls() returns that list in order of arrival; plain count,
// size and rate queries leave no line. Arguments worth more than their text are kept in public
// vectors such as handed_paths and logins, one element per call. Links that are not overridden
// here keep the neutral answers of the base class.
class recording_links : public engine_test::neutral_dispatcher_links {
 public:
  // --- Answers ---
  uint32_t downloads = 0, uploads = 0, hashing = 0, unsyncable = 0;
  // Nothing ties these counts to `downloads` or `uploads`: a test that wants 3 uploads with 2 of
  // them in state 32 has to set both fields.
  uint32_t blocked_downloads = 0, uploads_in_state_32 = 0,
           uploads_stored = 0;
  int64_t download_left = 0, download_rate = 0;
  int64_t upload_left = 0, upload_rate = 0, hash_left = 0;
  bool disk_full = false, capacity_exhausted = false, walking = false;
  // The two cleanings are counted here and leave no line in calls(), so clear() does not reset
  // them.
  int download_cache_cleanings = 0;
  int ended_download_cleanings = 0;
  bool large_upload = false, large_download = false;
  // Setting one to false makes that open fail. The attempt is logged before the answer is given,
  // so a refused open still shows in calls().
  bool sync_db_opens = true, journal_opens = true, pref_db_opens = true;
  int32_t history_rows = 0;
  // Both an answer and a record: store_root_version overwrites it and root_version reads it back.
  int32_t stored_root_version = 0;
  std::vector<recent_sync_file> history;  // newest first
  std::vector<uint16_t> ports;            // answers of lan_server_port, in turn
  // Statistics sources that have something to report.
  std::map<std::string, bool> sources;

  // --- Records ---
  std::vector<std::string> calls() const {
    // The copy is made under the lock, so the caller can walk the result while further calls are
    // being logged.
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // The calls whose text starts with `prefix`.
  std::vector<std::string> calls_named(const std::string& prefix) const {
    // Works on the copy from calls() and must not take lock_ itself: the mutex is not recursive,
    // and calls() locks it. The match is on the start of the text alone, so "add_upload" finds
    // both "add_upload_items 5" and "add_upload_speed_sample 100", and an empty prefix finds all
    // lines.
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    return out;
  }
  // Empties the log only. The handed paths, posted records, logins, counters and answer fields
  // keep their values, so a test that reuses the object resets those itself.
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }
  // The same index in handed_paths and handed_targets belongs to the same hand_downloads call.
  // lock_ does not cover these vectors, only the log.
  std::vector<std::vector<std::u16string>> handed_paths;
  std::vector<std::vector<server_path>> waiting_uploads;
  // The changes (path, action id) the hashing reads already.
  std::set<std::pair<server_path, std::string>> hashing_changes;
  // The upload queue's records: path -> (content, action id).
  std::map<server_path, std::pair<std::string, std::string>> queued_uploads;
  std::vector<std::vector<download_target>> handed_targets;
  std::vector<std::unique_ptr<ct_data>> posted_records;
  std::vector<login_request> logins;
  std::vector<bool> login_extras;

  uint32_t download_file_count() override { return downloads; }
  int64_t download_bytes_left() override { return download_left; }
  int64_t download_speed() override { return download_rate; }
  uint32_t download_blocked_count() override { return blocked_downloads; }
  bool download_disk_full() override { return disk_full; }
  void clean_download_cache() override { ++download_cache_cleanings; }
  void clean_ended_downloads() override { ++ended_download_cleanings; }
  void hand_downloads(std::vector<std::u16string> paths,
                      std::vector<download_target> targets) override {
    // The count is logged before the move, since a moved-from vector no longer tells how many
    // paths came.
    log("hand_downloads " + std::to_string(paths.size()));
    handed_paths.push_back(std::move(paths));
    handed_targets.push_back(std::move(targets));
  }
  void check_waiting_uploads(const std::vector<server_path>& paths) override {
    waiting_uploads.push_back(paths);
  }
  bool hashing_holds_change(const server_path& path,
                            const std::string& action_id) override {
    // Path and action id must both match: a change of the same path under another action id is not
    // held.
    return hashing_changes.count({path, action_id}) != 0;
  }
  bool upload_queue_holds(const server_path& path,
                          const std::string& content,
                          const std::string& action_id) override {
    // The record has to agree in content and action id as well as path; a path queued with other
    // content answers false.
    const auto it = queued_uploads.find(path);
    return it != queued_uploads.end() && it->second.first == content &&
           it->second.second == action_id;
  }
  void add_download_items(sync_file_map* out, uint32_t limit) override {
    log("add_download_items " + std::to_string(limit));
    // The requested limit is logged above, but the items added are capped by the field: limit 5
    // with downloads = 2 logs 5 and adds 2.
    add_items(out, u"d", std::min(limit, downloads));
  }
  void pause_downloads() override { log("pause_downloads"); }
  void stop_downloads() override { log("stop_downloads"); }
  bool large_download_running() override { return large_download; }

  uint32_t upload_file_count() override { return uploads; }
  int64_t upload_bytes_left() override { return upload_left; }
  int64_t upload_speed() override { return upload_rate; }
  uint32_t upload_count_in_state(uint32_t state) override {
    // Only states 32 and 64 have a field behind them; another state counts as empty.
    return state == 32 ? uploads_in_state_32
           : state == 64 ? uploads_stored
                         : 0;
  }
  bool upload_capacity_exhausted() override { return capacity_exhausted; }
  void add_upload_items(sync_file_map* out, uint32_t limit) override {
    log("add_upload_items " + std::to_string(limit));
    add_items(out, u"u", std::min(limit, uploads));
  }
  void start_upload_timers() override { log("start_upload_timers"); }
  void pause_uploads() override { log("pause_uploads"); }
  void stop_uploads() override { log("stop_uploads"); }
  void shut_down_uploads() override { log("shut_down_uploads"); }
  bool large_upload_running() override { return large_upload; }

  uint32_t hash_queued_count() override { return hashing; }
  int64_t hash_bytes_left() override { return hash_left; }
  void cancel_hashing() override { log("cancel_hashing"); }
  uint32_t unsyncable_count() override { return unsyncable; }
  bool walker_busy() override { return walking; }
  void stop_change_batching() override { log("stop_change_batching"); }

  // The line reads name, path, bits, as in "update_icon_state /sync/a 4". The answer is true,
  // where the neutral links answer false.
  bool update_icon_state(const std::u16string& path, uint32_t bits) override {
    log("update_icon_state " + platform::utf16_to_utf8(path) + " " +
        std::to_string(bits));
    return true;
  }
  bool open_journal(const std::u16string&) override {
    log("open_journal");
    return journal_opens;
  }
  void destroy_journal(const std::u16string&) override {
    log("destroy_journal");
  }

  bool open_sync_db(const std::u16string&) override {
    log("open_sync_db");
    return sync_db_opens;
  }
  bool close_sync_db() override {
    log("close_sync_db");
    return true;
  }
  bool open_history_db(const std::u16string&) override {
    log("open_history_db");
    return true;
  }
  bool close_history_db() override {
    log("close_history_db");
    return true;
  }
  // Answers from history_rows alone. Neither delete_oldest_history nor the `history` vector
  // changes it, so the count stays the same after a deletion unless the test lowers it.
  bool count_history(int32_t* out) override {
    *out = history_rows;
    return true;
  }
  bool delete_oldest_history(int32_t count) override {
    log("delete_oldest_history " + std::to_string(count));
    return true;
  }
  bool load_recent_history(std::vector<recent_sync_file>* out,
                           uint32_t capacity) override {
    // Takes from the front, so a short capacity keeps the newest rows: capacity 2 of 3 rows gives
    // the first two, and capacity 10 gives all 3. The bound keeps the end iterator inside the
    // vector.
    out->assign(history.begin(),
                history.begin() + std::min<size_t>(capacity, history.size()));
    return true;
  }
  bool root_version(int32_t* out) override {
    *out = stored_root_version;
    return true;
  }
  bool store_root_version(int32_t version) override {
    stored_root_version = version;
    return true;
  }
  bool open_pref_db(const std::u16string&) override {
    log("open_pref_db");
    return pref_db_opens;
  }
  void set_settings_file(const std::u16string& file) override {
    log("set_settings_file " + platform::utf16_to_utf8(file));
  }
  void start_cloud_operations() override { log("start_cloud_operations"); }

  void post_login(login_request request,
                  std::unique_ptr<login_extra> extra) override {
    // The suffix tells whether an extra came with the request: 120 with one, 121 when it is null.
    // The extra itself is destroyed on return, while the request is kept in `logins`.
    log(extra ? "post_login 120" : "post_login 121");
    logins.push_back(std::move(request));
  }
  uint16_t lan_server_port() override {
    log("lan_server_port");
    // Each call uses up one answer, and 0 follows once they run out: ports {0, 8080} gives 0, then
    // 8080, then 0 again. This lets a test have the port appear only after some attempts. The call
    // is logged in each case.
    if (ports.empty())
      return 0;
    const uint16_t p = ports.front();
    ports.erase(ports.begin());
    return p;
  }
  void stop_lan_server() override { log("stop_lan_server"); }
  void stop_network() override { log("stop_network"); }
  void post_statistics_record(std::unique_ptr<ct_data> record) override {
    // The text is taken while the record is still owned here, before the move below. The record
    // must not be null.
    log("post_statistics_record " + record->to_text());
    posted_records.push_back(std::move(record));
  }
  void cancel_command_handlers() override { log("cancel_command_handlers"); }

  void record_start_facts() override { log("record_start_facts"); }
  void fill_ignored_extensions() override { log("fill_ignored_extensions"); }
  void clear_login_statistics() override { log("clear_login_statistics"); }
  void reset_proxy() override { log("reset_proxy"); }
  void create_speed_limit() override { log("create_speed_limit"); }
  void create_icon_queue() override { log("create_icon_queue"); }
  void delete_icon_queue() override { log("delete_icon_queue"); }
  void give_thumbnails_facade() override { log("give_thumbnails_facade"); }
  void stop_usb_import() override { log("stop_usb_import"); }
  void start_lan_discovery(int64_t user_id, uint16_t port) override {
    log("start_lan_discovery " + std::to_string(user_id) + " " +
        std::to_string(port));
  }
  void set_lan_port(uint16_t port) override {
    log("set_lan_port " + std::to_string(port));
  }
  void stop_lan_manager() override { log("stop_lan_manager"); }
  void stop_update_agent() override { log("stop_update_agent"); }
  void stop_selective_sync() override { log("stop_selective_sync"); }
  void stop_caches() override { log("stop_caches"); }
  std::string host_name() override { return "host-1"; }

  bool fill_statistics(const std::string& source, ct_data* record) override {
    log("fill_statistics " + source);
    // The name is set even when the source has nothing to report, so the answer alone tells
    // whether the record counts.
    record->set_name(source);
    // A source the test never named answers false; the lookup also adds it to the map with that
    // value.
    return sources[source];
  }
  void reset_statistics(const std::string& source) override {
    log("reset_statistics " + source);
  }
  void add_upload_speed_sample(int64_t rate) override {
    log("add_upload_speed_sample " + std::to_string(rate));
  }
  void add_download_speed_sample(int64_t rate) override {
    log("add_download_speed_sample " + std::to_string(rate));
  }

 private:
  // The one place that appends to calls_. Taking the lock here lets calls arrive from several
  // threads without damaging the list.
  void log(std::string line) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(line));
  }
  // Makes n items whose key and path are the side letter and a number from 1000 up: side "d" with
  // n = 2 gives d1000 and d1001. The letter keeps downloads and uploads apart in one map, and the
  // fixed width keeps text order equal to number order for up to 9000 items. Existing entries with
  // other keys stay.
  static void add_items(sync_file_map* out,
                        const std::u16string& side,
                        uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      const std::u16string key =
          side + platform::utf8_to_utf16(std::to_string(1000 + i));
      SyncFileDetails item{};
      // Copies the characters without a terminator; what follows them in the path comes from the
      // value-initialised item.
      std::copy(key.begin(), key.end(), item.path);
      (*out)[key] = item;
    }
  }

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace dispatcher_test

}  // namespace engine
