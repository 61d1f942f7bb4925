// DatabaseSync: opening and closing the stores, what is loaded at opening,
// the account settings, the history and the operations that pass straight
// through to a store or to the journal. The caches are in
// database_sync_caches.cpp, the selective-sync lists in
// database_sync_selsync.cpp.
#include "engine/database/database_sync.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/content_manager/comp_tree.h"
#include "engine/core/engine_singleton.h"
#include "engine/database/database_sync_links.h"
#include "engine/database/engine_constants.h"
#include "engine/database/usb_import.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// DatabaseSync with no engine around it (before the sync thread's start hook
// sets the engine's links, and after its end hook): nothing is handed over
// or saved for selective sync, the import event goes nowhere, the import
// manager's maps are empty; the journal is the engine's singleton.
class standalone_links final : public database_sync_links {
 public:
  void take_pref_lists(selsync_object) override {}
  void commit_selective_sync_state() override {}
  void apply_full_cloud(bool) override {}
  void save_lists_if_pending() override {}
  void import_directory_changed(const std::u16string&) override {}
  void set_imported_by_device_hash(
      const std::map<std::string, import_file_item>&) override {}
  void copy_server_items(
      std::map<std::string, import_file_item>* out) override {
    // The map belongs to the caller and may hold entries already. load_import_items_by_device_hash
    // promises a replacement rather than a merge, so with no manager around the result has to be
    // an emptied map.
    out->clear();
  }
  comp_tree* journal() override { return comp_tree::GetInstance(); }
};

// links_ points here from construction on and again after set_links(nullptr), so links() never
// answers null and its callers go without a check.
standalone_links g_standalone_links;

// `folder` joined with a file name by one "/".
std::u16string join(const std::u16string& folder, const char16_t* name) {
  // "/data/db" and "/data/db/" both give "/data/db/filecache.db". An empty folder gives
  // "/filecache.db", a path in the root directory, not one relative to the working directory.
  std::u16string out = folder;
  if (out.empty() || out.back() != u'/')
    out += u'/';
  return out + name;
}

// A whole text in decimal (an optional "-", then digits only); false for
// anything else, the empty text and a value out of range included.
template <typename T>
bool parse_decimal(const std::string& text, T* out) {
  // from_chars stops at the first character it cannot use, so the whole text counts only if it
  // stopped at the end: "12a", " 12" and "+12" all fail. For an unsigned T "-1" fails as well, and
  // "2147483648" is out of range for int32_t. *out is written only on success.
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    return false;
  *out = value;
  return true;
}

