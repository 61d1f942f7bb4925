/*
 * Watches a local sync folder on a thread of its own, lets changed paths settle, and passes the
 * resulting file_request batches to the sync thread. Notices go from handle through touch into
 * unsettled_, while due_ orders the same paths by time; hand_over examines the paths that are due,
 * walk compares whole folders, and post delivers the batch. Folders that could not be watched or
 * listed come back by timer through the same touch. The watch maps, due_ and walks_ belong to the
 * thread alone; unsettled_, unreadable_, watch_ and the set-up state have locks because other
 * threads ask about them.
 */
#include "engine/scan/folder_watcher.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_name_filter.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/scan_links.h"
#include "engine/scan/standalone_scan_links.h"
#include "engine/scan/tree_comparison.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// How long the second half of a move may take to follow the first.
constexpr uint32_t kPairMs = 20;

const std::u16string kRoot = u"/";

// The root already ends in the separator, so it is joined without another: "/" and "a" give "/a",
// while "/a" and "b" give "/a/b".
server_path join(const server_path& folder, const std::u16string& name) {
  return server_path(folder.str() == kRoot ? kRoot + name
                                           : folder.str() + u"/" + name);
}

// The keys of a map by path that lie below `folder` (the folder left out).
template <typename Map>
std::pair<typename Map::iterator, typename Map::iterator> below(
    Map& map,
    const std::u16string& folder) {
  // The general range would look for keys starting with "//" here and find none. Every other key
  // sorts after "/", so all that follows it lies below the root.
  if (folder == kRoot) {
    auto from = map.upper_bound(kRoot);
    return {from, map.end()};
  }
  // "/" is 0x2F and "0" 0x30: the range holds exactly folder + "/...".
  return {map.lower_bound(folder + u"/"), map.lower_bound(folder + u"0")};
}

// Strictly below, except that the root also counts as inside itself. The separator check keeps
// "/ab" from passing as a child of "/a".
bool inside(const std::u16string& path, const std::u16string& folder) {
  return folder == kRoot ||
         (path.size() > folder.size() &&
          path.compare(0, folder.size(), folder) == 0 &&
          path[folder.size()] == u'/');
}

}  // namespace

folder_watcher* folder_watcher::GetInstance() {
  return engine_singleton<folder_watcher>::get();
}

// A null tree or intake is allowed: thread_main and post fall back to the singletons when they
// need them.
folder_watcher::folder_watcher(comp_tree* tree, file_change_transaction* intake)
    : tree_(tree), intake_(intake), links_(&standalone_scan_links()) {}

// A std::thread destroyed while still joinable terminates the process, so the thread is joined
// first.
folder_watcher::~folder_watcher() {
  stop();
}

// Call this before start: thread_main gives the pointer to the comparison once, so a later change
// would reach links() but not a comparison already running.
void folder_watcher::set_links(scan_links* links) {
  links_ = links ? links : &standalone_scan_links();
}

scan_links& folder_watcher::links() const {
  return *links_;
}

// The root adds nothing, so the result has no trailing slash. With root_ "/home/x", "/" gives
// "/home/x" and "/a" gives "/home/x/a".
std::string folder_watcher::local(const server_path& path) const {
  std::string out = platform::utf16_to_utf8(root_.str());
  if (path.str() != kRoot)
    out += platform::utf16_to_utf8(path.str());
  return out;
}

