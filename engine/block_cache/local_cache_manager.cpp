/*
 * Keeps the block cache folder below the sync root and looks after the caches served to the local
 * network. Folder work goes through free functions that take the path, so it can run without a
 * manager; the manager adds the remembered path. Served caches live in the cache_manager registry
 * and not here: open_cache adds them, a repeating timer removes the idle ones, and Destroy removes
 * the rest. A new cache needs the hit finder to be set first, otherwise every id not yet
 * registered is unknown.
 */
#include "engine/block_cache/local_cache_manager.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <set>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"
#include "engine/lan/cache_manager.h"
#include "engine/lan/local_cache.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr uint32_t kCheckPeriodMs = 10000;
constexpr uintptr_t kCheckTimer = 0;
constexpr char kCacheFolder[] = ".zembra.cache/l";
constexpr char kSignatureMark[] = ".sig";

class local_cache_manager_imp : public local_cache_manager,
                                public frame_client::timeout_handler {
 public:
  // Needs the frame to exist already, so the first GetInstance call must come after the frame has
  // been set up.
  local_cache_manager_imp() {
    frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kCheckPeriodMs,
                                                         kCheckTimer, true);
  }

  HRESULT on_timer(uintptr_t) override {
    check_served_caches();
    return S_OK;
  }

  void set_root_path(const local_path& root) override;
  local_path get_cache_path() const override { return cache_path_; }
  void clean_cache_folder() override;
  int open_cache(const std::string& content_id,
                 int64_t nsid,
                 int64_t user_id) override;
  void set_hit_finder(served_file_finder* finder) override { finder_ = finder; }
  void set_file_factory(const served_file_factory& make_file) override {
    make_file_ = make_file;
  }
  void check_served_caches() override;

 private:
  int create_local_cache(const std::string& content_id, int64_t nsid);

  local_path cache_path_;
  served_file_finder* finder_ = nullptr;
  served_file_factory make_file_;
};

local_cache_manager_imp* s_instance = nullptr;

void local_cache_manager_imp::set_root_path(const local_path& root) {
  cache_path_ = block_cache_folder_of(root);
  // An empty path comes from a root that is not absolute; skipping it keeps a folder from being
  // made relative to the process's working directory.
  if (!cache_path_.empty())
    platform::make_dir_chain(platform::utf16_to_utf8(cache_path_.str()));
}

void local_cache_manager_imp::clean_cache_folder() {
  // The empty keep set means no entry is spared for its content id.
  remove_block_cache_leftovers(cache_path_, {});
}

int local_cache_manager_imp::open_cache(const std::string& content_id,
                                        int64_t nsid,
                                        int64_t) {
  // An id already registered succeeds without asking the finder, so repeated opens share one
  // cache.
  if (cache_manager::GetInstance()->find_by_name(content_id))
    return 0;
  return create_local_cache(content_id, nsid);
}

int local_cache_manager_imp::create_local_cache(const std::string& content_id,
                                                int64_t nsid) {
  served_file_hit hit;
  // The order matters: a missing finder ends the test before it is called, and the hit's fields
  // are read only after find_hit has succeeded.
  if (!finder_ || !finder_->find_hit(content_id, &hit) || hit.path.empty() ||
      hit.size == 0)
    return kUnknownContent;
  const size_t cut = hit.path.rfind(u'/');
  // Only full paths name a file this machine may serve.
  if (cut == std::u16string::npos || cut + 1 == hit.path.size())
    return kUnknownContent;
  // File names are case-sensitive here: the path is kept as given.
  std::u16string folder = hit.path.substr(0, cut);
  // A file directly below the root, such as "/a", has its slash at 0 and leaves an empty folder
  // name; the root itself is "/".
  if (folder.empty())
    folder.push_back(u'/');
  local_cache* cache =
      new local_cache(content_id, folder, hit.path.substr(cut + 1), hit.size,
                      static_cast<uint64_t>(nsid),
                      local_cache::make_block_map(hit.blocks), make_file_);
  // Registered under the gcid the cache reports, the same value check_served_caches uses to take
  // it out again.
  cache_manager::GetInstance()->add_key(
      data_cache_key::of_name(cache->info().gcid), cache);
  return 0;
}

void local_cache_manager_imp::check_served_caches() {
  cache_manager* registry = cache_manager::GetInstance();
  // A set of its own lets the loop erase names from the registry without disturbing what it
  // iterates over.
  std::set<data_cache*> caches;
  registry->get_all(&caches);
  for (data_cache* cache : caches) {
    if (cache->is_in_use())
      continue;
    // The name goes first, so that no lookup can find a cache that is being closed and deleted.
    registry->erase_name(cache->info().gcid);
    cache->close();
    delete cache;
  }
}

}  // namespace