// Only `text` is folded to lower case, so `prefix` must itself be lower case; an upper-case letter
// in it would never match. The folding covers ASCII letters alone.
bool starts_with_ignoring_case(const std::string& text, const char* prefix) {
  size_t n = std::char_traits<char>::length(prefix);
  if (text.size() < n)
    return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
    if (c != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

DatabaseSync* DatabaseSync::GetInstance() {
  return engine_singleton<DatabaseSync>::get();
}

DatabaseSync::DatabaseSync() : links_(&g_standalone_links) {
  reset_caches();
}

// No lock is taken here, so every other thread must be done with the object before it is deleted.
DatabaseSync::~DatabaseSync() {
  history_store_.reset();
  sig_store_.reset();
  usb_import_store_.reset();
  file_cache_store_.reset();
}

void DatabaseSync::set_links(database_sync_links* links) {
  // The swap is atomic, but a caller that already fetched the old pointer through links() goes on
  // using it. The old links object must therefore outlive such calls.
  links_.store(links ? links : &g_standalone_links);
}

database_sync_links* DatabaseSync::links() const {
  return links_.load();
}

// --- Opening and closing ---

bool DatabaseSync::open_sync_db(const std::u16string& folder) {
  // Held until the loading has ended or been undone. The steps below come back to this lock on the
  // same thread, for example through set_full_cloud, which works because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (sync_db_open_.load())
    return true;
  // The stores secure their own files (engine_store.h); the folder is made
  // the owner's before any of them is created in it.
  platform::restrict_to_owner(platform::utf16_to_utf8(folder));
  file_cache_store_ = std::make_unique<FileCacheSqlite>();
  file_cache_store_->set_path(join(folder, kFileCacheDbName), true);
  usb_import_store_ = std::make_unique<UsbImportSqlite>();
  usb_import_store_->set_path(join(folder, kUsbImportDbName), true);
  sig_store_ = std::make_unique<SigStoreSqlite>();
  sig_store_->set_path(join(folder, kSigStoreDbName), true);
  // The flag goes up before the stores are opened, so whatever the links call back into during
  // loading already finds the group open. All three store pointers are set by now, which
  // close_sync_db relies on when it sees the flag.
  sync_db_open_.store(true);

  // The order matters beyond each store having to be open before its settings are read:
  // load_sync_config fills the ignore list, and whether reload_namespaces leaves the namespaces
  // out depends on that list.
  bool ok = file_cache_store_->open() && load_sync_config() &&
            reload_namespaces() && usb_import_store_->open() &&
            load_usb_settings() && sig_store_->open();
  if (ok)
    return true;
  // Deleting a store closes it, so no exclusive lock outlives the failure.
  file_cache_store_.reset();
  usb_import_store_.reset();
  sig_store_.reset();
  // A late failure, say of the signature store, comes after settings, URL table and namespaces
  // were loaded, so the caches have to be emptied as well as the stores dropped.
  sync_db_open_.store(false);
  reset_caches();
  return false;
}

bool DatabaseSync::load_sync_config() {
  FileCacheSqlite* store = file_cache_store_.get();
  if (!store)
    return false;
  // Both steps run before load_all, so whatever they change in the settings is already in the map
  // read below.
  store->migrate_namespace_map();
  store->move_root_version();
  // The cloud-file operations take over the lists the preference database
  // of earlier generations still holds and save theirs through this object,
  // so the config read below already has them.
  links()->take_pref_lists(database_sync_links::selsync_object::cloud_oper);
  links()->commit_selective_sync_state();

  // One snapshot serves all the settings below. Values written to the store after this read, such
  // as the one from set_full_cloud, do not show up in it.
  std::map<std::string, std::string> values;
  if (!store->load_all(values))
    return false;

  // Must be asked before cache_lock_ is taken: the method locks ignore_list_lock_ and then
  // cache_lock_, which is not recursive, so calling it inside the block below would deadlock. It
  // judges the ignore list as the calls above left it; the stored list replaces that one further
  // down.
  bool legacy = legacy_with_ignore_list();
  bool full_cloud = false;
  {
    std::lock_guard<std::mutex> hold(cache_lock_);
    auto root = values.find(kRootVersionKey);
    // Left uninitialised because it is read only after parse_decimal succeeded. A missing or
    // malformed value changes nothing, so the root version stays at the 0 that reset_caches gave
    // it.
    int32_t version;
    if (legacy)
      root_version_ldb_ = 0;
    else if (root != values.end() && parse_decimal(root->second, &version))
      root_version_ldb_ = version;
    // Full cloud counts only for an account whose tree has a version.
    auto full = values.find(kFullCloudKey);
    // Any non-zero number switches full cloud on, so "1" and "2" both count, while "0" and "yes"
    // do not. With root version 0 even "1" gives false.
    int64_t flag;
    full_cloud = root_version_ldb_ != 0 && full != values.end() &&
                 parse_decimal(full->second, &flag) && flag != 0;
    full_cloud_ = full_cloud;

    // URL keys in either letter case. An index that does not parse, lies
    // outside 0..254 or is already taken (by the other spelling) is left
    // out, so an index never names two texts.
    for (const auto& [key, value] : values) {
      // Unsigned, so a negative suffix does not parse. The prefix test has to come first: it
      // guarantees that the key is long enough for substr, which throws for a start beyond the
      // end. sizeof counts the terminating zero of the prefix, hence the - 1.
      uint32_t index;
      if (!starts_with_ignoring_case(key, kUrlKeyPrefix) ||
          !parse_decimal(key.substr(sizeof(kUrlKeyPrefix) - 1), &index) ||
          index >= kNoUrlIndex || url_texts_.count(index)) {
        // The map is walked in byte order, where upper-case letters sort before lower-case ones.
        // If a key exists in both spellings, the one with the capital at the first difference is
        // met first and keeps the index.
        continue;
      }
      uint8_t byte = static_cast<uint8_t>(index);
      // If two indexes hold the same text, this map keeps the one met last, while url_texts_ keeps
      // both, so either index still resolves to its URL.
      url_indexes_[value] = byte;
      url_texts_[byte] = value;
      // Keys are sorted as text, so index 10 comes before index 9. The last key seen need not have
      // the highest index, which is why the maximum is tracked.
      last_url_index_ = std::max<int32_t>(last_url_index_, byte);
    }
  }
  // Called only after the block has released cache_lock_, which must not be held across a call out
  // or SQL; the local copy carries the value over.
  links()->apply_full_cloud(full_cloud);
  // Writes the decided value back, so a stored "1" next to root version 0 becomes "0". The result
  // is not checked: a failed write does not fail the opening.
  set_full_cloud(full_cloud);

  links()->take_pref_lists(database_sync_links::selsync_object::sel_sync);
  links()->save_lists_if_pending();

  // Taken before cache_lock_, as the lock order demands, and held to the end, so no other thread
  // can change the live list before it is copied to the applied one.
  std::lock_guard<std::recursive_mutex> hold_list(ignore_list_lock_);
  ignore_list_.clear();
  auto list = values.find(kSelectiveSyncIgnoreListKey);
  if (list != values.end()) {
    for (std::u16string& part : split_selsync_list_text(list->second)) {
      // "/a|/|/b|" gives "/a" and "/b". The root is left out here just as
      // set_selective_sync_ignore_list leaves it out.
      if (part != u"/")
        ignore_list_.push_back(std::move(part));
    }
  }
  std::lock_guard<std::mutex> hold(cache_lock_);
  // The applied list has no stored text of its own in this loading; right after opening it equals
  // the live list.
  applied_ignore_list_ = ignore_list_;
  return true;
}

bool DatabaseSync::load_usb_settings() {
  UsbImportSqlite* store = usb_import_store_.get();
  if (!store)
    return false;
  // The SQL runs before cache_lock_ is taken, so readers of the cached settings never wait for the
  // database.
  std::map<std::string, std::string> values;
  if (!store->load_all(values))
    return false;
  // Carries the decision out of the locked block, because the announcement below is a call out and
  // must not happen under cache_lock_.
  bool use_default;
  {
    std::lock_guard<std::mutex> hold(cache_lock_);
    auto version = values.find(kUsbVersionKey);
    int32_t number;
    if (version != values.end() && parse_decimal(version->second, &number))
      usb_version_ = number;
    auto path = values.find(kAutoUploadJpegPathKey);
    // Only a missing key selects the default. A key stored with an empty text is kept as an empty
    // path and nothing is announced.
    use_default = path == values.end();
    auto_upload_jpeg_path_ = use_default
                                 ? kDefaultAutoUploadJpegPath
                                 : platform::utf8_to_utf16(path->second);
  }
  // The default is announced, not stored.
  if (use_default)
    links()->import_directory_changed(kDefaultAutoUploadJpegPath);
  return true;
}

bool DatabaseSync::open_history_db(const std::u16string& folder) {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  if (history_store_)
    return true;
  // The store stays in a local until it has opened. A non-null history_store_ therefore means an
  // open store, the test that is_history_db_open and the history operations rely on; a failed one
  // is deleted on return.
  auto store = std::make_unique<HistorySqlite>();
  store->set_path(join(folder, kHistoryDbName), true);
  if (!store->open())
    return false;
  history_store_ = std::move(store);
  return true;
}

bool DatabaseSync::close_sync_db() {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!sync_db_open_.load())
    return true;
  // store_lock_ is held from here to the end, so no setter that needs a store can refill a cache
  // between this emptying and the closing.
  reset_caches();
  // The casts to the common base give the braced list one element type. No null test is needed,
  // since the open flag is raised only once all three stores exist.
  for (EngineStoreSqlite* store :
       {static_cast<EngineStoreSqlite*>(file_cache_store_.get()),
        static_cast<EngineStoreSqlite*>(usb_import_store_.get()),
        static_cast<EngineStoreSqlite*>(sig_store_.get())}) {
    store->close();
  }
  file_cache_store_.reset();
  usb_import_store_.reset();
  sig_store_.reset();
  sync_db_open_.store(false);
  return true;
}

bool DatabaseSync::close_history_db() {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  if (history_store_) {
    history_store_->close();
    history_store_.reset();
  }
  return true;
}

bool DatabaseSync::is_history_db_open() const {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  return history_store_ != nullptr;
}

bool DatabaseSync::legacy_upgrade() const {
  std::lock_guard<std::mutex> hold(cache_lock_);
  return legacy_upgrade_;
}

// Takes its two locks one after the other and needs neither on entry; a caller already holding
// cache_lock_ would deadlock. store_lock_ may be held, as in open_sync_db and close_sync_db.
void DatabaseSync::reset_caches() {
  {
    std::lock_guard<std::recursive_mutex> hold(ignore_list_lock_);
    ignore_list_.clear();
  }
  std::lock_guard<std::mutex> hold(cache_lock_);
  last_url_index_ = -1;
  url_indexes_.clear();
  url_texts_.clear();
  root_version_ldb_ = 0;
  usb_version_ = 0;
  namespaces_.clear();
  cloud_info_cache_.clear();
  upload_paths_.clear();
  applied_ignore_list_.clear();
  auto_upload_jpeg_path_.clear();
  full_cloud_ = false;
}

bool DatabaseSync::legacy_with_ignore_list() {
  std::lock_guard<std::recursive_mutex> hold_list(ignore_list_lock_);
  std::lock_guard<std::mutex> hold(cache_lock_);
  return legacy_upgrade_ && !ignore_list_.empty();
}

bool DatabaseSync::clear_sync_data() {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return false;
  file_cache_store_->clear_sync_tables();
  // The answer is kept rather than returned at once, so the namespace cache is reloaded even when
  // clearing the signatures fails. Otherwise it could go on showing namespaces from before the
  // clearing.
  bool cleared = sig_store_ && sig_store_->clear();
  if (!reload_namespaces())
    return false;
  return cleared;
}

// --- Account settings ---

bool DatabaseSync::get_root_version_ldb(int32_t* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  *out = root_version_ldb_;
  return true;
}

bool DatabaseSync::set_root_version_ldb(int32_t version) {
  // Kept across both the store write and the cache update. With two setters running, the value
  // written last is then also the one left in memory.
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_ || version < 0)
    return false;
  if (!file_cache_store_->set_value(kRootVersionKey, std::to_string(version)))
    return false;
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  root_version_ldb_ = version;
  return true;
}