uint64_t folder_watcher::start(const local_path& root,
                               const options& o,
                               ready_fn ready) {
  // 0 is kept for "no run": it is the answer when a thread already runs or the root is empty, stop
  // stores it in run_, and post refuses it.
  if (thread_.joinable() || root.empty())
    return 0;
  std::u16string text = root.str();
  // local appends server paths that begin with a slash, so a trailing one is cut here.
  if (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  root_ = local_path(std::move(text));
  opts_ = o;
  const uint64_t run = ++last_run_;
  going_.store(true);
  comparison_going_.store(true);
  // Raised before the thread exists, so busy is already true when start returns.
  setting_up_.store(true);
  {
    std::lock_guard<std::mutex> hold(set_up_lock_);
    // Must be set before the thread can call ready: a scan started from there calls wait_watched,
    // which returns at once while this is false.
    set_up_walking_ = o.ready_at_open;
    set_up_done_.clear();
  }
  handing_.store(false);
  in_flight_.store(0);
  {
    // What the start's scan finds comes after this.
    std::lock_guard<std::mutex> hold(unreadable_lock_);
    unreadable_.clear();
    unreadable_count_.store(0);
  }
  wake_.reset();
  run_.store(run);
  thread_ = std::thread(
      [this, run, ready = std::move(ready)] { thread_main(run, ready); });
  return run;
}

// Must not be called on the watcher's own thread, and so not from the ready callback: the thread
// cannot join itself. The retries are cleared even when no thread runs, since unreadable_found
// accepts folders at any time.
void folder_watcher::stop() {
  {
    std::lock_guard<std::mutex> hold(unreadable_lock_);
    unreadable_.clear();
    unreadable_count_.store(0);
  }
  if (!thread_.joinable())
    return;
  going_.store(false);
  comparison_going_.store(false);
  wake_.set();
  // The thread still writes these flags while it winds down, so they are reset only after the
  // join.
  thread_.join();
  run_.store(0);
  setting_up_.store(false);
  reading_.store(false);
  handing_.store(false);
  in_flight_.store(0);
}

bool folder_watcher::busy() const {
  // A change enters each stage before it leaves the one before (read, held
  // unsettled, handed over, posted), so the stages are asked in that order:
  // one that moves on while they are asked is found in a later one.
  {
    // The thread replaces and destroys watch_ under this lock; without it the object could vanish
    // during the question.
    std::lock_guard<std::mutex> hold(watch_lock_);
    if (watch_ && watch_->unread())
      return true;
  }
  return reading_.load() || setting_up_.load() ||
         unsettled_count_.load() != 0 || handing_.load() ||
         in_flight_.load() > 0;
}

// Also true for a path below a folder that waits for its walk, because touch keeps no entry of its
// own for such a path. A path that hand_over has taken out no longer counts, even while its batch
// is on the way.
bool folder_watcher::holds(const server_path& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [p, entry] : unsettled_) {
    if (p == path.str() || (entry.walk && inside(path.str(), p)))
      return true;
  }
  return false;
}

size_t folder_watcher::watch_count() const {
  return watches_.load();
}

void folder_watcher::unreadable_found(const std::vector<server_path>& folders) {
  if (folders.empty())
    return;
  const uint64_t now = platform::current_clock().now_ms();
  {
    std::lock_guard<std::mutex> hold(unreadable_lock_);
    // A folder already waiting keeps its time and its longer step, so repeated reports do not
    // bring the retry back to the shortest interval.
    for (const server_path& folder : folders)
      unreadable_.try_emplace(folder.str(),
                              retry{now + kFirstRetryMs, kFirstRetryMs});
    unreadable_count_.store(unreadable_.size());
  }
  // The thread may be in a wait computed without these folders; waking it makes time_to_next count
  // them.
  wake_.set();
}

bool folder_watcher::is_unreadable(const server_path& folder) const {
  std::lock_guard<std::mutex> hold(unreadable_lock_);
  return unreadable_.count(folder.str()) != 0;
}

