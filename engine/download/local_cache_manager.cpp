/*
 * Derives one cache folder from a root path, creates it, and empties it on request. The manager is
 * a single heap object behind a file-level pointer, and its constructor registers it for the
 * repeating timer. The path is its only state: set_root_path writes it, and clean_cache_folder
 * does nothing until it is set.
 */
#include "engine/download/local_cache_manager.h"

#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/event_adapters.h"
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
  local_cache_manager_imp() {
    frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kCheckPeriodMs,
                                                         kCheckTimer, true);
  }

  // The served caches' check (timer 0) belongs to them; the folder itself
  // needs nothing on the timer.
  HRESULT on_timer(uintptr_t) override { return S_OK; }

  void set_root_path(const local_path& root) override;
  local_path get_cache_path() const override { return cache_path_; }
  void clean_cache_folder() override;

 private:
  local_path cache_path_;
};

local_cache_manager_imp* s_instance = nullptr;

void local_cache_manager_imp::set_root_path(const local_path& root) {
  const std::u16string& r = root.str();
  // Checking for an empty text first keeps r[0] from being read on an unset root.
  if (r.empty() || r[0] != u'/') {
    cache_path_ = local_path();
    return;
  }
  std::string folder = platform::utf16_to_utf8(r);
  // Both "/data" and "/data/" give "/data/.zembra.cache/l", and the root "/" gives
  // "/.zembra.cache/l".
  if (folder.back() != '/')
    folder += '/';
  folder += kCacheFolder;
  cache_path_ = local_path(platform::utf8_to_utf16(folder));
  platform::make_dir_chain(folder);
}

void local_cache_manager_imp::clean_cache_folder() {
  if (cache_path_.empty())
    return;
  const std::string folder = platform::utf16_to_utf8(cache_path_.str());
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(folder, &entries))
    return;
  for (const platform::dir_entry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.is_dir) {
      // The name test must stay first, because empty_dir_tree already deletes: in the other order
      // every folder here would lose its contents. The folder itself goes only after its tree was
      // reported emptied.
      if (entry.name.find(kSignatureMark) != std::string::npos &&
          platform::empty_dir_tree(path) == platform::tree_removal::emptied) {
        platform::remove_dir(path);
      }
      continue;
    }
    if (!platform::remove_file(path))
      return;
  }
}

}  // namespace

local_cache_manager::~local_cache_manager() = default;

local_cache_manager* local_cache_manager::GetInstance() {
  // A failed allocation throws, so there is no null instance to check.
  if (!s_instance)
    s_instance = new local_cache_manager_imp();
  return s_instance;
}

void local_cache_manager::Destroy() {
  delete s_instance;
  // Clearing the pointer lets a later GetInstance make a new manager, whose path is empty until
  // set_root_path is called again.
  s_instance = nullptr;
}

}  // namespace engine
