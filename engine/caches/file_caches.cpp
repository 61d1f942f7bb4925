/*
 * Keeps files in per-day folders below the sync folder's hidden cache folder, spread over
 * subfolders by key, and deletes the oldest days when they expire or the total grows past a limit.
 * On init a cache finds its day folders, drops expired ones and loads the byte counts; files moved
 * in later are charged to today's count. Deletion queues a day's paths and hands them in batches
 * to a worker, whose result handler sends the next batch. The accountant and its cache share one
 * recursive lock, so they can call each other while holding it, and date_folders_ has to stay
 * sorted throughout.
 */
#include "engine/caches/file_caches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/utils/hex_convert.h"
#include "engine/caches/neutral_cache_links.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_name_filter.h"
#include "engine/database/path_key.h"
#include "engine/download/download_files.h"
#include "platform/base/clock.h"
#include "platform/config/ini_file.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The same name in two widths: config_file writes under the wide one and used_space_of discounts
// the narrow one, so they must change together.
constexpr char kConfigName[] = "space_manage.config";
constexpr char16_t kConfigName16[] = u"space_manage.config";
constexpr char16_t kLogName[] = u"cache.log";
constexpr char kSection[] = "config";
constexpr char kMaxSpaceKey[] = "max_space";
constexpr char kUsedSpaceKey[] = "used_space";

neutral_cache_links g_file_caches_standalone_links;

std::string utf8(std::u16string_view text) {
  return platform::utf16_to_utf8(std::u16string(text));
}

// Path-append: a "/" goes between unless the left side ends in one.
std::u16string join(const std::u16string& left, std::u16string_view right) {
  if (left.empty())
    return std::u16string(right);
  std::u16string out = left;
  if (out.back() != u'/')
    out += u'/';
  out += right;
  return out;
}

// Follows links, so a link to a folder counts as one, unlike plain_file_size, which looks at the
// link itself.
bool folder_exists(const std::u16string& path) {
  struct stat st;
  return ::stat(utf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 stands for a missing path, a folder or a link, and 0 for an empty file; so >= 0 asks whether
// a plain file is there.
int64_t plain_file_size(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<int64_t>(st.st_size);
}

// Whether two plain files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  const int64_t size = plain_file_size(a);
  // The sizes are compared first, which spares reading files that cannot match. Two missing files
  // are not the same: -1 ends here.
  if (size < 0 || size != plain_file_size(b))
    return false;
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
  bool same = fa && fb;
  char ba[65536], bb[65536];
  while (same) {
    const size_t na = std::fread(ba, 1, sizeof ba, fa);
    const size_t nb = std::fread(bb, 1, sizeof bb, fb);
    same = na == nb && std::equal(ba, ba + na, bb);
    if (na == 0)
      break;
  }
  if (fa)
    std::fclose(fa);
  if (fb)
    std::fclose(fb);
  return same;
}

// Every plain file's size below `path`, links never followed.
int64_t tree_size(const std::string& path) {
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(path, &entries))
    return 0;
  int64_t total = 0;
  for (const platform::dir_entry& entry : entries) {
    const std::string full = path + "/" + entry.name;
    if (entry.is_dir) {
      total += tree_size(full);
    } else {
      const int64_t size = plain_file_size(full);
      if (size > 0)
        total += size;
    }
  }
  return total;
}

// Reads the leading digits: "12ab" gives 12. Text without a number at its start, or one too large
// for 64 bits, gives 0, which load takes as no limit stored.
int64_t parse_decimal(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() ? value : 0;
}

int64_t now_unix_seconds() {
  return platform::current_clock().wall_time_us() / 1000000;
}

std::u16string decimal16(int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

// --- names ---

std::u16string date_folder_name(int64_t unix_seconds) {
  const std::tm t =
      platform::current_clock().to_local_time(unix_seconds * 1000000);
  char text[48];
  // Zero padding makes month 3 and day 5 read "0305", so comparing names as text compares dates.
  // The sorting and the range deletion below depend on that.
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday);
  return platform::utf8_to_utf16(text);
}