// Brings the retries at and below a walked folder up to date. All are taken out and only those the
// walk again failed to list go back, so a folder that became readable simply drops out.
void folder_watcher::walked(const server_path& folder,
                            const std::vector<server_path>& unlisted) {
  const uint64_t now = clock_->now_ms();
  std::lock_guard<std::mutex> hold(unreadable_lock_);
  std::map<std::u16string, retry> before;
  auto [from, to] = below(unreadable_, folder.str());
  before.insert(from, to);
  unreadable_.erase(from, to);
  if (auto self = unreadable_.find(folder.str()); self != unreadable_.end()) {
    before.insert(*self);
    unreadable_.erase(self);
  }
  for (const server_path& u : unlisted) {
    auto old = before.find(u.str());
    // The wait doubles with each failed walk, up to rescan_ms but never below kFirstRetryMs. If
    // rescan_ms is five times kFirstRetryMs, the steps are 1, 2, 4, 5, 5 times kFirstRetryMs.
    const uint64_t step =
        old == before.end()
            ? kFirstRetryMs
            : std::max(kFirstRetryMs,
                       std::min(old->second.step_ms * 2, opts_.rescan_ms));
    unreadable_[u.str()] = retry{now + step, step};
  }
  unreadable_count_.store(unreadable_.size());
}

void folder_watcher::forget_unreadable(const server_path& folder) {
  std::lock_guard<std::mutex> hold(unreadable_lock_);
  auto [from, to] = below(unreadable_, folder.str());
  unreadable_.erase(from, to);
  unreadable_.erase(folder.str());
  unreadable_count_.store(unreadable_.size());
}

void folder_watcher::retry_unreadable(uint64_t now) {
  std::vector<std::u16string> due;
  {
    std::lock_guard<std::mutex> hold(unreadable_lock_);
    for (auto& [folder, r] : unreadable_) {
      if (r.due_ms > now)
        continue;
      // Walked again now; a walk that still cannot list it sets the next
      // time, and this one holds until then.
      r.due_ms = now + r.step_ms;
      due.push_back(folder);
    }
  }
  // The folders are touched only after unreadable_lock_ is released, so it is never held together
  // with the lock_ that touch takes.
  std::u16string last;
  for (const std::u16string& folder : due) {
    if (!last.empty() && inside(folder, last))
      continue;  // its upper folder's walk covers it
    last = folder;
    touch(server_path(folder), true, true, true);
  }
}

void folder_watcher::on_clock_changed() {
  wake_.set();
}

// Mirrors the thread's own state into counters that busy and watch_count read without a lock.
// unsettled_ can be read unlocked here because only this thread changes it.
void folder_watcher::publish_count() {
  unsettled_count_.store(unsettled_.size());
  watches_.store(watch_ ? watch_->watch_count() : 0);
}

void folder_watcher::tell(uint32_t kind, const server_path& folder) {
  // Each kind is told once per run; thread_main empties told_ when it ends.
  if (!told_.insert(kind).second)
    return;
  const char* what = kind == kTroubleWatchLimit
                         ? "the limit of folder watches is reached "
                           "(fs.inotify.max_user_watches): folders without "
                           "a watch are compared again regularly"
                     : kind == kTroubleOverflow
                         ? "the folder's changes came faster than they were "
                           "read (fs.inotify.max_queued_events): the folder "
                           "is compared again"
                     : kind == kTroubleWatchLost
                         ? "a folder's watch was lost: it is compared again"
                         : "the folder cannot be watched "
                           "(fs.inotify.max_user_instances): it is compared "
                           "again regularly";
  ZLOG_WARNING(std::string("folder watch: ") + what + " (" + local(folder) +
               ")");
  links().folder_watch_trouble(kind, local_path(platform::utf8_to_utf16(
                                         local(folder))));
}

// --- The thread ---