bool DatabaseSync::set_full_cloud(bool full_cloud) {
  // load_sync_config calls this with store_lock_ already held by the same thread. full_cloud_
  // keeps the value from the last opening.
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return file_cache_store_ &&
         file_cache_store_->set_value(kFullCloudKey, full_cloud ? "1" : "0");
}

bool DatabaseSync::get_usb_version(int32_t* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  *out = usb_version_;
  return true;
}

bool DatabaseSync::set_usb_version(int32_t version) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!usb_import_store_ || version < 0)
    return false;
  if (!usb_import_store_->set_value(kUsbVersionKey, std::to_string(version)))
    return false;
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  usb_version_ = version;
  return true;
}

bool DatabaseSync::get_auto_upload_jpeg_path(std::u16string* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  *out = auto_upload_jpeg_path_;
  return true;
}

bool DatabaseSync::set_auto_upload_jpeg_path(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!usb_import_store_ || path.empty())
    return false;
  {
    // Released again before the SQL below. The comparison still holds afterwards, because
    // store_lock_ keeps other setters out. While the default path is in force, setting that same
    // path answers false and stores nothing.
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    if (path == auto_upload_jpeg_path_)
      return false;
  }
  if (!usb_import_store_->set_value(kAutoUploadJpegPathKey,
                                    platform::utf16_to_utf8(path))) {
    return false;
  }
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  auto_upload_jpeg_path_ = path;
  return true;
}