std::u16string today_folder_name() {
  return date_folder_name(now_unix_seconds());
}

bool is_day_folder_name(std::u16string_view name) {
  return name.size() == 8 &&
         std::all_of(name.begin(), name.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The first two and last two characters of the key name two levels: "0a1b2c" gives "0a/2c/". Keys
// of up to three characters get no subfolder. Writing and lookup both use this, so a change here
// hides files already filed.
std::u16string hash_fanout_folder(std::u16string_view key) {
  if (key.size() <= 3)
    return std::u16string();
  std::u16string out(key.substr(0, 2));
  out += u'/';
  out += key.substr(key.size() - 2);
  out += u'/';
  return out;
}

std::u16string hex_key(const std::string& bytes) {
  return platform::utf8_to_utf16(hex_encode_lower(bytes.data(), bytes.size()));
}

// --- accountant ---

cache_space_accountant::cache_space_accountant(space_managed_cache* cache)
    : cache_(cache) {}

cache_space_accountant::~cache_space_accountant() = default;

std::string cache_space_accountant::config_file(std::u16string_view day) const {
  const std::u16string folder =
      day.empty() ? root_path_ : join(root_path_, day);
  return utf8(join(folder, kConfigName16));
}

// Sets value to 0 when the file or the key is missing, but leaves it untouched while no root is
// set, so callers start it at 0.
void cache_space_accountant::read_config(std::string_view key,
                                         int64_t* value,
                                         std::u16string_view day) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  if (root_path_.empty())
    return;
  std::string text;
  platform::ini_file ini;
  if (platform::read_whole_file(config_file(day), &text))
    ini.parse(text);
  const std::string* found = ini.find(kSection, key);
  *value = found ? parse_decimal(*found) : 0;
}

void cache_space_accountant::write_config(std::string_view key,
                                          int64_t value,
                                          std::u16string_view day) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  if (root_path_.empty())
    return;
  const std::string file = config_file(day);
  const size_t slash = file.rfind('/');
  // A day folder that is gone is not made again for its count.
  if (slash == std::string::npos || !platform::is_directory(file.substr(0, slash)))
    return;
  std::string text;
  platform::ini_file ini;
  if (platform::read_whole_file(file, &text))
    ini.parse(text);
  ini.set(kSection, key, std::to_string(value));
  platform::write_file_atomic(file, ini.serialize(), 0644);
}

// A plain file answers with its size, a link or a missing path with 0. For a day folder the
// recorded count is preferred to walking the tree; a recorded 0 looks the same as no record, so
// the tree is then measured, unless keep_zero tells to accept the 0.
int64_t cache_space_accountant::used_space_of(const local_path& path,
                                              bool keep_zero) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  const std::string text = utf8(path.str());
  struct stat st;
  if (text.empty() || ::lstat(text.c_str(), &st) != 0)
    return 0;
  if (S_ISREG(st.st_mode))
    return static_cast<int64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode))
    return 0;
  std::u16string day = path.str();
  while (!day.empty() && day.back() == u'/')
    day.pop_back();
  const size_t slash = day.rfind(u'/');
  day = slash == std::u16string::npos ? day : day.substr(slash + 1);
  int64_t recorded = 0;
  if (is_day_folder_name(day))
    read_config(kUsedSpaceKey, &recorded, day);
  if (recorded != 0 || keep_zero)
    return recorded;
  int64_t measured = tree_size(text);
  // The cache's own log and config are not cached content. The check against measured keeps the
  // result from going below zero.
  for (const char* own : {"cache.log", kConfigName}) {
    const int64_t size = plain_file_size(text + "/" + own);
    if (size > 0 && size <= measured)
      measured -= size;
  }
  return measured;
}