void folder_watcher::thread_main(uint64_t run, ready_fn ready) {
  pthread_setname_np(pthread_self(), "folder_watch");
  clock_ = &platform::current_clock();
  // Due times are compared with this clock, so a change to it must wake the thread and have its
  // wait computed anew.
  clock_->add_observer(this);
  comparison_ = std::make_unique<tree_comparison>(
      tree_ ? tree_ : comp_tree::GetInstance(), links_, nullptr, intake_,
      &comparison_going_);
  std::unique_ptr<platform::folder_watch> opened;
  const uint32_t error = platform::folder_watch::open(opts_.limits, &opened);
  if (error == platform::kErrorSuccess) {
    std::lock_guard<std::mutex> hold(watch_lock_);
    watch_ = std::move(opened);
  }
  if (error != platform::kErrorSuccess) {
    unwatched_.insert(kRoot);
    next_rescan_ms_ = clock_->now_ms() + opts_.rescan_ms;
    tell(kTroubleNoWatcher, server_path(kRoot));
  }
  // The scan beside the set-up: it waits for each folder's watch.
  if (opts_.ready_at_open && going() && ready)
    ready(run);
  // With ready_at_open the callback has already run, and its scan can overtake this walk;
  // wait_watched holds it back folder by folder. Otherwise ready runs only once the whole tree has
  // been walked.
  if (error == platform::kErrorSuccess)
    watch_tree(server_path(kRoot));
  // Needed even when opening failed or stop cut the walk short, or callers of wait_watched would
  // wait forever.
  end_set_up();
  publish_count();
  if (!opts_.ready_at_open && going() && ready)
    ready(run);
  setting_up_.store(false);

  while (going()) {
    const uint32_t wait_ms = time_to_next(clock_->now_ms());
    if (watch_)
      watch_->wait(wait_ms, wake_);
    else
      wake_.wait(wait_ms);
    if (!going())
      break;
    wake_.try_wait();
    // The time is read before the notices: every notice queued before this
    // moment is read below and dates a path no earlier than it, so no path
    // is handed over while a notice of it waits unread.
    const uint64_t now = clock_->now_ms();
    if (watch_)
      read_notices();
    // Both timers feed touch, so they come before hand_over. touch reads the clock itself; if that
    // has moved past `now`, the path is taken in the next pass, whose wait is then 0.
    rescan_unwatched(now);
    retry_unreadable(now);
    hand_over(now);
  }

  clock_->remove_observer(this);
  {
    // The other maps are the thread's alone, but holds may still be reading this one from another
    // thread.
    std::lock_guard<std::mutex> hold(lock_);
    unsettled_.clear();
  }
  due_.clear();
  walks_ = 0;
  moves_.clear();
  folder_of_.clear();
  watch_of_.clear();
  dropped_.clear();
  unwatched_.clear();
  told_.clear();
  root_gone_told_ = false;
  next_rescan_ms_ = 0;
  comparison_.reset();
  {
    std::lock_guard<std::mutex> hold(watch_lock_);
    watch_.reset();
  }
  publish_count();
}

uint32_t folder_watcher::time_to_next(uint64_t now) const {
  uint64_t next = UINT64_MAX;
  if (!due_.empty())
    next = due_.begin()->first;
  if (!unwatched_.empty())
    next = std::min(next, next_rescan_ms_);
  {
    std::lock_guard<std::mutex> hold(unreadable_lock_);
    for (const auto& [folder, r] : unreadable_)
      next = std::min(next, r.due_ms);
  }
  // Nothing pending means waiting for a notice or a wake alone. Otherwise the wait is the time
  // left, 200 for next 5200 and now 5000, or 0 when overdue. The cap keeps the value within 32
  // bits; waking early only computes it again.
  if (next == UINT64_MAX)
    return platform::infinite;
  return next <= now ? 0 : static_cast<uint32_t>(std::min<uint64_t>(
                               next - now, 0x7FFFFFFF));
}

void folder_watcher::read_notices() {
  // Busy from before the read until the notices are held as unsettled.
  reading_.store(true);
  std::vector<platform::watch_notice> notices;
  watch_->read(&notices);
  for (const platform::watch_notice& n : notices)
    handle(n);
  // The second half of a move follows its first at once: a few
  // milliseconds tell a move inside the folder from a move out.
  while (!moves_.empty() && going() && watch_->wait(kPairMs, wake_)) {
    notices.clear();
    watch_->read(&notices);
    for (const platform::watch_notice& n : notices)
      handle(n);
  }
  resolve_moves();
  publish_count();
  reading_.store(false);
}

// --- Watches ---

