// DatabaseSync's in-memory copies of file-cache data: the namespace table,
// the cloud-info rows and upload paths by path key, and the URL table.
//
// Every write goes to the store first (under store_lock_) and reaches memory
// only when the store took it, except where noted (set_namespace_version and
// set_cloud_info_path change memory first, as their callers expect). Reads
// take cache_lock_ alone, so the frame and scan threads never wait for SQL.
//
// The URL table hands out one-byte indexes that journal entries carry in
// place of a download address's base text. A new text takes the lowest index
// that no text holds, so an index freed in an older file (keys 0, 1 and 3
// stored) is used again before a new one, and a table of 255 texts (0 to
// 254) is full: 255 means "no index".
#include "engine/database/database_sync.h"

#include <zlib.h>

#include <algorithm>

#include "engine/database/engine_constants.h"
#include "engine/database/path_key.h"
#include "platform/fs/folders.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

std::u16string from_ansi(const std::string& text) {
  std::u16string out;
  platform::code_page_to_utf16(platform::kCodePageAnsi, text, &out);
  return out;
}

bool has_local_path(const cloud_info_record& r) {
  return !r.cathe_path.empty() || !r.dl_path.empty() || !r.up_path.empty();
}

// The CRC-32 (zlib, initial value 0) of the namespace id in decimal.
uint32_t namespace_checksum(uint64_t ns) {
  std::string text = std::to_string(static_cast<int64_t>(ns));
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uInt>(text.size())));
}

}  // namespace

// --- Namespaces ---

bool DatabaseSync::reload_namespaces() {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return false;
  if (legacy_with_ignore_list())
    return true;
  std::map<uint64_t, namespace_record> loaded;
  bool ok = file_cache_store_->load_namespaces(loaded);
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  namespaces_ = std::move(loaded);
  return ok;
}

bool DatabaseSync::find_namespace(uint64_t ns, namespace_record* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  auto it = namespaces_.find(ns);
  if (it == namespaces_.end())
    return false;
  *out = it->second;
  return true;
}

bool DatabaseSync::find_namespace_by_path(const std::u16string& path,
                                          namespace_record* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  for (const auto& [ns, record] : namespaces_) {
    if (record.server_path_w == path) {
      *out = record;
      return true;
    }
  }
  return false;
}

bool DatabaseSync::put_namespace(namespace_record& record) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return false;
  record.checksum = namespace_checksum(record.ns);
  if (!file_cache_store_->put_namespace(record))
    return false;
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  namespaces_[record.ns] = record;
  return true;
}

bool DatabaseSync::set_namespace_version(const namespace_record& record,
                                         uint32_t version) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return false;
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    auto it = namespaces_.find(record.ns);
    if (it == namespaces_.end())
      return false;
    it->second.last_version = version;
  }
  return file_cache_store_->set_namespace_version(record.ns, version);
}

bool DatabaseSync::delete_namespace(const namespace_record& record) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_ || !file_cache_store_->delete_namespace(record.ns))
    return false;
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  return namespaces_.erase(record.ns) != 0;
}

bool DatabaseSync::list_namespace_paths(std::vector<std::u16string>* out) {
  out->clear();
  std::lock_guard<std::mutex> hold(cache_lock_);
  for (const auto& [ns, record] : namespaces_)
    out->push_back(record.server_path_w);
  return !out->empty();
}

bool DatabaseSync::copy_namespaces(std::map<uint64_t, namespace_record>* out) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  *out = namespaces_;
  return !out->empty();
}

// --- Cloud info and upload paths ---

bool DatabaseSync::get_cloud_info(const std::string& key_text,
                                  cloud_info_record* out) {
  if (!sync_db_open_.load())
    return false;
  std::lock_guard<std::mutex> hold(cache_lock_);
  auto it = cloud_info_cache_.find(key_text);
  if (it == cloud_info_cache_.end())
    return false;
  *out = it->second;
  return true;
}

bool DatabaseSync::get_cloud_info_field(const std::u16string& server_path,
                                        std::string* out) {
  if (!sync_db_open_.load())
    return false;
  std::string key_text =
      path_hash_hex(make_path_hash(engine::server_path(server_path)));
  std::lock_guard<std::mutex> hold(cache_lock_);
  auto it = cloud_info_cache_.find(key_text);
  if (it == cloud_info_cache_.end())
    return false;
  *out = it->second.dl_path;
  return true;
}

bool DatabaseSync::put_cloud_info(const cloud_info_record& record,
                                  bool insert_if_missing) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_ ||
      !file_cache_store_->put_cloud_info(record, insert_if_missing)) {
    return false;
  }
  std::string key_text = path_hash_hex(record.path_hash);
  std::string stale_copy;
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    if (!record.up_path.empty())
      upload_paths_[key_text] = from_ansi(record.up_path);
    if (has_local_path(record)) {
      cloud_info_cache_[key_text] = record;
    } else {
      // No local path left: the cached copy of the item goes.
      cloud_info_record& cached = cloud_info_cache_[key_text];
      stale_copy.swap(cached.cathe_path);
    }
  }
  if (!stale_copy.empty())
    remove_cache_file(stale_copy);
  return true;
}