// Needs the cache's root to be set and present; otherwise it returns without loading, and
// add_used_space or remove_used_space try again later. Once loaded, further calls do nothing until
// flush.
void cache_space_accountant::load() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  const std::u16string root = cache_->root_path_;
  if (loaded_ || root.empty() || !folder_exists(root))
    return;
  root_path_ = root;
  int64_t stored = 0;
  read_config(kMaxSpaceKey, &stored, u"");
  // As an unsigned number a negative stored limit becomes huge and is cut to kMostMaxSpace rather
  // than raised to kLeastMaxSpace.
  uint64_t limit = static_cast<uint64_t>(stored);
  if (limit == 0)
    limit = kDefaultMaxSpace;
  else if (limit < static_cast<uint64_t>(kLeastMaxSpace))
    limit = kLeastMaxSpace;
  else if (limit > static_cast<uint64_t>(kMostMaxSpace))
    limit = kMostMaxSpace;
  max_space_ = static_cast<int64_t>(limit);
  write_config(kMaxSpaceKey, max_space_, u"");
  current_date_ = today_folder_name();
  current_used_ =
      used_space_of(local_path(join(root_path_, current_date_)), false);
  write_config(kUsedSpaceKey, current_used_, current_date_);
  refresh_totals();
  loaded_ = true;
  start_refresh();
}

void cache_space_accountant::flush() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  stop_refresh();
  if (!loaded_)
    return;
  write_config(kUsedSpaceKey, current_used_, current_date_);
  loaded_ = false;
}

void cache_space_accountant::start_refresh() {
  refresh_timer_.start(FROM_HERE_NAMED("cache_space_accountant::refresh"),
                       kRefreshMs, [this] {
                         refresh_totals();
                         CheckSpaceAndClear(false);
                       });
}

void cache_space_accountant::stop_refresh() {
  refresh_timer_.stop();
}

// Rebuilds the total from the listed days. Today's figure comes from memory, since the one on disk
// can lag behind it; a past day's comes from its record or, failing that, from measuring, and
// writing a measured size back saves the next walk.
void cache_space_accountant::refresh_totals() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  total_used_ = 0;
  for (const std::u16string& day : cache_->date_folders_) {
    const int64_t bytes =
        day == current_date_
            ? current_used_
            : used_space_of(local_path(join(root_path_, day)), false);
    write_config(kUsedSpaceKey, bytes, day);
    total_used_ += bytes;
  }
}

// Called with the lock held. After midnight the old day's count is written under the old date
// before the date moves on.
void cache_space_accountant::roll_over() {
  const std::u16string today = today_folder_name();
  if (current_date_.empty()) {
    current_date_ = today;
  } else if (today != current_date_) {
    write_config(kUsedSpaceKey, current_used_, current_date_);
    current_date_ = today;
    // keep_zero matters here: a file being added already lies in the new day's folder. Measuring
    // that folder after a first file of 500 bytes would give 500, and add_used_space would then
    // make it 1000; the accepted 0 leads to 500.
    current_used_ = used_space_of(local_path(join(root_path_, today)), true);
  }
}

void cache_space_accountant::add_used_space(const local_path& file) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  if (!loaded_)
    load();
  if (!loaded_)
    return;
  // The size is read from disk, so the file must be in its final place by now.
  const int64_t size = used_space_of(file, false);
  roll_over();
  current_used_ += size;
  total_used_ += size;
}

void cache_space_accountant::remove_used_space(const local_path& file) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  if (!loaded_)
    load();
  if (!loaded_)
    return;
  // Read from disk as well, so this has to run before the file is removed.
  const int64_t size = used_space_of(file, false);
  roll_over();
  if (current_used_ >= size)
    current_used_ -= size;
  if (total_used_ >= size)
    total_used_ -= size;
}

int64_t cache_space_accountant::get_total_used() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  return total_used_;
}

int64_t cache_space_accountant::max_space() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  return max_space_;
}

