/*
 * Walks a folder tree on a worker thread, matches entry names against a wildcard pattern and
 * passes the hits to the UI thread in batches. The handle owns at most one worker; the worker
 * calls back into the handle, which turns each report into a UI task carrying copies of its data.
 * Such a task can run long after it was posted, so it looks up the window and the handle again and
 * tests the search identifier before acting on a batch or a completion. A new search needs
 * StopSearch first, which joins the old worker.
 */
#include "client/finder/file_search.h"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "client/finder/data/file_name_rules.h"
#include "client/finder/finder.h"
#include "client/finder/finder_window.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kProgressMs = 200;
constexpr uint64_t kBatchMs = 300;
constexpr size_t kMaxBatch = 30;

std::mutex g_handle_lock;
FileSearchHandle* g_handle = nullptr;  // guarded by g_handle_lock

std::mutex g_random_lock;
std::function<int()> g_random;  // guarded by g_random_lock

// Folds only A to Z; every other character keeps its case. Run applies it to both the pattern and
// each name, so the two sides compare alike.
std::u16string AsciiLower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Cuts at the last slash: "/home/u/a" gives "/home/u", "/a" gives "/", and a path without a slash
// gives an empty string. Run looks the result up in its set of skipped folders, so it must be
// spelled as the walk spells the folder itself.
std::u16string SearchParentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  return slash == 0 ? u"/" : path.substr(0, slash);
}

FinderWindow* OpenWindow() {
  std::shared_ptr<Finder> finder = FinderList::GetFirst().lock();
  return finder ? finder->window() : nullptr;
}

}  // namespace

bool MatchWildcard(std::u16string_view name, std::u16string_view pattern) {
  // Greedy with one back-track point: the last "*" seen.
  size_t n = 0, p = 0;
  size_t star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last star takes in one more character and the rest of the pattern is
      // tried again. With "abcabd" and "*abd", the match fails at "c", restarts from positions 1,
      // 2 and 3 in turn, and succeeds from 3.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // The name is used up, so what remains of the pattern may only be stars, which match an empty
  // run.
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

// ---- The worker ----

// Wakes a waiting worker when a test moves its clock.
class FileSearchThread::ClockWaker : public platform::clock_observer {
 public:
  explicit ClockWaker(FileSearchThread* owner) : owner_(owner) {
    platform::current_clock().add_observer(this);
  }
  ~ClockWaker() { platform::current_clock().remove_observer(this); }
  void on_clock_changed() override {
    // Taking the worker's wait lock means the notification cannot fall between its reading of the
    // clock and its going to sleep.
    std::lock_guard<std::mutex> hold(owner_->wait_lock_);
    owner_->wake_.notify_all();
  }

 private:
  FileSearchThread* owner_;
};

FileSearchThread::FileSearchThread(const std::u16string& path,
                                   const std::u16string& pattern,
                                   uint64_t search_id,
                                   FileSearchDelegate* delegate)
    : path_(path),
      search_pattern_(pattern),
      search_id_(search_id),
      delegate_(delegate) {}

// Joining here matters because destroying a std::thread that is still joinable ends the process.
FileSearchThread::~FileSearchThread() {
  Stop();
}

bool FileSearchThread::Start() {
  // A thread whose walk has ended stays joinable until it is joined, so a second Start is refused
  // until Stop has run.
  if (thread_.joinable())
    return false;
  stop_ = false;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "FileSearchThrea");
    Run();
  });
  started_ = true;
  return true;
}

void FileSearchThread::Stop() {
  {
    // The flag is set under the lock WaitUntil holds while testing it; otherwise the wake-up could
    // be lost and the join would last until the wait timed out.
    std::lock_guard<std::mutex> hold(wait_lock_);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable())
    thread_.join();
}

void FileSearchThread::WaitForEndForTesting() {
  if (thread_.joinable())
    thread_.join();
}

bool FileSearchThread::IsSkipped(const std::u16string& path, bool hidden) {
  const std::u16string_view name = LastComponent(path);
  return hidden || IsIgnoredFileName(name) || IsCacheFolderName(name) ||
         HasTempExtension(name) || IsMarkerFileName(name) ||
         IsInvalidFileName(name);
}