void DatabaseSync::remove_cache_file(const std::string& utf8_path) {
  // The path comes from the database, which outlives the sync folder it was
  // written for and may have been edited: a file is removed only when its
  // folder, with every link resolved, lies in the current sync folder's
  // cache folder.
  local_path root = sync_root_path();
  size_t slash = utf8_path.rfind('/');
  if (root.empty() || utf8_path.empty() || utf8_path[0] != '/' ||
      slash == std::string::npos) {
    return;
  }
  std::string name = utf8_path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return;
  std::string cache_root =
      platform::real_path(platform::utf16_to_utf8(root.str()) + "/" +
                          platform::utf16_to_utf8(cache_folder_name));
  std::string folder =
      platform::real_path(slash == 0 ? "/" : utf8_path.substr(0, slash));
  if (cache_root.empty() || folder.empty() ||
      (folder != cache_root && !folder.starts_with(cache_root + "/"))) {
    return;
  }
  // A single file (a link itself, never its target); a folder stays.
  platform::remove_file(folder + "/" + name);
}

bool DatabaseSync::set_cloud_info_path(const std::string& key,
                                       int32_t kind,
                                       const std::string& value) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return false;
  std::string key_text = path_hash_hex(key);
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    auto [it, made] = cloud_info_cache_.try_emplace(key_text);
    cloud_info_record& cached = it->second;
    if (made)
      cached.path_hash = key_text;
    switch (kind) {
      case kCloudInfoServerPath:
        cached.server_path = value;
        break;
      case kCloudInfoCachePath:
        cached.cathe_path = value;
        break;
      case kCloudInfoUpPath:
        cached.up_path = value;
        break;
      case kCloudInfoDlPath:
        cached.dl_path = value;
        break;
      default:  // the key column and unknown kinds change nothing here
        break;
    }
  }
  if (!file_cache_store_->set_cloud_info_column(key, kind, value))
    return false;
  if (kind == kCloudInfoUpPath && !value.empty()) {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    upload_paths_[key_text] = from_ansi(value);
  }
  return true;
}

bool DatabaseSync::remove_cloud_info(const std::string& key) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_ || !file_cache_store_->delete_cloud_info(key))
    return false;
  std::string key_text = path_hash_hex(key);
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  upload_paths_.erase(key_text);
  cloud_info_cache_.erase(key_text);
  return true;
}

bool DatabaseSync::delete_cloud_info(const std::string& key) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_ || !file_cache_store_->clear_dl_path(key))
    return false;
  bool emptied = false;
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    auto it = cloud_info_cache_.find(path_hash_hex(key));
    if (it != cloud_info_cache_.end()) {
      it->second.dl_path.clear();
      emptied = !has_local_path(it->second);
    }
  }
  if (emptied)
    remove_cloud_info(key);
  return true;
}

bool DatabaseSync::clear_upload_path(const std::u16string& path) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  std::string key = make_path_hash(server_path(path));
  if (!file_cache_store_ ||
      !file_cache_store_->clear_upload_and_cache_path(key)) {
    return false;
  }
  std::string key_text = path_hash_hex(key);
  bool emptied = false;
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    upload_paths_.erase(key_text);
    auto it = cloud_info_cache_.find(key_text);
    if (it != cloud_info_cache_.end()) {
      it->second.up_path.clear();
      it->second.cathe_path.clear();
      emptied = it->second.dl_path.empty();
    }
  }
  if (emptied)
    remove_cloud_info(key);
  return true;
}

std::u16string DatabaseSync::get_local_path(const std::u16string& path) {
  // Asked for every file the engine hashes or uploads, and the table is
  // empty but for files put in from outside the sync folder: the path's
  // digest is worked out only when there is a table to look it up in.
  {
    std::lock_guard<std::mutex> hold(cache_lock_);
    if (upload_paths_.empty())
      return std::u16string();
  }
  std::string key_text = path_hash_hex(make_path_hash(server_path(path)));
  std::lock_guard<std::mutex> hold(cache_lock_);
  auto it = upload_paths_.find(key_text);
  return it == upload_paths_.end() ? std::u16string() : it->second;
}

bool DatabaseSync::load_upload_paths(
    std::map<std::string, std::u16string>* out) {
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  std::map<std::string, std::u16string> stored;
  if (!file_cache_store_ || !file_cache_store_->load_upload_paths(stored))
    return false;
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  for (auto& [key_text, path] : stored)
    upload_paths_[key_text] = std::move(path);
  *out = upload_paths_;
  return true;
}

// --- URL table ---

uint8_t DatabaseSync::intern_url(const std::string& url) {
  if (url.empty())
    return kNoUrlIndex;
  std::lock_guard<std::recursive_mutex> hold(store_lock_);
  if (!file_cache_store_)
    return kNoUrlIndex;
  int32_t index = 0;
  {
    std::lock_guard<std::mutex> hold_cache(cache_lock_);
    auto known = url_indexes_.find(url);
    if (known != url_indexes_.end())
      return known->second;
    // url_texts_ is ordered: the first gap in 0, 1, 2, ... is the lowest
    // free index.
    for (const auto& [used, text] : url_texts_) {
      if (used != index)
        break;
      ++index;
    }
    if (index >= kNoUrlIndex)
      return kNoUrlIndex;
  }
  if (file_cache_store_->put_url(index, url) != index)
    return kNoUrlIndex;
  uint8_t byte = static_cast<uint8_t>(index);
  std::lock_guard<std::mutex> hold_cache(cache_lock_);
  url_indexes_[url] = byte;
  url_texts_[byte] = url;
  last_url_index_ = std::max<int32_t>(last_url_index_, byte);
  return byte;
}

std::string DatabaseSync::get_url(uint8_t index) {
  std::lock_guard<std::mutex> hold(cache_lock_);
  auto it = url_texts_.find(index);
  return it == url_texts_.end() ? std::string() : it->second;
}

}  // namespace engine
