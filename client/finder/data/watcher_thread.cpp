/*
 * Follows the folder the browser shows with inotify and turns its changes into item updates for
 * the data provider. SetWatchPath leaves the folder under folder_lock_ and wakes the thread, which
 * moves the watches and then reads events in batches. A batch passes through HandleChange and
 * AddAction, which merge entries into queue_ under queue_lock_; a delayed provider task then runs
 * PostActions to hand them on. Losing the folder, or one above it, makes the UI thread recheck the
 * location. The watches and old_name_ belong to the watcher thread, so the destructor joins it
 * before clearing them.
 */
#include "client/finder/data/watcher_thread.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "client/common/zembra_thread.h"
#include "client/coresync/finder_link.h"
#include "client/finder/data/folder_data_provider.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// The change buffer: 2 MiB, as many records as one read may bring.
constexpr size_t kBufferSize = 2 * 1024 * 1024;
// Waits end at least this often to look at the stop flag.
constexpr int kWaitStepMs = 3000;
// A batch is delivered this long after the read that completed it.
constexpr uint64_t kDeliveryDelayMs = 300;

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW;
// Entries of the folders above do not matter, only whether such a folder itself goes away; moving
// one raises no event on the shown folder below it.
constexpr uint32_t kAncestorMask =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::u16string WithoutSlash(std::u16string path) {
  while (path.size() > 1 && path.back() == u'/')
    path.pop_back();
  return path;
}

std::u16string ParentWithSlash(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string()
                                       : path.substr(0, slash + 1);
}

// `path` (no trailing "/") lies above `folder` (with its "/").
bool IsAncestorOf(const std::u16string& path, const std::u16string& folder) {
  if (path.empty())
    return false;
  // The added "/" keeps "/a/b" from counting as above "/a/bc/". A folder is not above itself:
  // "/a/b" against "/a/b/" compares equal lengths and gives false.
  const std::u16string prefix = path == u"/" ? path : path + u"/";
  return folder.size() > prefix.size() && folder.rfind(prefix, 0) == 0;
}

}  // namespace

watcher_thread::watcher_thread(FolderDataProvider* owner) : owner_(owner) {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_fd_ < 0 || wake_fd_ < 0)
    ZLOG_WARNING("the browser's folder watcher cannot start: " +
                 std::string(std::strerror(errno)));
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tavsync_watcher");
    Run();
  });
}

watcher_thread::~watcher_thread() {
  Stop();
  CloseWatches();
  if (inotify_fd_ >= 0)
    ::close(inotify_fd_);
  if (wake_fd_ >= 0)
    ::close(wake_fd_);
}

// May be called again, since a joined thread is skipped, but not from the watcher thread, which
// cannot join itself. The flag is set before the wake-up so that the woken thread finds it.
void watcher_thread::Stop() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable())
    thread_.join();
}

// `folder` must end in "/", as AddAction and HandleChange compare it with paths in that form.
// current_folder_ changes at once, while watched_folder_ follows when the thread has moved the
// watches; entries of the old folder read in between are dropped by AddAction. Of several quick
// calls only the last folder stays pending.
void watcher_thread::SetWatchPath(const std::u16string& folder) {
  {
    std::lock_guard<std::mutex> hold(folder_lock_);
    current_folder_ = folder;
    pending_folder_ = folder;
    has_pending_ = true;
  }
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
}

std::u16string watcher_thread::current_folder() const {
  std::lock_guard<std::mutex> hold(folder_lock_);
  return current_folder_;
}

std::u16string watcher_thread::watched_folder() const {
  std::lock_guard<std::mutex> hold(folder_lock_);
  return watched_folder_;
}

std::vector<WatcherAction> watcher_thread::queued_actions() const {
  std::lock_guard<std::mutex> hold(queue_lock_);
  return std::vector<WatcherAction>(queue_.begin(), queue_.end());
}

// ---- The thread ----

