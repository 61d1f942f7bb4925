/*
 * Feeds thumbnail requests through a queue to one sender thread and matches results to them by
 * key. get_thumbnail enters a key in known_, requests_ and waiting_; run takes it from waiting_
 * and counts it in running_, but leaves its record in requests_ so that a failure can queue it
 * again. A result frees a slot and wakes the thread. lock_ guards this state, while send, deliver
 * and the file writing run outside it.
 */
#include "engine/caches/dl_thumbnail_manager.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "common/utils/hex_convert.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_journal_entry.h"
#include "engine/download/download_files.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The downloader with no engine around it (before the engine's links are
// set, in a test of the downloader alone): no journal entry, nothing sent,
// nothing delivered, no sync folder.
class standalone_links final : public thumbnail_queue_links {
 public:
  bool get_entry(const server_path&, file_journal_entry*) override {
    return false;
  }
  void send(const std::string&, int32_t, const std::string&) override {}
  void deliver(const server_path&,
               const std::string&,
               int32_t,
               const uint8_t*,
               uint32_t) override {}
  local_path sync_root() override { return local_path(); }
};

// Stands in whenever no links are set, so links_ is never null and callers do not test it.
standalone_links g_standalone_links;

struct dropped_request {
  server_path path;
  std::string hash;
};

}  // namespace

thumbnail_queue_links::~thumbnail_queue_links() = default;

dl_thumbnail_manager* dl_thumbnail_manager::GetInstance() {
  return engine_singleton<dl_thumbnail_manager>::get();
}

dl_thumbnail_manager::dl_thumbnail_manager() : links_(&g_standalone_links) {}

dl_thumbnail_manager::~dl_thumbnail_manager() {
  stop();
}

void dl_thumbnail_manager::set_links(thumbnail_queue_links* links) {
  std::lock_guard<std::mutex> hold(lock_);
  links_ = links ? links : &g_standalone_links;
}

thumbnail_queue_links* dl_thumbnail_manager::links() {
  std::lock_guard<std::mutex> hold(lock_);
  return links_;
}

std::string dl_thumbnail_manager::make_key(const std::string& hash,
                                           int32_t kind) {
  return hash + std::to_string(kind);
}

// An empty root gives an empty path, which save_small takes as nowhere to write. "/s" and "/s/"
// lead to the same file; the name has two hex digits a byte, so a 20-byte hash gives 40.
local_path dl_thumbnail_manager::small_thumbnail_path(
    const local_path& sync_root,
    const std::string& hash) {
  std::u16string folder = sync_root.str();
  if (folder.empty())
    return local_path();
  if (folder.back() != u'/')
    folder += u'/';
  return local_path(
      folder + u".zembra.cache/.thumbnail/" +
      platform::utf8_to_utf16(hex_encode_lower(hash.data(), hash.size())) +
      u".jpg");
}

// False means that nothing was queued: no entry, a stopped downloader or no hash. True covers a
// new key as well as one already waiting or running.
bool dl_thumbnail_manager::get_thumbnail(const server_path& path,
                                         int32_t kind) {
  file_journal_entry entry;
  if (!links()->get_entry(path, &entry))
    return false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A stopped downloader sends nothing: the caller answers at once.
    if (stopping_)
      return false;
    // The local side is preferred and the updated one fills in when it is empty. The file id is
    // chosen separately, so the two may come from different sides.
    const std::string& hash =
        entry.local.fj_hash.empty() ? entry.updated.fj_hash : entry.local.fj_hash;
    if (hash.empty())
      return false;
    const std::string& file_id = entry.local.django_id.empty()
                                     ? entry.updated.django_id
                                     : entry.local.django_id;
    const std::string key = make_key(hash, kind);
    // A key stays in known_ until it is downloaded, given up or dropped by stop, so asking again
    // meanwhile starts no second download.
    if (std::find(known_.begin(), known_.end(), key) == known_.end()) {
      known_.push_back(key);
      thumbnail_request_record record;
      record.path = entry.path.empty() ? path : entry.path;
      record.hash = hash;
      record.kind = kind;
      record.file_id = file_id;
      requests_[key] = std::move(record);
      waiting_.push_back(key);
      wake = true;
    } else if (requests_.count(key)) {
      auto at = std::find(waiting_.begin(), waiting_.end(), key);
      // With a, b, c waiting, asking for c again gives c, a, b. A running key has left waiting_
      // and is not found here.
      if (at != waiting_.end()) {
        waiting_.erase(at);
        waiting_.push_front(key);
      }
    }
  }
  if (wake)
    wake_.notify_one();
  return true;
}