void folder_watcher::watch_tree(const server_path& top) {
  std::vector<server_path> stack{top};
  std::vector<tree_comparison::local_item> items;
  while (!stack.empty() && going()) {
    const server_path folder = std::move(stack.back());
    stack.pop_back();
    // Watched before it is listed: a subfolder created in between shows up in the listing or as a
    // notice. In the other order it could be missed by both.
    watch_one(folder);
    {
      std::lock_guard<std::mutex> hold(set_up_lock_);
      if (set_up_walking_)
        set_up_done_.insert(folder.str());
    }
    set_up_moved_.notify_all();
    if (!comparison_->list_local_folder(root_, folder, &items))
      continue;
    // Pushed last to first: each folder's items are walked by key, into
    // each folder as it comes (the order the scan lists them in).
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
      if (item->is_dir && !item->folded_twin &&
          !links().is_ignored_by_selective_sync(item->path, true))
        stack.push_back(item->path);
    }
  }
}

void folder_watcher::end_set_up() {
  {
    std::lock_guard<std::mutex> hold(set_up_lock_);
    set_up_walking_ = false;
    set_up_done_.clear();
  }
  set_up_moved_.notify_all();
}

void folder_watcher::wait_watched(const server_path& folder) const {
  std::unique_lock<std::mutex> hold(set_up_lock_);
  // A folder the set-up does not enter, such as one left out by selective sync, never gets into
  // set_up_done_; its waiter is released by end_set_up.
  set_up_moved_.wait(hold, [&] {
    return !set_up_walking_ || set_up_done_.count(folder.str()) != 0;
  });
}

void folder_watcher::watch_one(const server_path& folder) {
  if (!watch_ || (folder.str() != kRoot &&
                  links().is_ignored_by_selective_sync(folder, true)))
    return;
  int32_t id = -1;
  const uint32_t error = watch_->add(local(folder), &id);
  if (error == platform::kErrorSuccess) {
    // watch_of_ (path to id) and folder_of_ (id to path) must mirror each other. A new id for a
    // known path means another folder now stands there, so the old id is unlinked. A known id for
    // a new path is the same folder under another name, as inotify gives one descriptor per inode.
    auto old = watch_of_.find(folder.str());
    if (old != watch_of_.end() && old->second != id) {
      auto f = folder_of_.find(old->second);
      if (f != folder_of_.end() && f->second == folder)
        folder_of_.erase(f);
    }
    auto same = folder_of_.find(id);
    if (same != folder_of_.end() && same->second != folder)
      watch_of_.erase(same->second.str());  // the folder renamed unseen
    watch_of_[folder.str()] = id;
    folder_of_[id] = folder;
    unwatched_.erase(folder.str());
    return;
  }
  if (error == platform::kErrorDiskFull) {
    // The timer starts with the first unwatched folder; later ones join the running interval
    // rather than push it back.
    if (unwatched_.empty())
      next_rescan_ms_ = clock_->now_ms() + opts_.rescan_ms;
    unwatched_.insert(folder.str());
    tell(kTroubleWatchLimit, folder);
  }
  // Anything else (gone meanwhile, not a folder, unreadable) has nothing to
  // watch: its parent tells when it comes back.
}

void folder_watcher::forget_watch(int32_t watch) {
  auto f = folder_of_.find(watch);
  if (f == folder_of_.end())
    return;
  auto w = watch_of_.find(f->second.str());
  if (w != watch_of_.end() && w->second == watch)
    watch_of_.erase(w);
  folder_of_.erase(f);
}

void folder_watcher::drop_watches(const server_path& folder) {
  std::vector<int32_t> ids;
  auto self = watch_of_.find(folder.str());
  if (self != watch_of_.end())
    ids.push_back(self->second);
  auto [from, to] = below(watch_of_, folder.str());
  for (auto it = from; it != to; ++it)
    ids.push_back(it->second);
  for (int32_t id : ids) {
    // Unlinked before removal, so that notices still queued for this id find no folder and are
    // passed over in handle. dropped_ marks the closing kWatchIgnored as expected.
    forget_watch(id);
    dropped_.insert(id);
    watch_->remove(id);
  }
  auto [u_from, u_to] = below(unwatched_, folder.str());
  unwatched_.erase(u_from, u_to);
  unwatched_.erase(folder.str());
}