void watcher_thread::Run() {
  if (inotify_fd_ < 0 || wake_fd_ < 0)
    return;
  buffer_.assign(kBufferSize, 0);
  while (!stop_) {
    std::u16string pending;
    bool has_pending;
    {
      // Taken out under the lock but opened outside it, since OpenPending locks folder_lock_ again
      // and the mutex is not recursive.
      std::lock_guard<std::mutex> hold(folder_lock_);
      has_pending = has_pending_;
      pending = pending_folder_;
      has_pending_ = false;
    }
    if (has_pending)
      OpenPending(pending);
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    // A folder set after the check above is not missed: its write leaves the eventfd readable, so
    // poll returns at once.
    const int ready = ::poll(fds, 2, kWaitStepMs);
    if (stop_)
      return;
    if (ready < 0) {
      if (errno != EINTR)
        ::poll(nullptr, 0, 200);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      // Reading sets the counter back to 0, however many wake-ups were added; left unread, it
      // would end later polls at once.
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    if (fds[1].revents & POLLIN) {
      if (!ReadBatch())
        return;
      batches_read_.fetch_add(1);
    }
  }
}

void watcher_thread::CloseWatches() {
  if (inotify_fd_ < 0)
    return;
  if (folder_watch_ >= 0)
    ::inotify_rm_watch(inotify_fd_, folder_watch_);
  folder_watch_ = -1;
  for (const auto& [wd, path] : ancestor_watches_)
    ::inotify_rm_watch(inotify_fd_, wd);
  ancestor_watches_.clear();
}

void watcher_thread::OpenPending(const std::u16string& folder) {
  CloseWatches();
  old_name_.clear();
  // The folder is named watched only once its watches are in place (or
  // could not be): a change made after watched_folder() names it is seen.
  auto name_watched = [this, &folder] {
    std::lock_guard<std::mutex> hold(folder_lock_);
    watched_folder_ = WithoutSlash(folder);
  };
  // Records of the former folder still in the kernel's queue are dropped:
  // their descriptors no longer name a watch.
  const std::string path = platform::utf16_to_utf8(WithoutSlash(folder));
  folder_watch_ = ::inotify_add_watch(inotify_fd_, path.c_str(), kFolderMask);
  if (folder_watch_ < 0) {
    // The browser shows no live changes of this folder; a later folder is
    // watched again.
    ZLOG_INFO("the browser's shown folder cannot be watched: " +
              std::string(std::strerror(errno)));
    name_watched();
    return;
  }
  std::u16string above = WithoutSlash(folder);
  // From "/a/b/c" this watches "/a/b", "/a" and "/". One that cannot be watched is passed over and
  // the climb goes on.
  for (;;) {
    const size_t slash = above.rfind(u'/');
    if (slash == std::u16string::npos || above == u"/")
      break;
    above = slash == 0 ? u"/" : above.substr(0, slash);
    const int wd = ::inotify_add_watch(
        inotify_fd_, platform::utf16_to_utf8(above).c_str(), kAncestorMask);
    if (wd >= 0)
      ancestor_watches_[wd] = above;
  }
  name_watched();
}

bool watcher_thread::ReadBatch() {
  struct Record {
    int wd;
    uint32_t mask;
    uint32_t cookie;
    std::u16string name;
  };
  std::vector<Record> records;
  bool overflow = false;
  // Everything the kernel holds now: a move's two halves are queued
  // together, so both are in hand before they are paired.
  for (;;) {
    const ssize_t n = ::read(inotify_fd_, buffer_.data(), buffer_.size());
    if (n < 0) {
      // EAGAIN is the normal end: the descriptor does not block and its queue is empty. After
      // EINTR, events left over make the next poll ready.
      if (errno == EAGAIN || errno == EINTR)
        break;
      ZLOG_WARNING("the browser's folder watcher stops: " +
                   std::string(std::strerror(errno)));
      return false;
    }
    if (n == 0)
      break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer_.data() + at, sizeof event);
      const char* name = buffer_.data() + at + sizeof(inotify_event);
      const size_t size = sizeof(inotify_event) + event.len;
      if (at + static_cast<ssize_t>(size) > n)
        break;
      if (event.mask & IN_Q_OVERFLOW)
        overflow = true;
      // The kernel pads names with zero bytes, so event.len is the size of the field and strnlen
      // finds the name's own length. An event on the watched folder itself has an empty name.
      records.push_back({event.wd, event.mask, event.cookie,
                         platform::utf8_to_utf16(
                             std::string(name, ::strnlen(name, event.len)))});
      at += static_cast<ssize_t>(size);
    }
    std::memset(buffer_.data(), 0, static_cast<size_t>(n));
  }
  // Tested after the read, because unread events would keep the descriptor ready and poll would
  // return over and over.
  if (owner_->IsSearchMode() || owner_->IsCloudOnlyFolder())
    return true;  // dropped unread
  if (overflow) {
    HandleOverflow();
    return true;
  }
  for (size_t i = 0; i < records.size() && !stop_; ++i) {
    const Record& r = records[i];
    if (r.wd != folder_watch_) {
      auto it = ancestor_watches_.find(r.wd);
      if (it != ancestor_watches_.end() &&
          (r.mask & (IN_DELETE_SELF | IN_MOVE_SELF)))
        HandleChange(Change::kRemoved, it->second);
      continue;
    }
    if (r.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // watched_folder_ is read without folder_lock_ here and below, as this thread is the one
      // that writes it.
      HandleChange(Change::kRemoved, watched_folder_);
      continue;
    }
    if (r.name.empty())
      continue;
    const std::u16string path =
        (watched_folder_ == u"/" ? watched_folder_ : watched_folder_ + u"/") +
        r.name;
    if (r.mask & (IN_CREATE)) {
      HandleChange(Change::kAdded, path);
    } else if (r.mask & IN_DELETE) {
      HandleChange(Change::kRemoved, path);
    } else if (r.mask & IN_MOVED_FROM) {
      // Paired with the next record of the same cookie: a rename.
      const bool paired = i + 1 < records.size() &&
                          records[i + 1].wd == folder_watch_ &&
                          (records[i + 1].mask & IN_MOVED_TO) &&
                          records[i + 1].cookie == r.cookie;
      // A rename uses up both records, hence the extra step of `i`. A first half not followed by
      // its partner, as when a file moves to another folder, is a plain removal; a lone
      // IN_MOVED_TO is an addition.
      if (paired) {
        HandleChange(Change::kRenamedOld, path);
        const std::u16string to = (watched_folder_ == u"/"
                                       ? watched_folder_
                                       : watched_folder_ + u"/") +
                                  records[i + 1].name;
        HandleChange(Change::kRenamedNew, to);
        ++i;
      } else {
        HandleChange(Change::kRemoved, path);
      }
    } else if (r.mask & IN_MOVED_TO) {
      HandleChange(Change::kAdded, path);
    } else {
      HandleChange(Change::kModified, path);
    }
  }
  ScheduleDelivery();
  return true;
}