// --- History ---

bool DatabaseSync::add_history(std::unique_ptr<OperatrionHistory> record) {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  // The tests run left to right, so the record is dereferenced only when both it and the store are
  // there. The parameter owns the record, which is freed whatever the answer.
  return history_store_ && record && history_store_->add_history(*record);
}

bool DatabaseSync::add_history_list(
    std::unique_ptr<std::vector<OperatrionHistory>> records) {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  return history_store_ && records &&
         history_store_->add_history_list(*records);
}

bool DatabaseSync::delete_oldest_history(int32_t n) {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  return history_store_ && history_store_->delete_oldest_history(n);
}

bool DatabaseSync::count_history(int32_t* out) {
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  return history_store_ && history_store_->count_history(out);
}

bool DatabaseSync::load_recent_history(tagOPERATRION_HISTORY_SET& set) {
  // Fetched before history_lock_ is taken, since that lock is never to be held together with
  // another one.
  local_path root = sync_root_path();
  std::lock_guard<std::recursive_mutex> hold(history_lock_);
  if (!history_store_ || root.empty())
    return false;
  return history_store_->read_history(set, root.str());
}

bool DatabaseSync::load_recent_history(std::vector<recent_sync_file>* out,
                                       uint32_t capacity) {
  out->clear();
  // Answers before the store is looked at, so capacity 0 gives true even while the history is
  // closed.
  if (capacity == 0)
    return true;
  std::vector<tagOPERATRION_HISTORY> rows(capacity);
  tagOPERATRION_HISTORY_SET set;
  set.capacity = capacity;
  // The set only borrows this buffer, so `rows` must stay alive and unresized until the copying
  // below is done.
  set.items = rows.data();
  if (!load_recent_history(set))
    return false;
  // Bounds the copy by the buffer: with capacity 50 and 12 rows read, 12 records come out, and a
  // count above 50 would still give 50. The records are copied as raw bytes, so both types must
  // have the same size.
  const uint32_t n = std::min(set.count, capacity);
  out->resize(n);
  static_assert(sizeof(recent_sync_file) == sizeof(tagOPERATRION_HISTORY));
  for (uint32_t i = 0; i < n; ++i)
    std::memcpy((*out)[i].bytes, &rows[i], sizeof(recent_sync_file));
  return true;
}

