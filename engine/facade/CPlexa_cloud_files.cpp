// The engine object's requests on files that may lie only in the cloud, only
// on the local disk, or in both places: what each decides before it hands
// the work to the cloud-file operations (sync thread) or to the network
// command object (frame message).
//
// A path list is split into cloud items (paths the journal holds whose
// content is, or is meant to stay, in the cloud) and local files (any other
// path that exists on the disk); a path that is neither counts in no list.
// A destination that selective sync keeps off the disk ("excluded") cannot
// receive local files through the local sync: local files are uploaded into
// it instead (a copy leaves them in place; a move first takes them out of
// the sync folder into a staging folder of the cache), and only the cloud
// items go through the web interface. Into any other destination the whole
// list goes through the web interface, which needs at least one cloud item.
//
// Every list that reaches the web interface carries only paths inside the
// sync folder: a path without a server path would become an empty node (the
// cloud root, to a careless reader), so it is left out, and a request left
// with nothing to carry is not sent.
#include <algorithm>

#include "common/dll_factory/dll_utility.h"
#include "common/dll_factory/locale_resources.h"
#include "common/utils/file_ex.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "engine/facade/CPlexa.h"
#include "engine/facade/plexa_links.h"
#include "engine/facade/plexa_messages.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace engine {

using namespace facade;

namespace {

// Locale texts of the tip shown when a file cannot be staged.
constexpr uint32_t kStageFailedTitle = 15809;
constexpr uint32_t kStageFailedMessage = 15808;
constexpr int32_t kTipShowMs = 5000;
constexpr int32_t kTipKindFileError = 17;

// The components of a path joined again by single "/" (no empty ones), so
// that "/a//b/" and "/a/b" compare equal.
std::u16string normal_form(const std::u16string& path) {
  std::u16string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(u'/', i);
    if (j == std::u16string::npos)
      j = path.size();
    if (j > i) {
      out += u'/';
      out.append(path, i, j - i);
    }
    i = j + 1;
  }
  return out.empty() && !path.empty() && path[0] == u'/' ? u"/" : out;
}

std::u16string parent_of(const std::u16string& normal) {
  size_t slash = normal.rfind(u'/');
  if (slash == std::u16string::npos)
    return std::u16string();
  return slash == 0 ? std::u16string(u"/") : normal.substr(0, slash);
}

std::u16string file_name_of(const std::u16string& normal) {
  size_t slash = normal.rfind(u'/');
  return slash == std::u16string::npos ? normal : normal.substr(slash + 1);
}

std::u16string new_guid_text() {
  std::string bytes = dll_factory::new_guid_bytes();
  GUID g{};
  if (bytes.size() >= sizeof(GUID))
    std::copy_n(bytes.data(), sizeof(GUID), reinterpret_cast<char*>(&g));
  return platform::utf8_to_utf16(platform::guid_to_string(g));
}

std::string utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

}  // namespace

// ---- Handed on without decisions ----

HRESULT CPlexa::ConvertToCloudFile(const plexa_text_list* paths,
                                   int32_t value) {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::ConvertToCloudFile"),
                        [links, list = copy_list(paths), value]() mutable {
                          links->convert_to_cloud_file(value, std::move(list));
                        });
  return S_OK;
}

HRESULT CPlexa::ConvertToSyncFile(const plexa_text_list* paths, int32_t value) {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::ConvertToSyncFile"),
                        [links, list = copy_list(paths), value]() mutable {
                          links->convert_to_sync_file(value, std::move(list));
                        });
  return S_OK;
}

HRESULT CPlexa::CacheCloudFiles(const plexa_text_list* paths,
                                const char16_t* folder) {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::CacheCloudFiles"),
      [links, list = copy_list(paths), f = text_of(folder)]() mutable {
        links->cache_cloud_files(std::move(list), f);
      });
  return S_OK;
}

HRESULT CPlexa::RequestThumbnails(const plexa_text_list* paths) {
  plexa_links& links = get_plexa_links();
  for (const std::u16string& path : copy_list(paths))
    links.request_thumbnail(path, 0);
  return S_OK;
}