// Events were lost, so the queued actions no longer describe the folder; they are dropped and the
// view is refreshed as a whole.
void watcher_thread::HandleOverflow() {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.clear();
  }
  rereads_.fetch_add(1);
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("watcher_thread::Run"),
                         [] { GetFinderLink()->RefreshActiveView(); });
}

// Posts one task per batch that leaves entries queued. The delay lets following batches merge with
// them; the first task takes what is queued by then, and a later one may find nothing. PostActions
// locks queue_lock_ itself, so it must not run inside PostProviderTask.
void watcher_thread::ScheduleDelivery() {
  std::lock_guard<std::mutex> hold(queue_lock_);
  if (queue_.empty())
    return;
  owner_->PostProviderTask(FROM_HERE_NAMED("watcher_thread::Run"),
                           [this] { PostActions(); }, kDeliveryDelayMs);
  scheduled_.fetch_add(1);
}

// ---- The records ----

void watcher_thread::HandleChange(Change change, const std::u16string& path) {
  const std::u16string shown = current_folder();
  const std::u16string bare = WithoutSlash(path);
  switch (change) {
    case Change::kAdded: {
      std::lock_guard<std::mutex> hold(queue_lock_);
      AddAction({WatcherAction::kAdded, path, {}});
      break;
    }
    case Change::kRemoved:
      if (IsAncestorOf(bare, shown)) {
        PostLocationCheck();
        std::lock_guard<std::mutex> hold(queue_lock_);
        queue_.clear();
        break;
      }
      // The shown folder itself is gone. The action added next is then filtered out: the parent of
      // "/a/b" is "/a/", not the shown "/a/b/".
      if (bare + u"/" == shown)
        PostLocationCheck();
      {
        std::lock_guard<std::mutex> hold(queue_lock_);
        AddAction({WatcherAction::kRemoved, path, {}});
      }
      break;
    case Change::kRenamedOld:
      old_name_ = path;
      if (IsAncestorOf(bare, shown)) {
        PostLocationCheck();
        std::lock_guard<std::mutex> hold(queue_lock_);
        queue_.clear();
      } else if (bare + u"/" == shown) {
        PostLocationCheck();
      }
      break;
    case Change::kRenamedNew: {
      std::lock_guard<std::mutex> hold(queue_lock_);
      AddAction({WatcherAction::kRename, path, old_name_});
      old_name_.clear();
      break;
    }
    case Change::kModified:
      break;
  }
}