void dl_thumbnail_manager::start() {
  std::lock_guard<std::mutex> hold(lock_);
  if (started_)
    return;
  started_ = true;
  // Clears the flag of an earlier stop, or the new thread would return at once and get_thumbnail
  // would keep refusing.
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void dl_thumbnail_manager::stop() {
  std::thread ending;
  std::vector<dropped_request> dropped;
  thumbnail_queue_links* links = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_)
      return;
    started_ = false;
    stopping_ = true;
    ending = std::move(thread_);
    // Nothing held is sent any more: the large requests are answered
    // empty, every slot is freed (a late result then finds no request).
    for (const auto& [key, record] : requests_) {
      if (record.kind != 0)
        dropped.push_back({record.path, record.hash});
    }
    requests_.clear();
    waiting_.clear();
    known_.clear();
    running_ = 0;
    links = links_;
  }
  wake_.notify_all();
  // Joined without the lock, which run needs to see stopping_. This also waits out a send in
  // progress, so the empty answers follow the last send.
  if (ending.joinable())
    ending.join();
  for (const dropped_request& d : dropped)
    links->deliver(d.path, d.hash, 1, nullptr, 0);
}

void dl_thumbnail_manager::run() {
  pthread_setname_np(pthread_self(), "dl_thumbnail_ma");
  while (true) {
    thumbnail_request_record record;
    thumbnail_queue_links* links;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // With 20 requests running the thread sleeps even if keys wait, until a result lowers the
      // count and wakes it.
      wake_.wait(hold, [this] {
        return stopping_ || (!waiting_.empty() && running_ < kMaxRunning);
      });
      if (stopping_)
        return;
      const std::string key = waiting_.front();
      waiting_.pop_front();
      auto it = requests_.find(key);
      if (it == requests_.end())
        continue;
      // Copied, not moved, because the result and the retries still need the record. The slot is
      // counted before send, so a quick answer finds it to free.
      record = it->second;
      ++running_;
      links = links_;
    }
    links->send(record.hash, record.kind, record.file_id);
  }
}

void dl_thumbnail_manager::finish_one() {
  // stop zeroes the count while requests may still be out; the test keeps a late result from
  // making it negative.
  if (running_ > 0)
    --running_;
}

void dl_thumbnail_manager::on_thumbnail_downloaded(const std::string& hash,
                                                   int32_t kind,
                                                   const std::string& data) {
  bool have = false;
  thumbnail_request_record record;
  thumbnail_queue_links* links;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string key = make_key(hash, kind);
    auto it = requests_.find(key);
    if (it != requests_.end()) {
      have = true;
      record = std::move(it->second);
      requests_.erase(it);
    }
    // Forgetting the key lets the same picture be requested again later.
    known_.erase(std::remove(known_.begin(), known_.end(), key), known_.end());
    finish_one();
    links = links_;
  }
  wake_.notify_one();
  if (!have)
    return;
  if (kind == 0) {
    save_small(hash, data);
    return;
  }
  links->deliver(record.path, hash, kind,
                 reinterpret_cast<const uint8_t*>(data.data()),
                 static_cast<uint32_t>(data.size()));
}

void dl_thumbnail_manager::on_thumbnail_failed(const std::string& hash,
                                               int32_t kind) {
  bool given_up = false;
  thumbnail_request_record record;
  thumbnail_queue_links* links;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string key = make_key(hash, kind);
    auto it = requests_.find(key);
    if (it != requests_.end()) {
      // retries goes 1, 2, 3: two failures put the key at the back, the third gives up, so a
      // request is sent at most three times.
      if (++it->second.retries < kMaxTries) {
        waiting_.push_back(key);
      } else {
        given_up = true;
        record = std::move(it->second);
        requests_.erase(it);
        known_.erase(std::remove(known_.begin(), known_.end(), key),
                     known_.end());
      }
    }
    finish_one();
    links = links_;
  }
  wake_.notify_one();
  // A small request given up ends silently.
  if (given_up && kind == 1)
    links->deliver(record.path, hash, 1, nullptr, 0);
}

// Call without lock_, since links() takes it. Without a sync root, data or folder the image is
// dropped; its key is already forgotten, so a later request fetches it anew.
void dl_thumbnail_manager::save_small(const std::string& hash,
                                      const std::string& data) {
  const local_path target = small_thumbnail_path(links()->sync_root(), hash);
  if (target.empty() || data.empty())
    return;
  const local_path folder = parent_folder(target);
  if (!is_folder(folder) && !make_folder_chain(folder))
    return;
  if (file_exists(target))
    return;  // never rewritten
  // Staged beside its target, so the finished file is renamed within one folder.
  const local_path staging(target.str() + u".part");
  write_new_file_durably(target, staging,
                         reinterpret_cast<const uint8_t*>(data.data()),
                         data.size());
}

std::vector<std::string> dl_thumbnail_manager::waiting_keys() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::vector<std::string>(waiting_.begin(), waiting_.end());
}

int dl_thumbnail_manager::running_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}

// True for waiting and running keys alike.
bool dl_thumbnail_manager::is_known(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(known_.begin(), known_.end(), key) != known_.end();
}

}  // namespace engine