int64_t cache_space_accountant::current_used() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  return current_used_;
}

void cache_space_accountant::set_current_used(int64_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  current_used_ = bytes;
}

bool cache_space_accountant::loaded() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  return loaded_;
}

std::u16string cache_space_accountant::current_date() {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  return current_date_;
}

void cache_space_accountant::CheckSpaceAndClear(bool force) {
  std::lock_guard<std::recursive_mutex> hold(cache_->lock());
  if (static_cast<uint64_t>(total_used_) <= static_cast<uint64_t>(max_space_))
    return;
  if (recheck_pending_ && !force)
    return;
  recheck_pending_ = false;
  if (cache_->links().downloads_pending()) {
    // The cache may be about to serve a download: look again later.
    recheck_pending_ = true;
    sync_thread::PostDelayedTask(
        FROM_HERE_NAMED("cache_space_accountant::CheckSpaceAndClear"),
        [this] { CheckSpaceAndClear(true); }, kRecheckMs);
    return;
  }
  write_config(kUsedSpaceKey, current_used_, current_date_);
  const int64_t excess = total_used_ - max_space_;
  if (excess < 1)
    return;
  int64_t sum = 0;
  // Copied because day is passed by reference into delete_date_folders_upto, which erases from the
  // front of date_folders_: a reference into that list would change its text during the loop
  // there.
  const std::vector<std::u16string> days = cache_->date_folders_;
  for (const std::u16string& day : days) {
    sum += day == current_date_
               ? current_used_
               : used_space_of(local_path(join(root_path_, day)), false);
    // Takes whole days from the oldest on until more than the excess is covered. With a limit of
    // 100 and days of 10, 15, 40 and 65, the excess is 30; the sums run 10, 25, 65, so three days
    // go and 65 remain. A sum equal to the excess still takes one more day.
    if (sum > excess) {
      cache_->delete_date_folders_upto(day);
      return;
    }
  }
}

// --- the caches' common part ---

space_managed_cache::space_managed_cache(std::u16string folder_name)
    : folder_name_(std::move(folder_name)),
      links_(&g_file_caches_standalone_links),
      space_(this) {
  batch_done_ = new CancelableCompletionCallback<space_managed_cache>(
      this, &space_managed_cache::on_delete_batch_done);
}

space_managed_cache::~space_managed_cache() {
  // A batch result still on its way calls nobody.
  batch_done_->Cancel();
  // Joined without the lock: the worker may be waiting for it.
  delete_worker_.reset();
  hour_timer_.stop();
}

// The caller keeps ownership, and the links must outlive their use here; null brings back the
// standalone ones.
void space_managed_cache::set_links(cache_links* links) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  links_ = links ? links : &g_file_caches_standalone_links;
}

cache_links& space_managed_cache::links() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return *links_;
}

std::u16string space_managed_cache::root_path() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return root_path_;
}

std::vector<std::u16string> space_managed_cache::date_folders() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return date_folders_;
}

bool space_managed_cache::initialised() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return initialised_;
}

bool space_managed_cache::batch_busy() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return batch_busy_;
}

bool space_managed_cache::is_clearing() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return clear_pending_;
}

bool space_managed_cache::init(const local_path& sync_root) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (initialised_)
    return true;
  if (!folder_exists(sync_root.str()))
    return false;
  log_name_ = kLogName;
  sync_root_ = sync_root.str();
  const std::u16string cache_folder = join(sync_root_, u".zembra.cache/");
  // The closing "/" is relied on: a day name is appended to root_path_ directly.
  root_path_ = join(cache_folder, folder_name_ + u"/");
  platform::make_dir_chain(utf8(root_path_));
  if (!folder_exists(root_path_))
    return false;
  // The cache folder is the engine's: hidden by its leading dot, and the
  // scan leaves it out by name.
  scan_date_folders();
  purge_expired_folders();
  hour_timer_.start(FROM_HERE_NAMED("space_managed_cache::on_hour_tick"),
                    kHourMs, [this] { on_hour_tick(); });
  // Comes after the scan and the purge, because its totals run over date_folders_.
  space_.load();
  initialised_ = true;
  return true;
}