// Call with queue_lock_ held. current_folder() takes folder_lock_ inside it, so code holding
// folder_lock_ must not take queue_lock_, or two threads could block each other. Only the newest
// entry is merged with: adding x, adding y, then removing x keeps all three.
void watcher_thread::AddAction(WatcherAction action) {
  // Only entries directly inside the shown folder.
  if (ParentWithSlash(action.path) != current_folder())
    return;
  if (queue_.empty() || (action.action != WatcherAction::kAdded &&
                         action.action != WatcherAction::kRemoved &&
                         action.action != WatcherAction::kRename)) {
    queue_.push_back(std::move(action));
    return;
  }
  WatcherAction& last = queue_.back();
  const bool opposite =
      (last.action == WatcherAction::kAdded &&
       action.action == WatcherAction::kRemoved) ||
      (last.action == WatcherAction::kRemoved &&
       action.action == WatcherAction::kAdded);
  // A file that came and went between deliveries leaves nothing to report; a removal followed by
  // an addition of the same path cancels out likewise.
  if (opposite && last.path == action.path) {
    queue_.pop_back();
    return;
  }
  // Renames in a chain become one: a to b, then b to c, is kept as a to c, while a to b, then b to
  // a, leaves no action.
  if (last.action == WatcherAction::kRename &&
      action.action == WatcherAction::kRename &&
      action.old_path == last.path) {
    if (action.path == last.old_path)
      queue_.pop_back();  // renamed back
    else
      last.path = action.path;
    return;
  }
  queue_.push_back(std::move(action));
}

void watcher_thread::PostLocationCheck() {
  location_checks_.fetch_add(1);
  // The UI task finds the open browser itself; none open, nothing happens.
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("watcher_thread::handle_monitor_action"),
                         [] { GetFinderLink()->RecheckActiveFolder(); });
}

// Runs as a provider task and posts a further task for an action, in queue order. Those tasks
// carry their own copies of the paths, because queue_ is cleared before this returns.
void watcher_thread::PostActions() {
  FolderDataProvider* owner = owner_;
  std::lock_guard<std::mutex> hold(queue_lock_);
  delivered_.fetch_add(queue_.size());
  for (const WatcherAction& a : queue_) {
    switch (a.action) {
      case WatcherAction::kAdded:
        owner->PostProviderTask(
            FROM_HERE_NAMED("watcher_thread::PostActions"),
            [owner, path = a.path] {
              owner->QueueItem(path, true, u"", false, false);
            },
            0);
        break;
      case WatcherAction::kRename:
        owner->PostProviderTask(
            FROM_HERE_NAMED("watcher_thread::PostActions"),
            [owner, path = a.path, old = a.old_path] {
              owner->QueueItem(path, false, old, false, true);
            },
            0);
        break;
      case WatcherAction::kRemoved:
        // Without an observer no removal task is posted; additions and renames do not depend on
        // one.
        if (owner->GetObserver()) {
          owner->PostProviderTask(
              FROM_HERE_NAMED("watcher_thread::PostActions"),
              [owner, path = a.path] { owner->QueueRemovedItem(path); }, 0);
        }
        break;
      default:
        break;
    }
  }
  queue_.clear();
}
