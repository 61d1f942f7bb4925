// The sync folder's two space-managed file caches, inside its hidden cache
// folder ".zembra.cache":
//
//   cloud_cache_file_mgr  ".cloud"   copies of cloud-only files the user
//                                    opened (a caller places them);
//   cache_file_mgr        ".delete"  local files the engine removed from the
//                                    sync folder (move_to_cache), kept so a
//                                    later download of the same content is
//                                    served from here.
//
// Both are laid out alike: one folder per local calendar day ("YYYYMMDD"),
// inside it two fan-out levels from a lower-case hex key (first two and last
// two characters: "0a/4f/"), and the day's bookkeeping files
// ("space_manage.config", and for ".delete" a "cache.log" line per file).
// Whole day folders are dropped: those 30 or more days old at init and then
// once a day, and all of them on the clear-all command. Their files are
// deleted by the cache's delete worker (CAsynDeleteFile) in batches, children
// before their folders; the day folder itself stays, empty.
//
// Each cache has its space accountant (cache_space_accountant, below; the
// ".cloud" one is cloud_cache_file_mgr_sm, the ".delete" one
// cache_file_mgr_sm): the size limit in the cache root's
// "space_manage.config" ([config] max_space), the bytes of each day folder in
// its own ([config] used_space), today's bytes counted in memory, the total
// refreshed every minute. When the total exceeds the limit and no download is
// pending, the oldest day folders are dropped until it fits.
//
//   cache_file_mgr* deleted = cache_file_mgr::GetInstance();
//   deleted->init(local_path(u"/home/u/Zembra"));   // sync thread
//   deleted->move_to_cache(file, content_id);       // any thread
//   local_path copy = deleted->find_cached_file(content_id);
//
// Thread-safety: one lock per cache (recursive) is held around every
// operation of the cache and its accountant, so the sync thread's scans,
// purges and clears, the download side's lookups and moves and the delete
// worker's moves never see the day list or the counters half changed. Timers
// (the hourly purge, the minute's refresh) start on the sync thread in init
// and stop in stop. The delete worker is stopped and joined only with the
// lock released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/caches/asyn_delete_file.h"
#include "engine/database/sync_path.h"
#include "engine/download/cancelable_completion_callback.h"
#include "platform/base/timer.h"

namespace engine {

class space_managed_cache;

// The local date of a time (seconds since 1970) as "YYYYMMDD".
std::u16string date_folder_name(int64_t unix_seconds);
// Today's by the engine's clock (platform::current_clock()).
std::u16string today_folder_name();
// Exactly eight ASCII digits.
bool is_day_folder_name(std::u16string_view name);
// "ab/yz/" for a key longer than three characters, else empty.
std::u16string hash_fanout_folder(std::u16string_view key);
// Lower-case hex of raw bytes.
std::u16string hex_key(const std::string& bytes);

// What the caches ask of the rest of the engine. Every member is pure: the
// running engine's object is in engine/assembly/engine_caches.cpp; until
// one is set a cache stands alone (file_caches.cpp: no tip is shown, no
// download is pending).
class cache_links {
 public:
  virtual ~cache_links() = default;
  // sync_dispatcher::PostATipAsync.
  virtual void post_tip(int32_t kind,
                        const std::u16string& text,
                        const std::u16string& detail) = 0;
  // download_task_manager::total_size() != 0.
  virtual bool downloads_pending() = 0;
};

// One cache's space accounting. All of it runs under its cache's lock.
class cache_space_accountant {
 public:
  static constexpr int64_t kDefaultMaxSpace = 16106127360;   // 15 GiB
  static constexpr int64_t kLeastMaxSpace = 10485760;        // 10 MiB
  static constexpr int64_t kMostMaxSpace = 1292785156096;    // 301 * 2^32
  static constexpr uint64_t kRefreshMs = 60000;
  static constexpr uint64_t kRecheckMs = 600000;

  explicit cache_space_accountant(space_managed_cache* cache);
  ~cache_space_accountant();

  void load();
  void flush();
  void add_used_space(const local_path& file);
  void remove_used_space(const local_path& file);
  void refresh_totals();
  // 0 for a missing path, a file's size, a day folder's recorded bytes (or,
  // when 0 and !keep_zero, what it holds less its own bookkeeping files).
  int64_t used_space_of(const local_path& path, bool keep_zero);
  // One "space_manage.config" value of the root (day empty) or a day folder;
  // *value untouched when nothing can be read (no root yet).
  void read_config(std::string_view key, int64_t* value, std::u16string_view day);
  void write_config(std::string_view key, int64_t value, std::u16string_view day);
  int64_t get_total_used();
  // Drops the oldest day folders while the cache is above its limit.
  void CheckSpaceAndClear(bool force);

  int64_t max_space();
  int64_t current_used();
  void set_current_used(int64_t bytes);
  bool loaded();
  std::u16string current_date();

 private:
  // The day rolled over since current_date: yesterday's count is written and
  // today's starts from its recorded value.
  void roll_over();
  void start_refresh();
  void stop_refresh();
  std::string config_file(std::u16string_view day) const;