void FileSearchThread::WaitUntil(uint64_t due_ms) {
  platform::clock& clock = platform::current_clock();
  std::unique_lock<std::mutex> hold(wait_lock_);
  // The loop reads the clock again after every wake-up, since a timeout measures real time while a
  // test's clock may have stood still. The subtraction below cannot wrap because now is less than
  // due_ms there.
  while (!stop_) {
    const uint64_t now = clock.now_ms();
    if (now >= due_ms)
      return;
    wake_.wait_for(hold, std::chrono::milliseconds(due_ms - now));
  }
}

void FileSearchThread::Run() {
  if (!ZDCHECK(!search_pattern_.empty()) || !ZDCHECK(delegate_) ||
      !ZDCHECK(!path_.empty()))
    return;
  ClockWaker waker(this);
  platform::clock& clock = platform::current_clock();
  const std::u16string pattern = AsciiLower(search_pattern_);
  std::set<std::u16string> skipped;  // folders whose subtree yields nothing
  uint64_t examined = 0;
  uint64_t progress_ms = 0;
  uint64_t batch_ms = 0;
  uint64_t last = clock.now_ms();
  std::error_code error;
  // The walk starts with the folder's children, so the skip rule is not applied to the root
  // itself. If the folder cannot be opened, the loop does not run and a completion with a total of
  // 0 is still reported.
  fs::recursive_directory_iterator it(
      fs::path(platform::utf16_to_utf8(path_)),
      fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator() && !stop_;
       it.increment(error)) {
    const std::u16string path = platform::utf8_to_utf16(it->path().string());
    // The entry's type as the walk read it (no further look at the disk):
    // a link is never a folder here.
    std::error_code status_error;
    const bool folder = !it->is_symlink(status_error) &&
                        it->is_directory(status_error);
    const std::u16string parent = SearchParentOf(path);
    const std::u16string_view name = LastComponent(path);
    const bool hidden = !name.empty() && name[0] == u'.';
    if (IsSkipped(path, hidden)) {
      if (folder)
        skipped.insert(path);
      continue;
    }
    // The iterator still descends into skipped folders. As a folder is visited before its
    // contents, adding each sub-folder here carries the exclusion down level by level, and testing
    // the direct parent is enough.
    if (skipped.count(parent)) {
      if (folder)
        skipped.insert(path);
      continue;
    }
    if (examined == 0)
      delegate_->Searching(parent, 1);
    // Skipped entries never get here, so the time spent on them is added at the next examined
    // entry.
    const uint64_t now = clock.now_ms();
    progress_ms += now - last;
    batch_ms += now - last;
    last = now;
    if (MatchWildcard(AsciiLower(std::u16string(name)), pattern))
      pending_.push_back(path);
    if (progress_ms >= kProgressMs) {
      delegate_->Searching(parent, static_cast<int>(examined));
      progress_ms = 0;
    }
    if (batch_ms >= kBatchMs) {
      SendResults();
      batch_ms = 0;
    }
    ++examined;
  }
  // What is left, one batch every 300 ms, counted from each batch's
  // sending: the time is read before the batch goes out, so that a clock
  // moved on once the batch is seen is never counted as the wait's start.
  while (!stop_ && !pending_.empty()) {
    const uint64_t sent_ms = clock.now_ms();
    SendResults();
    if (!pending_.empty())
      WaitUntil(sent_ms + kBatchMs);
  }
  delegate_->SearchComplete(total_sent_, stop_, search_id_);
}

void FileSearchThread::SendResults() {
  if (pending_.empty())
    return;
  std::vector<std::u16string> batch;
  if (pending_.size() <= kMaxBatch) {
    batch.swap(pending_);
  } else {
    // The draw lies in 0 to 10, so the batch has 20 to 30 paths, always fewer than are waiting.
    // With 50 waiting and a draw of 4, the last 26 go out and 24 stay.
    const size_t take = kMaxBatch - static_cast<size_t>(
                                        FileSearchHandle::DrawRandom());
    batch.assign(pending_.end() - static_cast<ptrdiff_t>(take), pending_.end());
    pending_.resize(pending_.size() - take);
  }
  total_sent_ += static_cast<int>(batch.size());
  delegate_->SearchResult(batch, search_id_);
}

// ---- The handle ----

