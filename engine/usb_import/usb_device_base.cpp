/*
 * Decides whether a device's file is new and brings staged files into the target folder or to the
 * cloud. After init has set the folders and the known maps, is_new_device_file checks a file by
 * its device key, is_new_file checks the staged copy by its content hash, and import_file places a
 * new one. Both later steps add to the known maps, so files of one run are also compared with
 * those taken earlier in it. Results leave through tasks posted to the sync thread and through
 * dispatcher notifications.
 */
#include "engine/usb_import/usb_device_base.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/content_manager/journal_paths.h"
#include "engine/database/path_key.h"
#include "engine/database/sync_path.h"
#include "engine/usb_import/import_identity.h"
#include "engine/usb_import/jpeg_rotate.h"
#include "engine/usb_import/sync_usb_info_mgr.h"
#include "engine/usb_import/usb_import_dispatcher.h"
#include "engine/usb_import/usb_import_links.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPath = 260;

std::string usb_device_base_utf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

uint64_t file_size(const std::u16string& path) {
  struct stat st;
  // A file that cannot be examined counts as 0 bytes, the same as an empty one.
  if (::stat(usb_device_base_utf8(path).c_str(), &st) != 0)
    return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The name without its extension, and the extension with its dot.
void split_extension(const std::u16string& name,
                     std::u16string* stem,
                     std::u16string* extension) {
  const size_t dot = name.find_last_of(u'.');
  // A leading dot starts no extension: ".nomedia" is all stem, while "a.tar.gz" splits into
  // "a.tar" and ".gz".
  if (dot == std::u16string::npos || dot == 0) {
    *stem = name;
    extension->clear();
    return;
  }
  *stem = name.substr(0, dot);
  *extension = name.substr(dot);
}

std::u16string numbered(const std::u16string& stem,
                        int n,
                        const std::u16string& extension) {
  // "IMG", 1 and ".jpg" give "IMG(1).jpg".
  return stem + u"(" + platform::utf8_to_utf16(std::to_string(n)) + u")" +
         extension;
}

std::u16string parent_of(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? std::u16string()
                                       : path.substr(0, slash);
}

bool rotate_staged(const std::u16string& staged, bool rotate) {
  // True means that no rotation failed, not that one took place: a missing helper program also
  // lets the file pass unrotated.
  if (!rotate || !rotation_program_present())
    return true;
  return rotate_jpeg_with_helper(
      staged, usb_import_dispatcher::helper_folder());
}

void make_folder(const std::u16string& folder) {
  std::error_code ec;
  // The error is dropped here; a folder that could not be made shows when something is created in
  // it.
  std::filesystem::create_directories(usb_device_base_utf8(folder), ec);
}

std::u16string server_form(const std::u16string& local) {
  server_path out;
  // An empty result stands for a path without a server form, which import_file treats as a local
  // folder.
  if (!local_to_server_path(local_path(local), &out))
    return std::u16string();
  return out.str();
}

}  // namespace

// --- Helpers ---

std::string safe_device_name(const std::string& name,
                             const std::string& fallback) {
  // Both separators count, so "a\b/c.jpg" gives "c.jpg", and a name ending in a separator leaves
  // nothing and takes the fallback.
  const size_t slash = name.find_last_of("/\\");
  std::string last =
      slash == std::string::npos ? name : name.substr(slash + 1);
  // The limit counts bytes, not characters: 255 pass, 256 do not. "." and ".." would name a folder
  // instead of a file.
  if (last.empty() || last == "." || last == ".." ||
      last.size() > kMaxNameBytes)
    return fallback;
  // Read as unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative
  // and be taken for control characters.
  for (unsigned char c : last) {
    if (c < 0x20 || c == 0x7f)
      return fallback;
  }
  return last;
}

std::u16string join_path(const std::u16string& folder,
                         const std::u16string& name) {
  if (folder.empty())
    return name;
  if (folder.back() == u'/')
    return folder + name;
  return folder + u"/" + name;
}