  space_managed_cache* const cache_;
  int64_t max_space_ = 0;
  int64_t total_used_ = 0;
  int64_t current_used_ = 0;
  bool loaded_ = false;
  bool recheck_pending_ = false;
  std::u16string current_date_;
  std::u16string root_path_;
  platform::repeating_timer refresh_timer_;
};

// The twin caches' common part.
class space_managed_cache {
 public:
  static constexpr int kKeepDays = 30;
  static constexpr uint64_t kHourMs = 3600000;
  static constexpr char16_t kClearDoneTip[] =
      u"CLEAR_CACHE_OK_9254E336-7415-4e3c-B2A8-C9A8809C4C36";
  static constexpr int32_t kClearDoneTipKind = 17;

  virtual ~space_managed_cache();
  space_managed_cache(const space_managed_cache&) = delete;
  space_managed_cache& operator=(const space_managed_cache&) = delete;

  // Not owned; null restores the neutral links.
  void set_links(cache_links* links);

  bool init(const local_path& sync_root);
  void stop();

  void note_today_folder();
  bool AsynDel();
  void CmdClearAllCache();
  bool is_clearing();
  bool delete_date_folders_upto(const std::u16string& day);
  void purge_expired_folders();
  void on_hour_tick();

  // The cache root, ending in "/"; empty before init.
  std::u16string root_path();
  std::vector<std::u16string> date_folders();
  cache_space_accountant& space() { return space_; }
  std::recursive_mutex& lock() { return lock_; }
  bool initialised();
  // The delete worker's batch is out (tests).
  bool batch_busy();

 protected:
  explicit space_managed_cache(std::u16string folder_name);

  // The first file of a day folder's fan-out folder `folder` that matches.
  virtual std::u16string match_in(const std::u16string& folder,
                                  const std::u16string& key,
                                  const std::u16string& name) = 0;
  local_path find_in_days(const std::string& key_bytes,
                          const std::u16string& name);
  cache_links& links();
  std::u16string sync_root_locked() const { return sync_root_; }

 private:
  friend class cache_space_accountant;

  void scan_date_folders();
  bool delete_date_folder(const std::u16string& day);
  bool queue_folder_contents(const std::u16string& folder);
  void on_delete_batch_done(int result);
  void post_clear_done();

  const std::u16string folder_name_;
  std::recursive_mutex lock_;
  cache_links* links_;
  std::u16string root_path_;
  std::u16string sync_root_;
  std::u16string log_name_;
  std::vector<std::u16string> date_folders_;
  int hour_ticks_ = 0;
  bool initialised_ = false;
  bool batch_busy_ = false;
  platform::com_ptr<CancelableCompletionCallback<space_managed_cache>>
      batch_done_;
  std::unique_ptr<CAsynDeleteFile> delete_worker_;
  std::vector<delete_item> overflow_queue_;
  std::vector<delete_item> pending_queue_;
  bool clear_pending_ = false;
  platform::repeating_timer hour_timer_;
  cache_space_accountant space_;
};

// ".cloud": copies of opened cloud files, found by their folder's path key
// and their own name.
class cloud_cache_file_mgr : public space_managed_cache {
 public:
  static cloud_cache_file_mgr* GetInstance();
  cloud_cache_file_mgr();

  // Today's folder for files of the cloud folder `folder` (server form):
  // root + day + fan-out of the folder's path key, made with its parents.
  // *out holds the path (ending in "/") even when it could not be made.
  bool make_cache_path(const server_path& folder, std::u16string* out);
  // The oldest day's copy of `name` filed under the path key `folder_key`.
  local_path find_cached_file(const std::string& folder_key,
                              const std::u16string& name);
  // The path lies strictly inside the cache root.
  bool is_in_cache(const local_path& path);

 protected:
  std::u16string match_in(const std::u16string& folder,
                          const std::u16string& key,
                          const std::u16string& name) override;
};

// ".delete": removed local files, found by their content id.
class cache_file_mgr : public space_managed_cache {
 public:
  static constexpr size_t kNameLimit = 200;
  static constexpr size_t kPathLimit = 259;

  static cache_file_mgr* GetInstance();
  cache_file_mgr();

  // Moves the file into today's folder as "<40 hex>_<name>"; a file filed
  // there already is replaced only by the same bytes, else this one becomes
  // "<40 hex>_<n>_<name>" (n from 2). True for a path that does not exist;
  // false for a folder, anything but a plain file, a hash that is not 20
  // bytes, or a failed move (the file stays).
  bool move_to_cache(const local_path& file, const std::string& content_id);
  // The oldest day's "<40 hex>_*" file of the content id; empty when none.
  local_path find_cached_file(const std::string& content_id);
  // The name move_to_cache files `name` under for `key` (40 hex), before
  // the path-length check: key + "_" + name, cut to 200 characters + "..._".
  static std::u16string cache_name(const std::u16string& key,
                                   const std::u16string& name);

 protected:
  std::u16string match_in(const std::u16string& folder,
                          const std::u16string& key,
                          const std::u16string& name) override;

 private:
  void write_cache_log(const std::u16string& day_folder,
                       const std::u16string& from_folder,
                       const std::u16string& name,
                       const std::u16string& target_folder,
                       const std::u16string& target_name,
                       const std::u16string& key);
};

}  // namespace engine