void space_managed_cache::stop() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!initialised_)
    return;
  space_.flush();
  initialised_ = false;
  hour_timer_.stop();
}

void space_managed_cache::scan_date_folders() {
  date_folders_.clear();
  std::vector<platform::dir_entry> entries;
  platform::list_dir(utf8(root_path_), &entries);
  for (const platform::dir_entry& entry : entries) {
    const std::u16string name = platform::utf8_to_utf16(entry.name);
    if (entry.is_dir && is_day_folder_name(name))
      date_folders_.push_back(name);
  }
  // Oldest first: deletion takes from the front, and today is looked for at the back.
  std::sort(date_folders_.begin(), date_folders_.end());
}

void space_managed_cache::on_hour_tick() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The purge runs on the 24th tick, once a day; init has done its own before the first tick.
  if (++hour_ticks_ > 23) {
    hour_ticks_ = 0;
    purge_expired_folders();
  }
}

void space_managed_cache::purge_expired_folders() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The day kKeepDays back is itself included, as the deletion runs up to and including the name
  // it is given.
  const int64_t then = now_unix_seconds() - int64_t{kKeepDays} * 86400;
  delete_date_folders_upto(date_folder_name(then));
}

// Removes days from the front while their name is not later than day. A failure stops the loop
// with the failed day still in front, so a later call meets it first. A day leaves the list once
// its files are queued, which may be before they are gone from disk.
bool space_managed_cache::delete_date_folders_upto(const std::u16string& day) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  bool result = true;
  bool removed = false;
  while (!date_folders_.empty() && day >= date_folders_.front()) {
    if (!delete_date_folder(date_folders_.front())) {
      result = false;
      break;
    }
    date_folders_.erase(date_folders_.begin());
    removed = true;
  }
  if (removed)
    space_.refresh_totals();
  return result;
}

bool space_managed_cache::delete_date_folder(const std::u16string& day) {
  const std::u16string path = root_path_ + day;
  const bool result = folder_exists(path) ? queue_folder_contents(path) : true;
  // refresh_totals takes today's figure from memory, so it has to be cleared here or the total
  // would keep counting the deleted files.
  if (day == today_folder_name())
    space_.set_current_used(0);
  return result;
}

// Relies on the lock that delete_date_folders_upto holds. The walk ends at the first empty path.
bool space_managed_cache::queue_folder_contents(const std::u16string& folder) {
  FileEnumFilter walk(local_path(folder), true, 3);
  for (std::u16string entry = walk.Next(); !entry.empty(); entry = walk.Next()) {
    delete_item item;
    item.path = local_path(entry);
    item.result = 0;
    item.delete_for_good = 1;
    pending_queue_.push_back(std::move(item));
  }
  return AsynDel();
}

// Hands queued paths to the worker, one batch at a time. With nothing queued it ends a pending
// clear; with a batch under way it parks new paths in overflow_queue_; otherwise it merges both
// queues into the next batch.
bool space_managed_cache::AsynDel() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (pending_queue_.empty() && overflow_queue_.empty()) {
    if (clear_pending_) {
      clear_pending_ = false;
      post_clear_done();
    }
    return true;
  }
  if (batch_busy_) {
    overflow_queue_.insert(overflow_queue_.end(),
                           std::make_move_iterator(pending_queue_.begin()),
                           std::make_move_iterator(pending_queue_.end()));
    pending_queue_.clear();
    return true;
  }
  pending_queue_.insert(pending_queue_.end(),
                        std::make_move_iterator(overflow_queue_.begin()),
                        std::make_move_iterator(overflow_queue_.end()));
  overflow_queue_.clear();
  // Descending order puts a folder's contents before the folder, since "d/ab/x" sorts after
  // "d/ab"; a folder has to be empty before it can go.
  std::sort(pending_queue_.begin(), pending_queue_.end(),
            [](const delete_item& a, const delete_item& b) {
              return a.path.str() > b.path.str();
            });
  if (!delete_worker_) {
    delete_worker_ = std::make_unique<CAsynDeleteFile>(
        [](const local_path& path, const std::string& content) {
          return cache_file_mgr::GetInstance()->move_to_cache(path, content);
        });
  }
  delete_batch batch;
  batch.owner = batch_done_.get();
  batch.flag = 1;
  batch.items = pending_queue_;
  delete_worker_->submit(batch);
  // on_delete_batch_done takes the same lock, so a result from another thread cannot clear the
  // flag before it is set here.
  batch_busy_ = true;
  pending_queue_.clear();
  return true;
}