local_cache_manager::~local_cache_manager() = default;

local_path block_cache_folder_of(const local_path& root) {
  const std::u16string& r = root.str();
  if (r.empty() || r[0] != u'/')
    return local_path();
  std::string folder = platform::utf16_to_utf8(r);
  // The root "/" already ends in a slash and gives "/.zembra.cache/l"; "/u/Sync" gets one added.
  if (folder.back() != '/')
    folder += '/';
  folder += kCacheFolder;
  return local_path(platform::utf8_to_utf16(folder));
}

namespace {

// A signature folder, which clean-up removes with what it holds; any other
// folder stays.
bool is_signature_folder(const platform::dir_entry& entry) {
  // The mark counts anywhere in the name, so "abc.sig.old" is a signature folder too.
  return entry.is_dir && entry.name.find(kSignatureMark) != std::string::npos;
}

}  // namespace

bool block_cache_holds_leftovers(const local_path& cache) {
  if (cache.empty())
    return false;
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(platform::utf16_to_utf8(cache.str()), &entries))
    return false;
  // Uses the same folder test as the removal below, and the two must stay in step. It knows
  // nothing of ids to keep, so a pending download's file counts as well.
  return std::any_of(entries.begin(), entries.end(),
                     [](const platform::dir_entry& entry) {
                       return !entry.is_dir || is_signature_folder(entry);
                     });
}

void remove_block_cache_leftovers(const local_path& cache,
                                  const std::set<std::string>& keep) {
  if (cache.empty())
    return;
  const std::string folder = platform::utf16_to_utf8(cache.str());
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(folder, &entries))
    return;
  for (const platform::dir_entry& entry : entries) {
    // "aaa.cfg" is looked up as "aaa". Without a dot, find gives npos and substr returns the whole
    // name, so a complete file "ddd" is matched as "ddd".
    if (keep.count(entry.name.substr(0, entry.name.find('.'))) != 0)
      continue;
    const std::string path = folder + "/" + entry.name;
    if (entry.is_dir) {
      // The folder itself is removed only once its tree was reported emptied; otherwise it stays
      // and the loop goes on to the next entry.
      if (is_signature_folder(entry) &&
          platform::empty_dir_tree(path) == platform::tree_removal::emptied) {
        platform::remove_dir(path);
      }
      continue;
    }
    if (!platform::remove_file(path))
      return;
  }
}

namespace {

// "<hex id>.part" and six letters or digits.
bool is_download_part_name(std::string_view name) {
  constexpr std::string_view kPart = ".part";
  const size_t dot = name.find(kPart);
  // For "ab12.partXy09Zk" the mark is at 4 and the length must be 4 + 5 + 6 = 15. A mark at 0
  // would mean an empty id, which all_of below would accept.
  if (dot == 0 || dot == std::string_view::npos ||
      name.size() != dot + kPart.size() + 6)
    return false;
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F');
  };
  auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  return std::all_of(name.begin(), name.begin() + dot, hex) &&
         std::all_of(name.begin() + dot + kPart.size(), name.end(), alnum);
}

}  // namespace

size_t remove_download_parts(const local_path& cache) {
  if (cache.empty())
    return 0;
  const std::string folder = platform::utf16_to_utf8(cache.str());
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(folder, &entries))
    return 0;
  size_t removed = 0;
  for (const platform::dir_entry& entry : entries) {
    // A part file that cannot be removed is not counted and does not stop the loop, unlike in
    // remove_block_cache_leftovers.
    if (!entry.is_dir && is_download_part_name(entry.name) &&
        platform::remove_file(folder + "/" + entry.name))
      ++removed;
  }
  return removed;
}

local_cache_manager* local_cache_manager::GetInstance() {
  // A failed allocation throws, so there is no null instance to check.
  if (!s_instance)
    s_instance = new local_cache_manager_imp();
  return s_instance;
}

void local_cache_manager::Destroy() {
  // Both registry calls fill one set, so a cache reported by each of them is still closed and
  // deleted once.
  std::set<data_cache*> caches;
  cache_manager* registry = cache_manager::GetInstance();
  registry->get_all(&caches);
  registry->take_released(&caches);
  for (data_cache* cache : caches) {
    cache->close();
    delete cache;
  }
  // The registry ends only after the caches taken from it have been deleted. Deleting a null
  // s_instance does nothing, so this also works when no manager was made.
  cache_manager::Destroy();
  delete s_instance;
  s_instance = nullptr;
}

}  // namespace engine