// --- USB import store ---

bool DatabaseSync::add_server_hashes(const std::vector<svr_file_item>& items,
                                     int32_t* last) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ && usb_import_store_->add_server_hashes(items, last);
}

bool DatabaseSync::put_import_item(const import_file_item& item,
                                   int64_t device_index) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ && usb_import_store_->put_item(item, device_index);
}

bool DatabaseSync::put_import_items(const std::vector<import_file_item>& items,
                                    int64_t device_index,
                                    int32_t* last) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ &&
         usb_import_store_->put_items(items, device_index, last);
}

bool DatabaseSync::mark_import_uploaded(const std::string& svr_hash) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ && usb_import_store_->mark_uploaded(svr_hash);
}

bool DatabaseSync::load_import_items(
    std::map<std::string, import_file_item>& by_hash,
    std::map<std::string, import_file_item>& by_target) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ && usb_import_store_->load_items(by_hash, by_target);
}

bool DatabaseSync::load_device_import_items(
    int64_t device_index,
    std::map<std::string, import_file_item>& out) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ &&
         usb_import_store_->load_device_items(device_index, out);
}

int64_t DatabaseSync::find_or_add_import_device(
    const std::string& device_info) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return usb_import_store_ ? usb_import_store_->find_or_add_device(device_info)
                           : 0;
}