void space_managed_cache::on_delete_batch_done(int) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  batch_busy_ = false;
  AsynDel();
}

void space_managed_cache::post_clear_done() {
  links_->post_tip(kClearDoneTipKind, kClearDoneTip, u"");
}

void space_managed_cache::CmdClearAllCache() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (clear_pending_)
    return;
  clear_pending_ = true;
  delete_date_folders_upto(today_folder_name());
  // Without day folders AsynDel is never reached, so the report is made here. The flag is tested
  // again because AsynDel may have ended the clear already, and the tip would go out twice.
  if (clear_pending_ && pending_queue_.empty() && overflow_queue_.empty()) {
    clear_pending_ = false;
    post_clear_done();
  }
}

// Looking at the last entry is enough, because the list is sorted; appending keeps it so as long
// as today is the latest date.
void space_managed_cache::note_today_folder() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const std::u16string today = today_folder_name();
  if (date_folders_.empty() || date_folders_.back() != today)
    date_folders_.push_back(today);
}

// Searches the oldest day first and returns the first match, so an older copy wins over a newer
// one. match_in decides what counts as a match.
local_path space_managed_cache::find_in_days(const std::string& key_bytes,
                                             const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!initialised_)
    return local_path();
  const std::u16string key = hex_key(key_bytes);
  const std::u16string sub = hash_fanout_folder(key);
  for (const std::u16string& day : date_folders_) {
    const std::u16string folder = join(root_path_ + day, sub);
    if (!folder_exists(folder))
      continue;
    const std::u16string found = match_in(folder, key, name);
    if (!found.empty())
      return local_path(join(folder, found));
  }
  return local_path();
}

// --- ".cloud" ---

cloud_cache_file_mgr* cloud_cache_file_mgr::GetInstance() {
  return engine_singleton<cloud_cache_file_mgr>::get();
}

cloud_cache_file_mgr::cloud_cache_file_mgr() : space_managed_cache(u".cloud") {}

// The subfolder comes from the hash of the server folder, so a lookup needs the same hash bytes as
// its key. On failure out is empty if there is no root, and otherwise holds the path that could
// not be made.
bool cloud_cache_file_mgr::make_cache_path(const server_path& folder,
                                           std::u16string* out) {
  std::lock_guard<std::recursive_mutex> hold(lock());
  const std::u16string root = root_path();
  if (root.empty()) {
    out->clear();
    return false;
  }
  *out = join(root + today_folder_name(),
              hash_fanout_folder(hex_key(make_path_hash(folder))));
  platform::make_dir_chain(utf8(*out));
  return folder_exists(*out);
}

local_path cloud_cache_file_mgr::find_cached_file(const std::string& folder_key,
                                                  const std::u16string& name) {
  // A name with a separator would reach outside its day folder.
  if (name.empty() || name.find(u'/') != std::u16string::npos || name == u"." ||
      name == u"..") {
    return local_path();
  }
  return find_in_days(folder_key, name);
}