HRESULT CPlexa::UploadCloudFiles(const plexa_text_list* paths,
                                 const char16_t* destination) {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(
      FROM_HERE_NAMED("CPlexa::UploadCloudFiles"),
      [links, list = copy_list(paths), dest = text_of(destination)]() mutable {
        links->check_conflict(std::move(list), dest);
      });
  return S_OK;
}

HRESULT CPlexa::AddCloudDir(const char16_t* path) {
  server_path server = server_path_of(text_of(path));
  if (server.empty())
    return E_FAIL;
  auto r = std::make_unique<text_record>();
  r->text = utf8(server.str());
  post_payload(kMsgAddCloudDir, std::move(r));
  return S_OK;
}

HRESULT CPlexa::AddCloudFile(const char16_t* path, int32_t value) {
  plexa_links* links = &get_plexa_links();
  sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::AddCloudFile"),
                        [links, server = server_path_of(text_of(path)), value] {
                          links->add_cloud_file(server, value);
                        });
  return S_OK;
}

HRESULT CPlexa::SearchFile(const plexa_text_list* keywords,
                           const char16_t* folder) {
  auto r = std::make_unique<search_record>();
  for (const std::u16string& k : copy_list(keywords))
    r->keywords.push_back(utf8(k));
  r->folder = utf8(server_path_of(text_of(folder)).str());
  post_payload(kMsgSearchFile, std::move(r));
  return S_OK;
}

// ---- Requests with decisions ----

HRESULT CPlexa::DeleteCloudFiles(const plexa_text_list* paths,
                                 int32_t selector) {
  std::vector<std::u16string> all = copy_list(paths);
  std::vector<std::u16string> cloud, local;
  plexa_links* links = &get_plexa_links();
  links->split_cloud_and_local(all, &cloud, &local);
  if (cloud.empty())
    return E_FAIL;
  if (selector != 0) {
    sync_thread::PostTask(FROM_HERE_NAMED("CPlexa::DeleteCloudFiles"),
                          [links, all = std::move(all)]() mutable {
                            links->delete_cloud_files(std::move(all));
                          });
  }
  return S_OK;
}

HRESULT CPlexa::RenameCloudFile(const char16_t* path,
                                const char16_t* new_name) {
  std::u16string local = text_of(path);
  server_path server = server_path_of(local);
  if (server.empty())
    return E_FAIL;
  // A local file the client renames itself.
  if (!get_plexa_links().is_cloud_item(server) && path_exists(local))
    return E_FAIL;
  auto r = std::make_unique<rename_record>();
  r->path = local;
  r->new_name = text_of(new_name);
  post_payload(kMsgRenameCloudFile, std::move(r));
  return S_OK;
}

HRESULT CPlexa::CopyCloudFiles(const plexa_text_list* paths,
                               const char16_t* destination) {
  const std::u16string dest = text_of(destination);
  const server_path dest_server = server_path_of(dest);
  if (dest_server.empty())
    return E_FAIL;
  std::vector<std::u16string> all = copy_list(paths);
  std::vector<std::u16string> cloud, local;
  plexa_links& links = get_plexa_links();
  links.split_cloud_and_local(all, &cloud, &local);

  auto send = [&](std::vector<std::u16string> nodes) {
    auto r = std::make_unique<node_list_record>();
    r->paths = with_server_path(nodes);
    r->destination = dest_server.str();
    if (r->paths.empty())
      return false;
    post_payload(kMsgCopyCloudFiles, std::move(r));
    return true;
  };

  if (links.is_ignored_by_selective_sync(dest_server, true)) {
    if (!local.empty()) {
      plexa_text_list view{0, nullptr};
      std::vector<const char16_t*> texts;
      for (const std::u16string& p : local)
        texts.push_back(p.c_str());
      view.count = static_cast<uint32_t>(texts.size());
      view.texts = texts.data();
      UploadCloudFiles(&view, destination);
    }
    return !cloud.empty() && send(std::move(cloud)) ? S_OK : S_FALSE;
  }
  if (cloud.empty())
    return E_FAIL;
  return send(std::move(all)) ? S_OK : E_FAIL;
}

