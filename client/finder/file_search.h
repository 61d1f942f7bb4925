// The browser's file search: local files and folders found by name below
// the shown folder, on a worker thread, reported in batches to the open
// browser window.
//
//   FileSearchHandle* h = FileSearchHandle::GetInstance();   // UI thread
//   h->StopSearch();                        // before every new search
//   h->StartSearch(u"/home/u/Sync/docs", u"abc");   // pattern "*abc*"
//
// A text without "*" is searched as "*text*", a text with one as it is;
// "*" is any run of characters, "?" one character, letter case ignored.
// Hidden entries (a leading "."), names the skip rule holds for
// (file_name_rules.h) and everything below such a folder are never found;
// links are not followed.
//
// The worker ("FileSearchThread") reports progress at most every 200 ms
// (the folder being searched and the entries examined; the first examined
// entry's folder with 1), batches of at most 30 paths at most every 300 ms
// during the walk and then once every 300 ms until all are sent (above 30
// waiting, a batch takes the last 30 - r found, r uniform in 0-10), and its
// end. Times are the process clock's (platform/base/clock.h). Each report
// is posted to the UI thread and handed to the first open browser's window
// (FinderWindow); with none open it is dropped.
//
// Every search has an identifier, changed by each StopSearch: a batch or a
// completion of a search that has since been stopped is not taken (nor a
// progress report when no search runs any more); a
// completion of the running search shows the count found, releases the
// finished worker and resets the count.
//
// Thread-safety: FileSearchHandle on the UI thread, except the three
// reports its worker calls (Searching, SearchResult, SearchComplete).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileSearchHandle;

// "*" any run, "?" one unit; exact units (the caller folds the case).
bool MatchWildcard(std::u16string_view name, std::u16string_view pattern);

// What a worker reports, on its own thread: progress (the folder being
// searched and the entries examined before it), a batch of found paths,
// and the end of the walk (the paths sent, whether it was stopped).
class FileSearchDelegate {
 public:
  virtual void Searching(const std::u16string& folder, int examined) = 0;
  virtual void SearchResult(const std::vector<std::u16string>& paths,
                            uint64_t search_id) = 0;
  virtual void SearchComplete(int total, bool stopped, uint64_t search_id) = 0;

 protected:
  virtual ~FileSearchDelegate() = default;
};

class FileSearchThread {
 public:
  FileSearchThread(const std::u16string& path,
                   const std::u16string& pattern,
                   uint64_t search_id,
                   FileSearchDelegate* delegate);
  ~FileSearchThread();
  FileSearchThread(const FileSearchThread&) = delete;
  FileSearchThread& operator=(const FileSearchThread&) = delete;

  // Clears the stop flag and starts the walk; false when no thread could be
  // made.
  bool Start();
  // Sets the stop flag and waits for the thread.
  void Stop();
  bool started() const { return started_; }
  // Waits for the walk to end by itself (benchmarks).
  void WaitForEndForTesting();

  // Whether the walk skips an entry by its own name and attributes.
  static bool IsSkipped(const std::u16string& path, bool hidden);

 private:
  class ClockWaker;
  void Run();
  void SendResults();
  // Waits until the clock reads `due_ms` or the stop flag is set.
  void WaitUntil(uint64_t due_ms);

  const std::u16string path_;
  const std::u16string search_pattern_;
  const uint64_t search_id_;
  FileSearchDelegate* const delegate_;
  std::atomic<bool> stop_{false};
  bool started_ = false;
  std::thread thread_;

  std::mutex wait_lock_;
  std::condition_variable wake_;

  // The worker's own.
  std::vector<std::u16string> pending_;
  int total_sent_ = 0;
};

class FileSearchHandle : public FileSearchDelegate {
 public:
  static FileSearchHandle* GetInstance();
  // Stops a running search and deletes the instance (tests, shut-down).
  static void DestroyInstance();

  // No search may exist (a failed debug check otherwise, and nothing done).
  void StartSearch(const std::u16string& folder, const std::u16string& text);
  // Cancels or releases the worker; the identifier changes first.
  void StopSearch();
  bool IsSearching() const;
  bool IsCurrentSearch(uint64_t search_id) const;
  uint64_t search_id() const { return search_id_; }
  const std::u16string& pattern() const { return pattern_; }
  int found_count() const { return found_count_; }
  void set_found_count(int count) { found_count_ = count; }

  // The worker's reports (its thread): posted to the UI thread. The
  // window shows the folder of a progress report, not its count.
  void Searching(const std::u16string& folder, int examined) override;
  void SearchResult(const std::vector<std::u16string>& paths,
                    uint64_t search_id) override;
  // `search_id`: a completion of a search that is no longer the running
  // one is ignored like a stopped one (it would end the new search).
  void SearchComplete(int total, bool stopped, uint64_t search_id) override;

  // The draw of SendResults (0-10 inclusive); null restores the default.
  static void SetRandomSourceForTesting(std::function<int()> source);
  static int DrawRandom();

 private:
  FileSearchHandle() = default;
  ~FileSearchHandle() override;

  std::unique_ptr<FileSearchThread> file_search_thread_;
  std::u16string pattern_;
  uint64_t search_id_ = 0;
  int found_count_ = 0;
};
