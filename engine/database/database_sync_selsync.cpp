// DatabaseSync's selective-sync lists: the live ignore list (the cloud
// folders kept off this computer), the applied copy the scan thread and the
// journal read, the to-update list, and the reading and writing of both list
// texts in the file cache of a given database folder.
//
// The text form ends every element with "|". A "|" inside an element would
// therefore turn one folder into two on the next reading (and white space at
// either end would be trimmed away), so the list would no longer name the
// folder the user chose: such a list is refused whole, before anything
// changes, and the caller keeps its previous list.
#include "engine/database/database_sync.h"

#include "engine/database/engine_constants.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

bool is_space(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' ||
         c == u'\f';
}

std::u16string trimmed(std::u16string_view part) {
  size_t begin = 0, end = part.size();
  while (begin < end && is_space(part[begin]))
    ++begin;
  while (end > begin && is_space(part[end - 1]))
    --end;
  return std::u16string(part.substr(begin, end - begin));
}

}  // namespace

bool compose_selsync_list_text(const std::vector<std::u16string>& list,
                               std::string* out) {
  std::string text;
  for (const std::u16string& element : list) {
    if (element.empty())
      continue;
    if (element.find(u'|') != std::u16string::npos ||
        is_space(element.front()) || is_space(element.back())) {
      return false;
    }
    text += platform::utf16_to_utf8(element);
    text += '|';
  }
  *out = std::move(text);
  return true;
}

std::vector<std::u16string> split_selsync_list_text(const std::string& text) {
  std::vector<std::u16string> out;
  std::u16string wide = platform::utf8_to_utf16(text);
  size_t begin = 0;
  while (begin <= wide.size()) {
    size_t bar = wide.find(u'|', begin);
    if (bar == std::u16string::npos)
      bar = wide.size();
    std::u16string part =
        trimmed(std::u16string_view(wide).substr(begin, bar - begin));
    if (!part.empty())
      out.push_back(std::move(part));
    begin = bar + 1;
  }
  return out;
}

bool DatabaseSync::get_selective_sync_ignore_list(
    std::vector<std::u16string>* out) {
  std::lock_guard<std::recursive_mutex> hold(ignore_list_lock_);
  *out = ignore_list_;
  return true;
}

bool DatabaseSync::selective_sync_ignore_list_empty() {
  std::lock_guard<std::recursive_mutex> hold(ignore_list_lock_);
  return ignore_list_.empty();
}

bool DatabaseSync::set_selective_sync_ignore_list(
    const std::vector<std::u16string>& list) {
  // The server root is never ignored; empty elements name nothing.
  std::vector<std::u16string> kept;
  for (const std::u16string& element : list) {
    if (!element.empty() && element != u"/")
      kept.push_back(element);
  }
  std::string text;
  if (!compose_selsync_list_text(kept, &text))
    return false;
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  std::lock_guard<std::recursive_mutex> hold_list(ignore_list_lock_);
  ignore_list_ = std::move(kept);
  return file_cache_store_ &&
         file_cache_store_->set_value(kSelectiveSyncIgnoreListKey, text);
}

bool DatabaseSync::get_applied_ignore_list(std::vector<std::u16string>* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  *out = applied_ignore_list_;
  return true;
}

bool DatabaseSync::set_applied_ignore_list(
    const std::vector<std::u16string>& list) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  applied_ignore_list_ = list;
  return true;
}

bool DatabaseSync::load_to_update_list(std::vector<std::u16string>* out) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  std::string text;
  if (!file_cache_store_ ||
      !file_cache_store_->get_value(kSelectiveSyncToUpdateListKey, &text)) {
    return false;
  }
  for (std::u16string& part : split_selsync_list_text(text))
    out->push_back(std::move(part));
  return true;
}

bool DatabaseSync::store_to_update_list(
    const std::vector<std::u16string>& list) {
  std::string text;
  if (!compose_selsync_list_text(list, &text))
    return false;
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  return file_cache_store_ &&
         file_cache_store_->set_value(kSelectiveSyncToUpdateListKey, text);
}

FileCacheSqlite* DatabaseSync::folder_store(
    const std::u16string& folder,
    std::unique_ptr<FileCacheSqlite>* separate) {
  std::string dir = platform::utf16_to_utf8(folder);
  std::string file = dir;
  if (file.empty() || file.back() != '/')
    file += '/';
  file += platform::utf16_to_utf8(kFileCacheDbName);
  // Opening creates a missing file: look first.
  if (!platform::is_directory(dir) || !platform::path_exists(file))
    return nullptr;
  if (file_cache_store_ &&
      platform::same_file(platform::utf16_to_utf8(file_cache_store_->path()),
                          file)) {
    return file_cache_store_.get();
  }
  auto store = std::make_unique<FileCacheSqlite>();
  store->set_path(platform::utf8_to_utf16(file), true);
  if (!store->open())
    return nullptr;
  *separate = std::move(store);
  return separate->get();
}

bool DatabaseSync::read_folder_selsync_data(
    const std::u16string& folder,
    std::pair<std::string, std::string>* texts) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  std::unique_ptr<FileCacheSqlite> separate;
  FileCacheSqlite* store = folder_store(folder, &separate);
  if (!store)
    return false;
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    legacy_upgrade_ = store->legacy_upgrade();
  }
  std::map<std::string, std::string> values;
  if (store->load_all(values)) {
    auto it = values.find(kSelectiveSyncIgnoreListKey);
    texts->first = it == values.end() ? std::string() : it->second;
  }
  std::string to_update;
  if (store->get_value(kSelectiveSyncToUpdateListKey, &to_update))
    texts->second = std::move(to_update);
  std::vector<cloud_info_record> rows;
  if (store->load_cloud_info(rows)) {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    for (cloud_info_record& row : rows)
      cloud_info_cache_[row.path_hash] = std::move(row);
  }
  return true;
}

bool DatabaseSync::write_folder_selsync_lists(
    const std::u16string& folder,
    const std::pair<std::string, std::string>& texts) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  std::unique_ptr<FileCacheSqlite> separate;
  FileCacheSqlite* store = folder_store(folder, &separate);
  if (!store)
    return false;
  sqlite_transaction tx(store);
  return tx.begin() &&
         store->set_value(kSelectiveSyncIgnoreListKey, texts.first) &&
         store->set_value(kSelectiveSyncToUpdateListKey, texts.second) &&
         tx.commit();
}

}  // namespace engine
