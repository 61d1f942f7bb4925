/*
 * A file system double that passes calls on to another one and, per path, injects errors, counts
 * activity and runs hooks. Path operations first consult rules_ under lock_, then call the base
 * file system without the lock. Opened files are wrapped in the nested handle class, which reports
 * its reads and its closing back to the double, so the double must outlive its handles. Callbacks
 * also run unlocked and may therefore call back in.
 */
#include "platform/fs/fault_file_system.h"

#include <utility>

namespace platform {

// A handle of the file system underneath, whose reads the double counts and
// may fail.
class fault_file_system::file : public readable_file {
 public:
  file(fault_file_system* owner,
       std::string path,
       std::unique_ptr<readable_file> real)
      : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}
  // Runs before real_ is destroyed, so the handle count drops just before the underlying file
  // closes.
  ~file() override { owner_->closed(path_); }

  uint32_t read_at(uint64_t offset,
                   void* buffer,
                   size_t count,
                   size_t* got) override {
    *got = 0;
    // The read is numbered before it is tried. An injected error returns with *got at 0 and the
    // real file untouched; a failure of the real file counts as a read too but runs no hook.
    uint64_t number = 0;
    if (uint32_t error = owner_->begin_read(path_, &number))
      return error;
    const uint32_t error = real_->read_at(offset, buffer, count, got);
    if (error == kErrorSuccess)
      owner_->end_read(path_, number);
    return error;
  }

  // A stat rule applies to the path-based call, not to an open handle.
  uint32_t stat(file_stat* out) override { return real_->stat(out); }

  void read_ahead(uint64_t offset, uint64_t length) override {
    owner_->read_ahead(path_, offset, length);
    real_->read_ahead(offset, length);
  }

 private:
  fault_file_system* const owner_;
  const std::string path_;
  std::unique_ptr<readable_file> real_;
};

fault_file_system::fault_file_system(file_system& base) : base_(base) {}

fault_file_system::~fault_file_system() = default;

void fault_file_system::fail_open(const std::string& path,
                                  uint32_t error,
                                  int times) {
  std::lock_guard<std::mutex> hold(lock_);
  // A second call replaces the rule, remaining count included. take() defines what `times` means.
  rules_[path].open = {error, times};
}

void fault_file_system::fail_stat(const std::string& path,
                                  uint32_t error,
                                  int times) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[path].stat = {error, times};
}

void fault_file_system::fail_read(const std::string& path,
                                  uint32_t error,
                                  uint64_t nth) {
  std::lock_guard<std::mutex> hold(lock_);
  // nth is the read's number since the path's counts began, over all its handles, and not from
  // this call on. After 2 reads, nth 3 fails the next one, while nth 1 cannot match again until
  // clear().
  rules_[path].read_errors[nth] = error;
}

void fault_file_system::fail_list(const std::string& folder,
                                  uint32_t error,
                                  int times) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[folder].list = {error, times};
}

void fault_file_system::fail_rename(const std::string& path,
                                    uint32_t error,
                                    int times) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[path].rename = {error, times};
}

void fault_file_system::fail_remove(const std::string& path,
                                    uint32_t error,
                                    int times) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[path].remove = {error, times};
}

void fault_file_system::fail_create(const std::string& path,
                                    uint32_t error,
                                    int times) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[path].create = {error, times};
}

void fault_file_system::reorder_listings(
    std::function<void(std::vector<fs_entry>&)> reorder) {
  std::lock_guard<std::mutex> hold(lock_);
  reorder_ = std::move(reorder);
}

void fault_file_system::vanish_after_reads(const std::string& path,
                                           uint64_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  path_rules& r = rules_[path];
  // Relative to the reads so far: with 5 already made, a `reads` of 2 stores 7.
  r.vanish_after = r.reads + reads;
}

void fault_file_system::on_read(const std::string& path,
                                std::function<void(uint64_t)> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[path].hook = std::move(hook);
}

void fault_file_system::clear() {
  std::map<std::string, path_rules> old;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The counters live in the same records as the rules, so they too start again from zero, even
    // for files still open.
    old.swap(rules_);
    open_log_.clear();
    reorder_ = nullptr;
  }
  // The hooks go outside the lock: one may own what calls back in.
}

uint64_t fault_file_system::opens(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  // Using find() instead of [] keeps the query const and adds no record for an unknown path.
  auto it = rules_.find(path);
  return it == rules_.end() ? 0 : it->second.opens;
}

std::vector<std::string> fault_file_system::open_log() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_log_;
}

uint64_t fault_file_system::reads(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = rules_.find(path);
  return it == rules_.end() ? 0 : it->second.reads;
}