// inotify watches follow the folder through a rename, so the ids stay valid and only the paths
// change. Moving "/a" to "/b" turns "/a/x" into "/b" plus "/x".
void folder_watcher::rename_watches(const server_path& from,
                                    const server_path& to) {
  std::vector<std::pair<std::u16string, int32_t>> moved;
  auto self = watch_of_.find(from.str());
  if (self != watch_of_.end()) {
    moved.emplace_back(to.str(), self->second);
    watch_of_.erase(self);
  }
  auto [first, last] = below(watch_of_, from.str());
  for (auto it = first; it != last; ++it)
    moved.emplace_back(to.str() + it->first.substr(from.str().size()),
                       it->second);
  watch_of_.erase(first, last);
  // Filled in after the old range is erased: the new paths may sort into that range, and inserting
  // while walking it would mix old and new.
  for (auto& [path, id] : moved) {
    watch_of_[path] = id;
    folder_of_[id] = server_path(path);
  }
}

// --- Notices ---

void folder_watcher::handle(const platform::watch_notice& n) {
  if (n.watch == -1) {
    if (n.what & platform::kWatchOverflow) {
      // Nothing says which notices were lost, so the whole tree is compared again.
      tell(kTroubleOverflow, server_path(kRoot));
      touch(server_path(kRoot), true, true);
    }
    return;
  }
  auto f = folder_of_.find(n.watch);
  if (f == folder_of_.end()) {
    dropped_.erase(n.watch);
    return;  // a watch dropped or renamed away: nothing of ours
  }
  const server_path folder = f->second;
  if (n.what & platform::kWatchIgnored) {
    // After kWatchDeleteSelf the id is in dropped_ and the removal is left to the parent's notice;
    // only an id that ends unannounced counts as lost.
    forget_watch(n.watch);
    if (dropped_.erase(n.watch))
      return;
    // Lost without a removal seen (an unmount): compared again.
    tell(kTroubleWatchLost, folder);
    touch(folder, true, true);
    return;
  }
  if (n.what & platform::kWatchDeleteSelf) {
    dropped_.insert(n.watch);  // its parent tells the removal
    return;
  }
  if (n.name.empty())
    return;  // the folder's own move or unmount: its parent tells
  const std::u16string name = platform::utf8_to_utf16(n.name);
  // The name must survive the trip to UTF-16 and back byte for byte; otherwise the path built from
  // it would name something else on disk.
  if (platform::utf16_to_utf8(name) != n.name) {
    // Not UTF-8: no wide form names it; said as the scan says it.
    comparison_->report_name_not_utf8(root_, folder, n.name);
    return;
  }
  const bool dir = (n.what & platform::kWatchIsDir) != 0;
  if (dir ? is_ignored_folder_name(name) : is_ignored_or_marker_name(name))
    return;
  const server_path path = join(folder, name);
  if (!is_valid_server_path(path.str()))
    return;
  if (n.what & platform::kWatchMovedFrom) {
    // The old path is touched at once and the half kept by cookie. A matching kWatchMovedTo
    // carries the watches over; resolve_moves drops them if none comes.
    moves_[n.cookie] = {path, dir};
    touch(path, dir, dir);
    return;
  }
  if (n.what & platform::kWatchMovedTo) {
    auto m = moves_.find(n.cookie);
    if (m != moves_.end()) {
      if (m->second.is_dir && dir)
        rename_watches(m->second.path, path);
      moves_.erase(m);
    } else if (dir) {
      watch_one(path);  // moved in: watched now, walked once it settles
    }
    touch(path, dir, dir);
    return;
  }
  if (dir) {
    if (n.what & platform::kWatchCreate) {
      // Watched at once so that what is created inside from now on is noticed; the walk finds what
      // was put there before the watch took hold.
      watch_one(path);
      touch(path, true, true);
    } else if (n.what & platform::kWatchDelete) {
      touch(path, true, true);
    } else if ((n.what & platform::kWatchAttrib) &&
               (!watch_of_.count(path.str()) || is_unreadable(path))) {
      // Perhaps readable now: a folder without a watch, or one whose walk
      // could not list it (a folder watched while it could be read keeps
      // its watch when its mode takes that away).
      touch(path, true, true);
    }
    return;
  }
  // The kind of file notice does not matter: hand_over looks at what is on disk once the path has
  // settled, so create, write and delete all end in the same entry.
  touch(path, false, false);
}