HRESULT CPlexa::MoveCloudFiles(const plexa_text_list* paths,
                               const char16_t* destination) {
  const std::u16string dest = text_of(destination);
  const std::u16string dest_normal = normal_form(dest);
  std::vector<std::u16string> remaining;
  for (const std::u16string& p : copy_list(paths)) {
    if (parent_of(normal_form(p)) != dest_normal)
      remaining.push_back(p);
  }
  if (remaining.empty())
    return S_FALSE;

  const server_path dest_server = server_path_of(dest);
  if (dest_server.empty())
    return E_FAIL;
  std::vector<std::u16string> cloud, local;
  plexa_links& links = get_plexa_links();
  links.split_cloud_and_local(remaining, &cloud, &local);

  auto send = [&](std::vector<std::u16string> nodes) {
    auto r = std::make_unique<node_list_record>();
    r->paths = with_server_path(nodes);
    r->destination = dest_server.str();
    if (r->paths.empty())
      return false;
    post_payload(kMsgMoveCloudFiles, std::move(r));
    return true;
  };

  if (!links.is_ignored_by_selective_sync(dest_server, true)) {
    if (cloud.empty())
      return E_FAIL;
    return send(std::move(remaining)) ? S_OK : E_FAIL;
  }

  // Into an excluded folder: the local files leave the sync folder for the
  // staging folder, one new folder each (two files of one name never meet),
  // and are uploaded from there.
  std::vector<std::u16string> staged;
  const std::u16string staging =
      sync_root_path().str() + u"/" + cache_folder_name + u"/.upload";
  for (const std::u16string& p : local) {
    if (!path_exists(p))
      continue;
    const std::u16string folder = staging + u"/" + new_guid_text();
    const std::u16string target = folder + u"/" + file_name_of(normal_form(p));
    bool moved = false;
    if (!sync_root_path().empty() && platform::make_dir_chain(utf8(folder))) {
      try {
        rename_file(p, target);
        moved = true;
      } catch (const std::exception& e) {
        ZLOG_WARNING(std::string("a file could not be staged for upload: ") +
                     e.what());
      }
    }
    if (moved) {
      staged.push_back(target);
    } else {
      dll_factory::locale_resources* texts =
          dll_factory::locale_resources::GetInstance();
      Fire_OnTips(texts->LoadString(kStageFailedTitle),
                  texts->LoadString(kStageFailedMessage), kTipShowMs,
                  kTipKindFileError, 0);
    }
  }
  if (!staged.empty()) {
    std::vector<const char16_t*> texts;
    for (const std::u16string& p : staged)
      texts.push_back(p.c_str());
    plexa_text_list view{static_cast<uint32_t>(texts.size()), texts.data()};
    UploadCloudFiles(&view, destination);
  }
  return !cloud.empty() && send(std::move(cloud)) ? S_OK : S_FALSE;
}

HRESULT CPlexa::GetCloudFileList(const char16_t* folder,
                                 cloud_item* buffer,
                                 uint32_t capacity,
                                 uint32_t* count) {
  const std::u16string f = text_of(folder);
  if (f.empty())
    return E_FAIL;
  if (!count)
    return E_POINTER;
  plexa_links& links = get_plexa_links();
  std::lock_guard<std::mutex> hold(listing_lock_);
  if (!links.cloud_listing_ready()) {
    *count = 0;
    return S_OK;
  }
  if (capacity == 0) {
    listing_.clear();
    file_journal_entry entry;
    if (comp_tree::GetInstance()->get_entry(local_path(f), &entry))
      links.build_cloud_listing(entry, &listing_);
    *count = static_cast<uint32_t>(listing_.size());
    return S_OK;
  }
  if (!buffer)
    return E_POINTER;
  const size_t n = std::min<size_t>(capacity, listing_.size());
  std::copy_n(listing_.begin(), n, buffer);
  *count = static_cast<uint32_t>(n);
  return S_OK;
}

}  // namespace engine