std::vector<std::pair<uint64_t, uint64_t>> fault_file_system::read_aheads(
    const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = rules_.find(path);
  return it == rules_.end() ? std::vector<std::pair<uint64_t, uint64_t>>()
                            : it->second.read_aheads;
}

uint64_t fault_file_system::open_handles(const std::string& path) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = rules_.find(path);
  return it == rules_.end() ? 0 : it->second.handles;
}

void fault_file_system::closed(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  path_rules& r = rules_[path];
  if (r.handles > 0)  // not when the rules were cleared since the open
    --r.handles;
}

// Uses up one step of a rule; the caller holds lock_. With times 2 it gives the error twice and
// then success; a negative times is never decremented and fails until the rule is replaced or
// cleared.
uint32_t fault_file_system::take(counted_error& rule) {
  if (rule.times == 0)
    return kErrorSuccess;
  if (rule.times > 0)
    --rule.times;
  return rule.error;
}

uint32_t fault_file_system::open_for_read(const std::string& path,
                                          std::unique_ptr<readable_file>* out) {
  out->reset();
  {
    std::lock_guard<std::mutex> hold(lock_);
    path_rules& r = rules_[path];
    // The injected error goes first and is used up even for a path that has vanished. The open
    // count and log take in what gets past both tests, including an open that the base then fails.
    if (uint32_t error = take(r.open))
      return error;
    if (vanished_locked(r))
      return kErrorFileNotFound;
    ++r.opens;
    open_log_.push_back(path);
  }
  std::unique_ptr<readable_file> real;
  const uint32_t error = base_.open_for_read(path, &real);
  if (error != kErrorSuccess)
    return error;
  *out = std::make_unique<file>(this, path, std::move(real));
  // The record is looked up afresh, because clear() may have removed it while the lock was free.
  // Only a successful open raises the count, to be lowered again by the handle's destructor.
  std::lock_guard<std::mutex> hold(lock_);
  ++rules_[path].handles;
  return kErrorSuccess;
}

uint32_t fault_file_system::stat(const std::string& path, file_stat* out) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    path_rules& r = rules_[path];
    if (uint32_t error = take(r.stat))
      return error;
    if (vanished_locked(r))
      return kErrorFileNotFound;
  }
  return base_.stat(path, out);
}

uint32_t fault_file_system::list(const std::string& folder,
                                 std::vector<fs_entry>* out) {
  // Emptied first, so a refused listing leaves no old entries.
  out->clear();
  {
    std::lock_guard<std::mutex> hold(lock_);
    path_rules& r = rules_[folder];
    if (uint32_t error = take(r.list))
      return error;
    if (vanished_locked(r))
      return kErrorPathNotFound;
  }
  const uint32_t error = base_.list(folder, out);
  // std::mutex is not recursive, so a callback run under lock_ would deadlock on calling back in;
  // a copy is taken and run after the release.
  std::function<void(std::vector<fs_entry>&)> reorder;
  {
    std::lock_guard<std::mutex> hold(lock_);
    reorder = reorder_;
  }
  if (error == kErrorSuccess && reorder)
    reorder(*out);
  return error;
}

uint32_t fault_file_system::rename(const std::string& from,
                                   const std::string& to) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Rules are looked up by the old name alone; one set for `to` has no effect here.
    if (uint32_t error = take(rules_[from].rename))
      return error;
  }
  return base_.rename(from, to);
}

uint32_t fault_file_system::remove_file(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (uint32_t error = take(rules_[path].remove))
      return error;
  }
  return base_.remove_file(path);
}

uint32_t fault_file_system::create_new_file(const std::string& path,
                                            const std::string& bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (uint32_t error = take(rules_[path].create))
      return error;
  }
  return base_.create_new_file(path, bytes);
}

uint32_t fault_file_system::begin_read(const std::string& path,
                                       uint64_t* number) {
  std::lock_guard<std::mutex> hold(lock_);
  path_rules& r = rules_[path];
  *number = ++r.reads;
  // A read error stays in the map but strikes once, because each number is handed out once between
  // clears.
  auto it = r.read_errors.find(*number);
  return it == r.read_errors.end() ? kErrorSuccess : it->second;
}

void fault_file_system::read_ahead(const std::string& path,
                                   uint64_t offset,
                                   uint64_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_[path].read_aheads.emplace_back(offset, length);
}

// Runs the hook with the number of the finished read, even if other reads have started since. The
// hook is copied and called unlocked, so it can change rules; a read of the same path inside it
// calls the hook again.
void fault_file_system::end_read(const std::string& path, uint64_t number) {
  std::function<void(uint64_t)> hook;
  {
    std::lock_guard<std::mutex> hold(lock_);
    hook = rules_[path].hook;
  }
  if (hook)
    hook(number);
}

}  // namespace platform