void folder_watcher::resolve_moves() {
  for (auto& [cookie, half] : moves_) {
    if (half.is_dir)
      drop_watches(half.path);  // moved out: nothing of it to watch
  }
  moves_.clear();
}

// Notes a change and sets its time. Three things must stay in step: due_ holds exactly one pair
// per entry of unsettled_, walks_ counts the entries with walk set, and no entry lies below one
// that waits for a walk.
void folder_watcher::touch(const server_path& path,
                           bool is_dir,
                           bool walk,
                           bool due_now) {
  const uint64_t now = clock_->now_ms();
  std::lock_guard<std::mutex> hold(lock_);
  auto schedule = [&](std::map<std::u16string, pending>::iterator it) {
    // The time is part of the key in due_, so the old pair must go before due_ms changes.
    due_.erase({it->second.due_ms, it->first});
    // Every new touch postpones the path, but not beyond max_wait_ms after the first. With
    // settle_ms 500, max_wait_ms 3000 and a first touch at 1000, a touch at 3800 gives min(4300,
    // 4000) = 4000.
    it->second.due_ms =
        due_now ? now
                : std::min(now + opts_.settle_ms,
                           it->second.first_ms + opts_.max_wait_ms);
    due_.insert({it->second.due_ms, it->first});
  };
  // Below a folder that waits to be walked: the walk covers it.
  if (walks_ > 0 && path.str() != kRoot) {
    for (server_path p = parent_server_path(path); !p.empty();
         p = parent_server_path(p)) {
      auto a = unsettled_.find(p.str());
      if (a != unsettled_.end() && a->second.walk) {
        schedule(a);
        return;
      }
      if (p.str() == kRoot)
        break;
    }
  }
  auto [it, fresh] = unsettled_.try_emplace(path.str());
  if (fresh)
    it->second.first_ms = now;
  it->second.is_dir = is_dir;
  // Once set, walk stays until hand-over, even if a later touch does not ask for it. Entries below
  // are absorbed, and their due_ pairs go with them, or hand_over would look up a path that is
  // gone.
  if (walk && !it->second.walk) {
    it->second.walk = true;
    ++walks_;
    auto [from, to] = below(unsettled_, path.str());
    for (auto d = from; d != to; ++d) {
      due_.erase({d->second.due_ms, d->first});
      if (d->second.walk)
        --walks_;
    }
    unsettled_.erase(from, to);
  }
  schedule(it);
  unsettled_count_.store(unsettled_.size());
}

void folder_watcher::rescan_unwatched(uint64_t now) {
  if (unwatched_.empty() || now < next_rescan_ms_)
    return;
  next_rescan_ms_ = now + opts_.rescan_ms;
  const std::vector<std::u16string> folders(unwatched_.begin(),
                                            unwatched_.end());
  std::u16string last;
  for (const std::u16string& folder : folders) {
    // In sorted order "/a-b" comes between "/a" and "/a/b", so `last` may no longer be "/a" when
    // "/a/b" is reached. touch then folds it into the walk already waiting at "/a".
    if (!last.empty() && inside(folder, last))
      continue;  // its walk is its upper folder's
    last = folder;
    touch(server_path(folder), true, true, true);
  }
}