// The key is not needed: the subfolder was chosen by it, and files are looked up there under their
// own names. A link does not count.
std::u16string cloud_cache_file_mgr::match_in(const std::u16string& folder,
                                              const std::u16string&,
                                              const std::u16string& name) {
  const std::string path = utf8(join(folder, name));
  return plain_file_size(path) >= 0 ? name : std::u16string();
}

// Compares text, ignoring case for ASCII letters alone, and touches no disk. The root itself does
// not count, and the "/" check keeps a neighbour such as ".cloudy" from passing as ".cloud".
bool cloud_cache_file_mgr::is_in_cache(const local_path& path) {
  std::u16string root = root_path();
  if (!root.empty() && root.back() == u'/')
    root.pop_back();
  const std::u16string& p = path.str();
  if (root.empty() || p.empty() || p[0] != u'/' || p.size() <= root.size() ||
      p[root.size()] != u'/') {
    return false;
  }
  for (size_t i = 0; i < root.size(); ++i) {
    char16_t a = p[i], b = root[i];
    if (a >= u'A' && a <= u'Z')
      a = static_cast<char16_t>(a + 0x20);
    if (b >= u'A' && b <= u'Z')
      b = static_cast<char16_t>(b + 0x20);
    if (a != b)
      return false;
  }
  return true;
}

// --- ".delete" ---

cache_file_mgr* cache_file_mgr::GetInstance() {
  return engine_singleton<cache_file_mgr>::get();
}

cache_file_mgr::cache_file_mgr() : space_managed_cache(u".delete") {}

// The limit counts UTF-16 units, and the "..._" comes on top, so a cut name has up to kNameLimit +
// 4 units and loses its extension.
std::u16string cache_file_mgr::cache_name(const std::u16string& key,
                                          const std::u16string& name) {
  std::u16string out = key + u"_" + name;
  if (out.size() > kNameLimit) {
    size_t cut = kNameLimit;
    // Never half a surrogate pair.
    if (out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF)
      --cut;
    out = out.substr(0, cut) + u"..._";
  }
  return out;
}

// Files one plain file away under today's folder by content id. A missing file is success, as
// nothing is left to move; a folder, a link or a content id that is not 20 bytes is refused, and
// the file stays where it is.
bool cache_file_mgr::move_to_cache(const local_path& file,
                                   const std::string& content_id) {
  std::lock_guard<std::recursive_mutex> hold(lock());
  const std::string from = utf8(file.str());
  struct stat st;
  if (from.empty() || ::lstat(from.c_str(), &st) != 0)
    return true;
  if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode))
    return false;
  if (!initialised() || !folder_exists(root_path())) {
    const std::u16string root = sync_root_locked();
    if (!folder_exists(root) || !init(local_path(root)))
      return false;
  }
  if (content_id.size() != 20)
    return false;
  // A folder on the way that links out of the sync folder: what lies there
  // is not the engine's to move.
  if (!resolves_inside_sync_folder(file))
    return false;
  const std::u16string key = hex_key(content_id);
  const std::u16string& path = file.str();
  const size_t slash = path.rfind(u'/');
  const std::u16string folder =
      slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  const std::u16string name =
      slash == std::u16string::npos ? path : path.substr(slash + 1);
  const std::u16string day = today_folder_name();
  const std::u16string day_folder = root_path() + day;
  const std::u16string target_folder = join(day_folder, hash_fanout_folder(key));
  // Too long a path, or a name the file system cannot hold (255 bytes):
  // the bare key.
  auto fitting = [&](const std::u16string& full, const std::u16string& bare) {
    // Both limits are needed, as they use different units: 100 characters of three UTF-8 bytes
    // each make 300 bytes, past the 255, while the path may still be short in UTF-16.
    return join(target_folder, full).size() > kPathLimit ||
                   utf8(full).size() > 255
               ? bare
               : full;
  };
  std::u16string target_name = fitting(cache_name(key, name), key);
  local_path target(join(target_folder, target_name));
  // The delete worker empties day folders outside this lock and removes
  // the folders it emptied: one it removed between their making and the
  // rename is made again.
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    platform::make_dir_chain(utf8(target_folder));
    if (!folder_exists(target_folder))
      continue;
    if (file_exists(target)) {
      // The content id is what the journal last knew of the path, and a
      // file edited since (unseen: the engine watches no folder) comes
      // under it all the same. Only the same bytes replace the file filed
      // there; another file is kept, and this one takes a numbered name
      // the lookup by content id still finds.
      if (same_bytes(from, utf8(target.str()))) {
        space().remove_used_space(target);
        remove_plain_file(target);
      } else {
        for (int n = 2; file_exists(target) && n < 1000; ++n) {
          const std::u16string number = decimal16(n);
          // A taken "key_name" leads to "key_2_name", then "key_3_name", up to 999; where that
          // does not fit, "key_2" is used.
          target_name = fitting(cache_name(key, number + u"_" + name),
                                key + u"_" + number);
          target = local_path(join(target_folder, target_name));
        }
      }
    }
    moved = rename_no_replace(file, target);
    if (!moved && folder_exists(target_folder))
      break;
  }
  if (!moved)
    return false;
  write_cache_log(day_folder, folder, name, target_folder, target_name, key);
  // Today's folder may be new; totals and lookups go through date_folders_ and would pass it over
  // if it were not listed.
  note_today_folder();
  if (is_plain_file(target))
    space().add_used_space(target);
  return true;
}