std::u16string base_name(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string make_staging_slot(const std::u16string& parent) {
  make_folder(parent);
  std::string pattern = usb_device_base_utf8(join_path(parent, u"XXXXXX"));
  // mkdtemp writes the unique letters into the pattern itself, which afterwards is the slot's
  // path. A folder per file lets two files of the same name be staged side by side.
  if (!::mkdtemp(pattern.data()))
    return std::u16string();
  return platform::utf8_to_utf16(pattern);
}

void release_staging_slot(const std::u16string& staged_file) {
  ::rmdir(usb_device_base_utf8(parent_of(staged_file)).c_str());
}

bool is_directory(const std::u16string& path) {
  struct stat st;
  return ::stat(usb_device_base_utf8(path).c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool path_exists(const std::u16string& path) {
  platform::file_stat st;
  return platform::current_file_system().stat(usb_device_base_utf8(path),
                                              &st) == 0;
}

bool copy_device_file(const std::u16string& from, const std::u16string& to) {
  // Counted in UTF-16 units: 259 pass, 260 are refused before anything is touched.
  if (from.size() >= kMaxPath || to.size() >= kMaxPath)
    return false;
  std::error_code ec;
  std::filesystem::copy_file(
      usb_device_base_utf8(from), usb_device_base_utf8(to),
      std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

bool move_import_file(const std::u16string& from, const std::u16string& to) {
  if (from.size() >= kMaxPath || to.size() >= kMaxPath)
    return false;
  const std::string a = usb_device_base_utf8(from);
  const std::string b = usb_device_base_utf8(to);
  // A rename cannot cross file systems, so a failure falls back to copy and delete. Either way an
  // existing target is replaced, which is why import_file looks for a free name first.
  if (std::rename(a.c_str(), b.c_str()) == 0)
    return true;
  std::error_code ec;
  std::filesystem::copy_file(
      a, b, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    return false;
  // The copy is complete by now, so a source that cannot be deleted does not turn the move into a
  // failure.
  std::filesystem::remove(a, ec);
  return true;
}

bool rotation_program_present() {
  const std::u16string folder =
      usb_import_dispatcher::helper_folder();
  // Without a helper folder the answer is false, and rotate_staged then leaves files as they are.
  return !folder.empty() &&
         ::access(
             usb_device_base_utf8(
                 join_path(folder, platform::utf8_to_utf16(kRotationProgram)))
                 .c_str(),
             X_OK) == 0;
}

// --- usb_device_base ---

usb_device_base::usb_device_base() = default;
usb_device_base::~usb_device_base() = default;

bool usb_device_base::init(const std::u16string& staging_folder,
                           const std::u16string& target_folder,
                           const import_file_map& known_contents,
                           const import_file_map& known_device_files,
                           const USB_DEVICE_ITEM& device) {
  // `recorded_` and `imported_count_` are not touched here; they carry over from an earlier import
  // unless reset was called.
  staging_folder_ = staging_folder;
  target_folder_ = target_folder;
  known_contents_ = known_contents;
  known_device_files_ = known_device_files;
  device_ = device;
  return true;
}

void usb_device_base::reset() {
  staging_folder_.clear();
  target_folder_.clear();
  known_contents_.clear();
  known_device_files_.clear();
  recorded_.clear();
  imported_count_ = 0;
}

bool usb_device_base::is_new_device_file(const std::u16string& path,
                                         std::string* key) {
  // False covers both a key that cannot be made and a key already known; in the second case *key
  // is filled all the same.
  if (!local_file_device_key(path, *key))
    return false;
  return known_device_files_.find(*key) == known_device_files_.end();
}

bool usb_device_base::is_new_file(const std::u16string& staged,
                                  const std::string& device_key,
                                  std::string* content_hash,
                                  bool rotate,
                                  const std::u16string& target) {
  // The hash is taken before any rotation, since rotating rewrites the bytes and the known
  // contents could no longer match.
  if (!compute_content_hash(staged, *content_hash))
    return false;
  if (known_contents_.find(*content_hash) == known_contents_.end())
    return true;

  // The content is known but came under another device key or place, so the file is finished here:
  // it is recorded and handed to the sync thread as a copy. A false answer therefore does not mean
  // that the staged file is still free to use.
  import_file_item item;
  fill_local_import_item(staged, device_key, *content_hash, item);
  recorded_.push_back(item);
  const uint64_t size = file_size(staged);
  const bool rotated = rotate_staged(staged, rotate);

  COPY_FILE copy;
  copy.target = target;
  copy.size = size;
  copy.source = staged;
  copy.device_hash = device_key;
  copy.svr_hash = *content_hash;
  // After a failed rotation the copy is still posted, but without a target key.
  if (rotated)
    copy.target_key = make_path_hash(local_path(target));

  // Later files of this run with the same device key are now stopped by is_new_device_file, before
  // any staging.
  known_device_files_[device_key] = item;
  known_contents_[*content_hash] = item;
  if (!is_directory(target_folder_) &&
      !get_usb_import_links().folder_cloud_only(server_form(target_folder_)))
    make_folder(target_folder_);
  // The task holds the copy by value because it runs after this call has returned.
  get_usb_import_links().post_to_sync(
      FROM_HERE_NAMED("usb_device_base::is_new_file"),
      [copy] { sync_usb_info_mgr::GetInstance()->OnCopyFile(copy); });
  return false;
}

bool usb_device_base::import_file(const std::u16string& staged,
                                  const std::string& device_key,
                                  const std::string& content_hash,
                                  bool rotate,
                                  std::u16string* target) {
  import_file_item item;
  item.size = static_cast<int64_t>(file_size(staged));
  const bool rotated = rotate_staged(staged, rotate);
  std::string present_hash;
  // This hash describes the file as it is now, after rotation, and is what files in the target
  // folder are compared with; `content_hash` belongs to the bytes before it.
  compute_content_hash(staged, present_hash);
  fill_local_import_item(staged, device_key, content_hash, item);
  // A failed rotation ends the import before anything is moved or entered in the known maps.
  if (!rotated)
    return false;

  const std::u16string server_folder = server_form(target_folder_);
  const bool cloud_only =
      !server_folder.empty() &&
      get_usb_import_links().folder_cloud_only(server_folder);
  if (!cloud_only && !is_directory(target_folder_))
    make_folder(target_folder_);

  std::u16string stem;
  std::u16string ignored;
  std::u16string extension;
  // The stem comes from the wanted target and the extension from the staged file: target "A.jpg"
  // with staged "x.heic" gives "A(1).heic" when "A.jpg" is taken.
  split_extension(base_name(*target), &stem, &ignored);
  split_extension(base_name(staged), &ignored, &extension);

  int n = 1;
  // Tries names until one is free or holds the same content. With "IMG.jpg" and "IMG(1).jpg" taken
  // by other pictures, the target becomes "IMG(2).jpg" and n ends at 3.
  while (path_exists(*target)) {
    std::string existing;
    if (compute_content_hash(*target, existing) && existing == present_hash) {
      // The duplicate is recorded and its staged copy deleted only while the import runs; after a
      // stop the file is left where it is. Both cases answer false.
      if (usb_import_dispatcher::import_running()) {
        import_file_item duplicate;
        fill_local_import_item(staged, device_key, content_hash, duplicate);
        recorded_.push_back(duplicate);
        std::remove(usb_device_base_utf8(staged).c_str());
        release_staging_slot(staged);
        usb_import_dispatcher::NotifyCheckExistFile(
            static_cast<uint64_t>(item.size));
      }
      return false;
    }
    *target = join_path(target_folder_, numbered(stem, n, extension));
    ++n;
  }

  bool result = false;
  if (cloud_only) {
    std::u16string staged_stem;
    std::u16string staged_extension;
    const std::u16string staged_name = base_name(staged);
    split_extension(staged_name, &staged_stem, &staged_extension);
    std::u16string server = join_path(server_folder, staged_name);
    std::u16string new_name;
    // n goes on from the local search, so after "(2)" was chosen there, the first number tried
    // here is 3.
    while (get_usb_import_links().journal_has(server)) {
      new_name = numbered(staged_stem, n, staged_extension);
      server = join_path(server_folder, new_name);
      ++n;
    }
    std::vector<std::u16string> upload;
    // The upload receives paths and a folder but no separate name, so a new name has to be given
    // to the staged file itself. An empty name means that the first one was free.
    if (!new_name.empty()) {
      const std::u16string renamed = join_path(parent_of(staged), new_name);
      if (!move_import_file(staged, renamed))
        return false;
      upload.push_back(renamed);
      item.local_path = local_path(join_path(parent_of(*target), new_name));
    } else {
      upload.push_back(staged);
      item.local_path = local_path(*target);
    }
    // The slot is not released on this branch, because the file to be uploaded still lies in it.
    get_usb_import_links().upload_to_cloud(std::move(upload), server_folder);
    result = true;
  } else {
    result = move_import_file(staged, *target);
    item.local_path = local_path(*target);
    if (result)
      release_staging_slot(staged);
  }
  if (result) {
    ++imported_count_;
    // `local_path` has been set by now, so the notification and both maps carry the final place.
    usb_import_dispatcher::NotifyAddNewFile(item);
    known_device_files_[item.device_hash] = item;
    // is_new_file looks contents up by hash, so `name` has to hold the content hash for this entry
    // to be found again.
    known_contents_[item.name] = item;
  }
  return result;
}

}  // namespace engine