// --- Hand-over ---

void folder_watcher::hand_over(uint64_t now) {
  if (due_.empty() || due_.begin()->first > now)
    return;
  // Raised before entries leave unsettled_ and lowered only after post has counted the batch, so
  // busy sees no gap.
  handing_.store(true);
  // A sync folder gone (removed or moved away) removes nothing in the cloud
  // from here: the next start finds it or not.
  platform::file_stat st;
  const bool root_there = platform::current_file_system().stat(
                              local(server_path(kRoot)), &st) ==
                              platform::kErrorSuccess &&
                          st.is_dir;
  std::vector<file_request> batch;
  comparison_->forget_listings();
  while (!due_.empty() && due_.begin()->first <= now && going()) {
    const std::u16string key = due_.begin()->second;
    due_.erase(due_.begin());
    pending entry;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = unsettled_.find(key);
      // The lookup needs no check for a miss, because touch gives due_ and unsettled_ the same
      // keys.
      entry = it->second;
      unsettled_.erase(it);
    }
    if (entry.walk)
      --walks_;
    // The entry is still taken out, so due_ and walks_ stay in step, but with the root gone its
    // path is not examined and not reported as removed.
    if (!root_there)
      continue;
    const server_path path(key);
    if (key == kRoot) {
      walk(path, &batch);
      continue;
    }
    const tree_comparison::seen seen =
        comparison_->examine_path(root_, path, entry.is_dir, &batch);
    // A folder without a watch is walked even if no walk was asked for, since changes inside it
    // went unnoticed.
    if (seen == tree_comparison::seen::folder &&
        (entry.walk || !watch_of_.count(key)))
      walk(path, &batch);
    else if (seen == tree_comparison::seen::removed && entry.is_dir)
      drop_watches(path);
    if (seen == tree_comparison::seen::unreadable)
      unreadable_found({parent_server_path(path)});
    else if (seen != tree_comparison::seen::folder && entry.is_dir)
      forget_unreadable(path);
  }
  if (!root_there && !root_gone_told_) {
    root_gone_told_ = true;
    ZLOG_WARNING("folder watch: the sync folder " + local(server_path(kRoot)) +
                 " is gone; nothing is taken from it until the next start");
  }
  publish_count();
  if (!batch.empty() && going())
    post(std::move(batch), run_.load());
  handing_.store(false);
}

void folder_watcher::walk(const server_path& folder,
                          std::vector<file_request>* batch) {
  // Cleared first because the walk tries to watch each folder it visits; watch_one enters those
  // again that the limit still refuses.
  auto [from, to] = below(unwatched_, folder.str());
  unwatched_.erase(from, to);
  unwatched_.erase(folder.str());
  comparison_->compare_subtree(
      root_, folder, [this](const server_path& f) { watch_one(f); }, batch);
  walked(folder, comparison_->unlisted_folders());
}

void folder_watcher::post(std::vector<file_request> batch, uint64_t run) {
  if (batch.empty() || run == 0)
    return;
  // Counted before posting: the task may run, and lower the count, before post_to_sync_thread
  // returns.
  in_flight_.fetch_add(1);
  file_change_transaction* intake =
      intake_ ? intake_ : file_change_transaction::GetInstance();
  // Held by a shared_ptr so the lambda stays copyable; capturing a unique_ptr would make it
  // move-only.
  auto shared = std::make_shared<std::vector<file_request>>(std::move(batch));
  const bool posted = links().post_to_sync_thread(
      FROM_HERE, [this, intake, run, shared] {
        if (run_.load() != run)
          return;  // stopped since: its count went with the run
        intake->add_watched_changes(
            std::make_unique<std::vector<file_request>>(std::move(*shared)));
        // Lowered only after the intake has the batch, so busy stays true until then.
        in_flight_.fetch_sub(1);
      });
  if (!posted)
    in_flight_.fetch_sub(1);
}

}  // namespace engine