FileSearchHandle* FileSearchHandle::GetInstance() {
  std::lock_guard<std::mutex> hold(g_handle_lock);
  if (!g_handle)
    g_handle = new FileSearchHandle();
  return g_handle;
}

void FileSearchHandle::DestroyInstance() {
  FileSearchHandle* handle;
  {
    std::lock_guard<std::mutex> hold(g_handle_lock);
    handle = g_handle;
    g_handle = nullptr;
  }
  // Deleted after the lock is released, because the destructor joins the worker and that wait
  // should not block other users of the lock.
  delete handle;
}

// The worker holds a plain pointer to this handle, so it must have ended before the members go.
FileSearchHandle::~FileSearchHandle() {
  StopSearch();
}

void FileSearchHandle::StartSearch(const std::u16string& folder,
                                   const std::u16string& text) {
  if (!ZDCHECK(!file_search_thread_))
    return;
  // "abc" becomes "*abc*" and matches anywhere in a name, while "a*" stays as it is and matches
  // only names beginning with "a". An empty text becomes "**".
  pattern_ = text.find(u'*') == std::u16string::npos ? u"*" + text + u"*"
                                                      : text;
  file_search_thread_ =
      std::make_unique<FileSearchThread>(folder, pattern_, search_id_, this);
  file_search_thread_->Start();
}

void FileSearchHandle::StopSearch() {
  if (!file_search_thread_)
    return;
  // Batches already waiting in the UI queue carry the old number, so they no longer match once
  // this has changed.
  ++search_id_;
  file_search_thread_->Stop();
  file_search_thread_.reset();
  pattern_.clear();
}

bool FileSearchHandle::IsSearching() const {
  // Stays true after the walk has ended, until StopSearch releases the worker; the last batches
  // are therefore still accepted.
  return file_search_thread_ && file_search_thread_->started();
}

bool FileSearchHandle::IsCurrentSearch(uint64_t search_id) const {
  return search_id == search_id_;
}

void FileSearchHandle::Searching(const std::u16string& folder, int examined) {
  (void)examined;  // the window shows the folder only
  ZembraThread::PostTask(ZembraThread::UI,
                         FROM_HERE_NAMED("FileSearchHandle::Searching"),
                         [folder] {
                           // Not after the search was stopped: the window
                           // would show a search running again.
                           FinderWindow* window = OpenWindow();
                           if (window && GetInstance()->IsSearching())
                             window->ShowSearchLocation(folder);
                         });
}

void FileSearchHandle::SearchResult(const std::vector<std::u16string>& paths,
                                    uint64_t search_id) {
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED("FileSearchHandle::SearchResult"),
      [paths, search_id] {
        FinderWindow* window = OpenWindow();
        FileSearchHandle* handle = GetInstance();
        // Only the running search's batches.
        if (!window || !handle->IsSearching() ||
            !handle->IsCurrentSearch(search_id))
          return;
        handle->found_count_ += static_cast<int>(paths.size());
        window->AddSearchResults(paths);
      });
}

void FileSearchHandle::SearchComplete(int total,
                                      bool stopped,
                                      uint64_t search_id) {
  (void)total;  // the window shows the count it accepted
  ZembraThread::PostTask(
      ZembraThread::UI, FROM_HERE_NAMED("FileSearchHandle::SearchComplete"),
      [stopped, search_id] {
        FinderWindow* window = OpenWindow();
        FileSearchHandle* handle = GetInstance();
        if (!window || stopped || !handle->IsCurrentSearch(search_id))
          return;
        window->ShowSearchFinished(handle->found_count_, false);
        // The worker posts its completion as its last act, so this join is short. The count is
        // cleared only after the window has been given it.
        handle->StopSearch();
        handle->found_count_ = 0;
      });
}

void FileSearchHandle::SetRandomSourceForTesting(std::function<int()> source) {
  std::lock_guard<std::mutex> hold(g_random_lock);
  g_random = std::move(source);
}

int FileSearchHandle::DrawRandom() {
  std::lock_guard<std::mutex> hold(g_random_lock);
  // The clamp keeps a test's source within the range SendResults relies on. The source runs with
  // the lock held, so it must not call DrawRandom or SetRandomSourceForTesting itself.
  if (g_random)
    return std::clamp(g_random(), 0, 10);
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 10)(engine);
}
