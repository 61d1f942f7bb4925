/*
 * Chooses where portable devices come from and implements the source backed by a folder tree. A
 * non-empty root gives a folder manager, an empty one the libmtp manager. The folder manager
 * treats a device id as a subfolder, reads its settings file and hands the parsed map to the
 * device it opens. That device turns an object id into a relative path, looks for a failure the
 * settings demand, and then asks the file system. Settings and storages are fixed when the device
 * is opened, while folders and files are looked up on each call.
 */
#include "platform/portable/portable_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

namespace fs = std::filesystem;

portable_reader::~portable_reader() = default;
portable_device::~portable_device() = default;
portable_device_manager::~portable_device_manager() = default;

namespace {

std::mutex g_portable_root_lock;
std::string g_portable_root;  // guarded by g_portable_root_lock

constexpr size_t kDefaultTransfer = 256 * 1024;
// An array rather than a pointer, so that sizeof gives its length; the terminator is counted too,
// hence the "- 1" where the prefix is cut off.
constexpr char kObjectPrefix[] = "o:";

// Splits each line at its first '=', so a value may contain more of them. Nothing is trimmed,
// lines without '=' are skipped, and the last of several equal keys wins. A missing file gives an
// empty map, which means defaults throughout.
std::map<std::string, std::string> read_settings(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Accepts files with Windows line ends, whose carriage return would otherwise become part of
    // the value.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// unchanged.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only the text after the last dot counts: "IMG.1.JPG" gives "jpg" and so image. A name without a
// dot has an empty extension and ends as unspecified.
portable_type type_of_name(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
  static const std::set<std::string> images = {"jpg", "jpeg", "png",
                                               "gif", "heic", "bmp"};
  static const std::set<std::string> videos = {"mp4", "mov", "avi", "3gp",
                                               "mkv"};
  static const std::set<std::string> audio = {"mp3", "m4a", "wav", "aac"};
  if (images.count(ext))
    return portable_type::image;
  if (videos.count(ext))
    return portable_type::video;
  if (audio.count(ext))
    return portable_type::audio;
  return portable_type::unspecified;
}

// Leaves the output alone for unknown text, including the empty text of an absent setting, so the
// caller must use it only on true.
bool parse_type(const std::string& text, portable_type* out) {
  static const std::map<std::string, portable_type> names = {
      {"image", portable_type::image},
      {"video", portable_type::video},
      {"audio", portable_type::audio},
      {"unspecified", portable_type::unspecified},
      {"other", portable_type::other},
      {"folder", portable_type::folder}};
  auto it = names.find(text);
  if (it == names.end())
    return false;
  *out = it->second;
  return true;
}

class file_reader : public portable_reader {
 public:
  explicit file_reader(int fd) : fd_(fd) {}
  ~file_reader() override { ::close(fd_); }
  int64_t read(char* buffer, size_t size) override {
    const ssize_t n = ::read(fd_, buffer, size);
    return n < 0 ? -1 : static_cast<int64_t>(n);
  }

 private:
  const int fd_;
};

// One device folder. Object ids: "DEVICE", the storage ids, and "o:" with
// the object's path below the device folder for everything else.
class folder_device : public portable_device {
 public:
  folder_device(fs::path folder, std::map<std::string, std::string> settings)
      : folder_(std::move(folder)), settings_(std::move(settings)) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".") && entry.is_directory(ec))
        names.push_back(name);
    }
    // Directory order is unspecified, and the ids come from the position, so sorting keeps them
    // stable. Folders "card" and "phone" become "s10001" and "s20001"; a storage.card override
    // replaces the first id and leaves the second as it is.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) {
      auto it = settings_.find("storage." + names[i]);
      std::string id("s");
      id += std::to_string(i + 1);
      id += "0001";
      if (it != settings_.end())
        id = it->second;
      storages_.push_back({id, names[i]});
    }
  }

  bool properties(const std::string& id, portable_object* out) override {
    *out = portable_object();
    out->id = id;
    if (id == kRoot) {
      out->name = folder_.filename().string();
      out->type = portable_type::other;
      return true;
    }
    std::string rel;
    // From here on rel is the path below the device folder, which is also the last part of the
    // per-object setting keys.
    if (!relative(id, &rel) || failing(rel, "properties"))
      return false;
    struct stat st;
    if (::stat((folder_ / rel).c_str(), &st) != 0)
      return false;
    out->parent_id = parent_id(rel);
    out->name = fs::path(rel).filename().string();
    // A storage reports no size, date or original name, and the type settings do not apply to it.
    if (is_storage(id)) {
      out->type = portable_type::other;
      return true;
    }
    out->original_name = out->name;
    // The name stays filled in even when the setting denies it; has_original_name is what tells
    // the caller, and folder_name() checks it.
    out->has_original_name = setting("no_original_name." + rel) != "1";
    if (S_ISDIR(st.st_mode)) {
      out->type = portable_type::folder;
    } else {
      out->size = static_cast<uint64_t>(st.st_size);
      out->type = type_of_name(out->name);
    }
    portable_type forced;
    // Applied after the file system's answer, so a setting wins over both the extension and the
    // folder type.
    if (parse_type(setting("type." + rel), &forced))
      out->type = forced;
    // Uses find instead of setting(), which cannot tell an empty value from an absent one: an
    // empty date means no date, an absent one falls back to the modification time.
    auto date = settings_.find("date." + rel);
    out->date_created = date != settings_.end()
                            ? date->second
                            : portable_date_text(st.st_mtime);
    return true;
  }

  bool children(const std::string& id, std::vector<std::string>* out) override {
    out->clear();
    if (id == kRoot) {
      for (const auto& [storage_id, name] : storages_)
        out->push_back(storage_id);
      return true;
    }
    std::string rel;
    if (!relative(id, &rel) || failing(rel, "children"))
      return false;
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_ / rel, ec))
      names.push_back(entry.path().filename().string());
    // An id that names a file fails here, because it cannot be opened as a directory.
    if (ec)
      return false;
    std::sort(names.begin(), names.end());
    // The child's id carries the whole path: "a.jpg" in "phone/DCIM" becomes "o:phone/DCIM/a.jpg",
    // which relative() can turn back without any table.
    for (const std::string& name : names)
      out->push_back(kObjectPrefix + rel + "/" + name);
    return true;
  }

  std::unique_ptr<portable_reader> open_content(const std::string& id,
                                                size_t* proposed) override {
    *proposed = 0;
    std::string rel;
    if (!relative(id, &rel) || failing(rel, "read"))
      return nullptr;
    // Blocks the calling thread while the object is held. It comes before the open, so a file put
    // in place during the wait is the one that is read.
    wait_for_release(rel);
    const int fd = ::open((folder_ / rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return nullptr;
    struct stat st;
    // Opening a directory for reading succeeds on POSIX systems, so the type is checked, and on
    // the descriptor, so that it concerns the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    const std::string buffer = setting("buffer");
    *proposed = buffer.empty() ? kDefaultTransfer
                               : static_cast<size_t>(std::stoull(buffer));
    return std::make_unique<file_reader>(fd);
  }

 private:
  std::string setting(const std::string& key) const {
    auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second;
  }
  // A path holds a single failure: "fail.phone/DCIM=children" stops the listing of that folder,
  // while its properties still work.
  bool failing(const std::string& rel, const std::string& what) const {
    return setting("fail." + rel) == what;
  }
  // A held object's content opens once its release file is in the device
  // folder, or after a minute (a test that stopped early leaves no reader
  // waiting for ever).
  void wait_for_release(const std::string& rel) const {
    const std::string release = setting("hold." + rel);
    // The release name must be a plain name directly in the device folder; an empty one means that
    // the object is not held.
    if (release.empty() || release.find('/') != std::string::npos ||
        release == "." || release == "..")
      return;
    // The steady clock keeps the limit at a minute even if the system time is changed. When it
    // runs out, the content opens as if released.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::error_code ec;
    while (!fs::exists(folder_ / release, ec) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool is_storage(const std::string& id) const {
    for (const auto& s : storages_) {
      if (s.first == id)
        return true;
    }
    return false;
  }
  // The object's path below the device folder, without "." or "..".
  bool relative(const std::string& id, std::string* rel) const {
    // Storage ids come first and stand for their folder's name, so "s10001" may give "phone".
    // Other ids need the object prefix, and "o:phone/DCIM" gives "phone/DCIM".
    for (const auto& [storage_id, name] : storages_) {
      if (storage_id == id) {
        *rel = name;
        return true;
      }
    }
    if (!id.starts_with(kObjectPrefix))
      return false;
    *rel = id.substr(sizeof(kObjectPrefix) - 1);
    // Compares whole path components, so a file called "a..b" is accepted while ".." as a step is
    // not.
    for (const auto& part : fs::path(*rel)) {
      if (part == ".." || part == ".")
        return false;
    }
    // A leading slash must be refused because joining an absolute path to folder_ would discard
    // folder_.
    return !rel->empty() && rel->front() != '/';
  }
  // "phone/DCIM/a.jpg" gives "o:phone/DCIM". "phone/DCIM" gives the storage id of "phone" rather
  // than "o:phone", so that it matches what the root lists, and "phone" itself gives the root.
  std::string parent_id(const std::string& rel) const {
    const size_t slash = rel.find_last_of('/');
    if (slash == std::string::npos)
      return kRoot;
    const std::string parent = rel.substr(0, slash);
    for (const auto& [storage_id, name] : storages_) {
      if (name == parent)
        return storage_id;
    }
    return kObjectPrefix + parent;
  }

  const fs::path folder_;
  const std::map<std::string, std::string> settings_;
  std::vector<std::pair<std::string, std::string>> storages_;  // id, folder
};

class folder_manager : public portable_device_manager {
 public:
  explicit folder_manager(fs::path root) : root_(std::move(root)) {}

  bool device_ids(std::vector<std::string>* out) override {
    out->clear();
    // The presence of either key makes the listing fail; its value is not looked at.
    const auto failing = read_settings(root_ / ".manager");
    if (failing.count("count") || failing.count("ids"))
      return false;
    std::error_code ec;
    if (!fs::exists(root_, ec))
      return true;  // a machine without portable devices
    for (const auto& entry : fs::directory_iterator(root_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".") && entry.is_directory(ec))
        out->push_back(name);
    }
    std::sort(out->begin(), out->end());
    return !ec;
  }
  std::string friendly_name(const std::string& id) override {
    return named(id, "friendly_name");
  }
  std::string description(const std::string& id) override {
    return named(id, "description");
  }
  bool is_mass_storage(const std::string& id) override {
    // The settings map is a temporary copy, so the entry that [] adds for an absent key is lost
    // with it.
    return settings(id)["mass_storage"] == "1";
  }
  portable_open open(const std::string& id,
                     const portable_client_info& client,
                     std::unique_ptr<portable_device>* out) override {
    out->reset();
    if (!known(id))
      return portable_open::failed;
    auto s = settings(id);
    const std::string how = s["open"];
    if (how == "failed")
      return portable_open::failed;
    // Denies only a client that did not ask for read access alone; any value not named in these
    // tests opens normally.
    if (how == "read_only" && !client.read_only)
      return portable_open::access_denied;
    if (how == "no_content")
      return portable_open::no_content;
    *out = std::make_unique<folder_device>(root_ / id, std::move(s));
    return portable_open::ok;
  }

 private:
  // The id becomes one path component below the root, so a slash or a leading dot is refused
  // before the folder is looked for.
  bool known(const std::string& id) const {
    if (id.empty() || id.starts_with(".") || id.find('/') != std::string::npos)
      return false;
    std::error_code ec;
    return fs::is_directory(root_ / id, ec);
  }
  // Read from disk on each call, so an edited file shows in the manager's next answer, but not in
  // a device that is already open.
  std::map<std::string, std::string> settings(const std::string& id) const {
    if (!known(id))
      return {};
    return read_settings(root_ / id / ".device");
  }
  std::string named(const std::string& id, const std::string& key) const {
    if (!known(id))
      return {};
    auto s = settings(id);
    auto it = s.find(key);
    // A known device without the key goes by its id; a key with an empty value gives an empty
    // name.
    return it != s.end() ? it->second : id;
  }

  const fs::path root_;
};

}  // namespace

// Takes effect for managers made afterwards; an existing folder manager keeps its own copy of the
// root.
void set_portable_device_root(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_portable_root_lock);
  g_portable_root = root;
}

std::string portable_device_root() {
  std::lock_guard<std::mutex> hold(g_portable_root_lock);
  return g_portable_root;
}

std::unique_ptr<portable_device_manager> make_portable_device_manager() {
  // Works on a copy, so the lock is not held while the manager is built.
  const std::string root = portable_device_root();
  if (!root.empty())
    return make_folder_device_manager(root);
  return make_mtp_device_manager();
}

std::unique_ptr<portable_device_manager> make_folder_device_manager(
    const std::string& root) {
  // The root is not checked here; if it does not exist, the manager simply lists no devices.
  return std::make_unique<folder_manager>(root);
}

std::string portable_date_text(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  // localtime_r fills this local structure instead of a shared one, so threads do not overwrite
  // each other's result.
  std::tm local{};
  if (!::localtime_r(&t, &local))
    return {};
  char text[64];
  // The structure counts years from 1900 and months from 0: tm_year 100 and tm_mon 0 print as
  // "2000/1".
  std::snprintf(text, sizeof(text), "%d/%d/%d %d:%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace platform