local_path cache_file_mgr::find_cached_file(const std::string& content_id) {
  return find_in_days(content_id, std::u16string());
}

std::u16string cache_file_mgr::match_in(const std::u16string& folder,
                                        const std::u16string& key,
                                        const std::u16string&) {
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(utf8(folder), &entries))
    return std::u16string();
  // Other keys can share the subfolder, since it reflects just their first and last two
  // characters, so the whole key is matched. The "_" also lets numbered copies match, and the
  // listing order decides between several.
  const std::string prefix = utf8(key) + "_";
  for (const platform::dir_entry& entry : entries) {
    if (!entry.is_dir && entry.name.compare(0, prefix.size(), prefix) == 0 &&
        plain_file_size(utf8(folder) + "/" + entry.name) >= 0) {
      return platform::utf8_to_utf16(entry.name);
    }
  }
  return std::u16string();
}

void cache_file_mgr::write_cache_log(const std::u16string& day_folder,
                                     const std::u16string& from_folder,
                                     const std::u16string& name,
                                     const std::u16string& target_folder,
                                     const std::u16string& target_name,
                                     const std::u16string& key) {
  const std::u16string root = sync_root_locked();
  auto shorten = [&root](const std::u16string& folder) {
    return folder.compare(0, root.size(), root) == 0 ? folder.substr(root.size())
                                                      : folder;
  };
  const int64_t now = now_unix_seconds();
  const std::tm t = platform::current_clock().to_local_time(now * 1000000);
  char when[96];
  std::snprintf(when, sizeof when, "%d-%d-%d %d:%d:%d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  // One line holds the old path, the new path, the key, the local time and the Unix seconds,
  // parted by "|". target_folder ends in "/", so target_name follows directly.
  const std::u16string line =
      join(shorten(from_folder), name) + u"|" + shorten(target_folder) +
      target_name + u"|" + key + u"|" + platform::utf8_to_utf16(when) + u"|" +
      decimal16(now) + u"\r\n";
  const std::string text = utf8(line);
  const std::string log = utf8(join(day_folder, kLogName));
  // Appends to the day's log, making it on the first line; with O_NOFOLLOW a link under that name
  // makes the open fail instead of being written through.
  const int fd = ::open(log.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                        0644);
  if (fd < 0)
    return;  // the line is lost; nothing depends on it
  platform::write_all(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace engine
