/*
 * Answers a request by turning the path into a content hash through the journal, looking up hash
 * and kind in the index, and passing a miss to the downloader, whose result comes back through
 * deliver(). Index factory, journal, downloader and event are reached through the links pointer,
 * which is read afresh at each use. lock_ covers the index pointer and the calls on it and is
 * released before an event is raised, so a listener may call back into the object without a
 * deadlock.
 */
#include "engine/database/thumbnail_requests.h"

#include "engine/content_manager/comp_tree.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/file_journal_entry.h"

namespace engine {

namespace {

// The requests with no engine around them (before the engine's links are
// set, in a test of the requests alone): no index, no download is started,
// no event is raised; the journal is the engine's singleton.
class thumbnail_requests_standalone_links final : public thumbnail_links {
 public:
  std::unique_ptr<thumbnail_index> make_index() override { return nullptr; }
  bool get_thumbnail(const server_path&, int32_t) override { return false; }
  void fire_on_get_thumbnail(const server_path&,
                             int32_t,
                             const uint8_t*,
                             uint64_t) override {}
  comp_tree* journal() override { return comp_tree::GetInstance(); }
};

// Holds no state, so every requests object can share it; the constructor takes its address, which
// makes links_ non-null from the start.
thumbnail_requests_standalone_links g_thumbnail_requests_standalone_links;

}  // namespace

thumbnail_index::~thumbnail_index() = default;

thumbnail_links::~thumbnail_links() = default;

thumbnail_requests* thumbnail_requests::GetInstance() {
  return engine_singleton<thumbnail_requests>::get();
}

thumbnail_requests::thumbnail_requests()
    : links_(&g_thumbnail_requests_standalone_links) {}

thumbnail_requests::~thumbnail_requests() = default;

// Null is swapped for the standalone object, so links() can be used unchecked. The pointer is
// atomic, but the object behind it must outlive its use here.
void thumbnail_requests::set_links(thumbnail_links* links) {
  links_.store(links ? links : &g_thumbnail_requests_standalone_links);
}

thumbnail_links* thumbnail_requests::links() const {
  return links_.load();
}

// Requests go on with the old index while the new one opens. When make_index() gives null, the old
// index is still removed and later lookups miss.
void thumbnail_requests::open_index(const std::u16string& folder) {
  std::unique_ptr<thumbnail_index> index = links()->make_index();
  if (index)
    index->open(folder);
  std::unique_ptr<thumbnail_index> previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = std::move(index_);
    index_ = std::move(index);
  }
  // The previous index closes here, outside the lock.
}

void thumbnail_requests::answer_empty(const server_path& path, int32_t kind) {
  links()->fire_on_get_thumbnail(path, kind, nullptr, 0);
}

void thumbnail_requests::handle_request(server_path path, int32_t kind) {
  file_journal_entry entry;
  comp_tree* tree = links()->journal();
  if (!tree || !tree->get_entry(path, &entry)) {
    answer_empty(path, kind);
    return;
  }
  const std::string& key =
      entry.local.fj_hash.empty() ? entry.updated.fj_hash : entry.local.fj_hash;
  if (key.empty()) {
    answer_empty(path, kind);
    return;
  }
  // Declared outside the locked block because the event lends these bytes after the lock is
  // released.
  std::string image;
  bool found;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // An image without bytes counts as a miss, since length 0 in an event means an empty answer.
    found = index_ && index_->get(key, kind, &image) && !image.empty();
  }
  if (found) {
    links()->fire_on_get_thumbnail(
        path, kind, reinterpret_cast<const uint8_t*>(image.data()),
        image.size());
    return;
  }
  if (!links()->get_thumbnail(path, kind))
    answer_empty(path, kind);
}

void thumbnail_requests::deliver(const thumbnail_delivery& delivery) {
  // Stays empty when the length is 0, the data is null or no index is set, so its emptiness alone
  // selects the empty answer below.
  std::string copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (delivery.length != 0 && delivery.data && index_) {
      copy.assign(reinterpret_cast<const char*>(delivery.data),
                  delivery.length);
      index_->put(delivery.key, delivery.kind, copy);
    }
  }
  if (copy.empty()) {
    answer_empty(delivery.path, delivery.kind);
    return;
  }
  links()->fire_on_get_thumbnail(delivery.path, delivery.kind,
                                 reinterpret_cast<const uint8_t*>(copy.data()),
                                 copy.size());
}

}  // namespace engine