bool DatabaseSync::load_import_items_by_device_hash(
    std::map<std::string, import_file_item>& by_device_hash,
    std::map<std::string, import_file_item>& server_items) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!usb_import_store_)
    return false;
  // The answer is held until both exchanges with the import manager are done. After a failed load
  // the manager still receives the map as it stands, and `server_items` is still replaced. Only a
  // closed store returns earlier, with both maps untouched.
  bool ok = usb_import_store_->load_items_by_device_hash(by_device_hash);
  links()->set_imported_by_device_hash(by_device_hash);
  links()->copy_server_items(&server_items);
  return ok;
}

// --- Signature store and file cache ---

bool DatabaseSync::fill_signatures(std::vector<signature_record>& records) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return sig_store_ && sig_store_->fill_signatures(records);
}

bool DatabaseSync::store_signatures(
    const std::vector<signature_record>& records) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return sig_store_ && sig_store_->store_signatures(records);
}

bool DatabaseSync::store_signatures_later(
    std::vector<signature_record> records) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!sig_store_)
    return false;
  // The records are moved on, so they are not copied again here. True says only that the store was
  // handed them, not that they have been written.
  sig_store_->store_signatures_later(std::move(records));
  return true;
}

bool DatabaseSync::read_block_hashes(const std::string& key,
                                     std::vector<signature_record>* out) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return file_cache_store_ && file_cache_store_->read_block_hashes(key, out);
}

bool DatabaseSync::has_cache_path(const std::string& key_text) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return file_cache_store_ && file_cache_store_->has_cache_path(key_text);
}

bool DatabaseSync::finish_journal_migration() {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  comp_tree* tree = links()->journal();
  if (!file_cache_store_ || !tree)
    return false;
  // The tree gets this object as its row source and reads the old rows back through
  // read_file_journal_rows. That path takes store_lock_ again, so it must run on this thread,
  // where the recursive mutex lets it through.
  return file_cache_store_->finish_journal_migration(
      [&] { return tree->migrate_file_journal(*this); });
}

bool DatabaseSync::read_journal_page(std::vector<file_journal_entry>* out,
                                     int64_t offset,
                                     int64_t count) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return false;
  if (legacy_with_ignore_list())
    return true;
  return file_cache_store_->read_journal_page(out, offset, count);
}

bool DatabaseSync::read_file_journal_rows(std::vector<file_journal_entry>* out,
                                          int64_t offset,
                                          int64_t limit) {
  // Needed because read_journal_page may answer true without touching *out, for an upgraded
  // database with an ignore list. Rows left from an earlier page would then be taken for new ones.
  out->clear();
  return read_journal_page(out, offset, limit);
}

// --- File journal ---

bool DatabaseSync::find_paths_by_hash(const std::string& hash,
                                      std::vector<std::u16string>* out) {
  // Only the journal is searched, not a sync store, so the open flag is tested without taking
  // store_lock_. Matches are appended: what *out already holds stays in front.
  comp_tree* tree = links()->journal();
  if (!sync_db_open_.load() || !tree)
    return false;
  std::vector<server_path> paths;
  bool found = tree->list_local_by_hash(hash, &paths);
  for (server_path& path : paths)
    out->push_back(path.str());
  return found;
}

bool DatabaseSync::find_entry_by_hash(const std::string& hash,
                                      std::u16string* path,
                                      std::string* block_list,
                                      int64_t* local_size,
                                      int64_t size) {
  comp_tree* tree = links()->journal();
  if (!sync_db_open_.load() || !tree)
    return false;
  // The match goes into locals first, so the caller's outs stay untouched if the size test fails.
  // A match of 120 bytes is refused when `size` is 100, and accepted when it is 120 or -1.
  server_path found_path;
  int64_t found_size = 0;
  std::string found_blocks;
  // Entries with one content hash have one size, so the size test on the
  // match the journal gives is the test on every match.
  if (!tree->find_local_by_hash(hash, -1, &found_path, &found_size,
                                &found_blocks) ||
      (size != -1 && found_size != size)) {
    return false;
  }
  *path = found_path.str();
  *block_list = std::move(found_blocks);
  *local_size = found_size;
  return true;
}

}  // namespace engine
