/*
 * Offers cloud items for copying or dragging through a small marker file, and acts when a copy of
 * that file is reported elsewhere. Begin stores the items and writes the marker; OnShellChange
 * recognises a copy by its file name, passes the stored items to the engine with the copy's
 * folder, and ends through Finish, which deletes both files and clears the state. Deletion goes
 * through one content check, used also by the start-up sweep and by detached threads, which share
 * only an atomic counter with the rest.
 */
#include "client/finder/cloud_data_operation.h"

#include <QClipboard>
#include <QGuiApplication>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "client/coresync/download_service.h"
#include "client/coresync/task_statistic.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "interfaces/plexa.h"
#include "platform/ipc/user_socket.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// The array holds a fifth byte, the terminator, so writing and comparing go by kContentSize
// instead of sizeof.
constexpr char kContent[] = "vvcp";
constexpr size_t kContentSize = 4;

CloudDataOperation* g_instance = nullptr;
std::atomic<int> g_removals{0};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A placeholder's name: 32 hexadecimal digits and ".qdt".
bool LooksLikePlaceholder(const std::string& name) {
  if (name.size() != 36 || !EndsWith(name, ".qdt"))
    return false;
  for (size_t i = 0; i < 32; ++i) {
    // The cast matters for non-ASCII names: isxdigit is undefined for a negative char.
    if (!isxdigit(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

std::u16string LastComponentOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CloudDataOperation* CloudDataOperation::GetInstance() {
  if (!g_instance)
    g_instance = new CloudDataOperation();
  return g_instance;
}

// Deletes no file: a placeholder still pending stays on disk until RemoveStalePlaceholders finds
// it.
void CloudDataOperation::DeleteInstance() {
  delete g_instance;
  g_instance = nullptr;
}

CloudDataOperation::CloudDataOperation() = default;

std::u16string CloudDataOperation::PlaceholderNameForGuid(
    const uint8_t g[16]) {
  // Bytes 78 56 34 12 give 12345678. The last byte is cast before its shift, because 0x80 or more
  // would not fit a signed int.
  const unsigned data1 = g[0] | g[1] << 8 | g[2] << 16 |
                         static_cast<unsigned>(g[3]) << 24;
  const unsigned data2 = g[4] | g[5] << 8;
  const unsigned data3 = g[6] | g[7] << 8;
  char text[40];
  std::snprintf(text, sizeof(text),
                "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", data1, data2,
                data3, g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return platform::utf8_to_utf16(std::string(text) + ".qdt");
}

std::u16string CloudDataOperation::BeginClipboardTransfer(
    const std::vector<std::u16string>& items,
    int kind,
    bool act_on_drop) {
  return Begin(items, kind, act_on_drop);
}

std::u16string CloudDataOperation::BeginDragTransfer(
    const std::vector<std::u16string>& items,
    int kind,
    bool act_on_drop) {
  return Begin(items, kind, act_on_drop);
}

std::u16string CloudDataOperation::Begin(
    const std::vector<std::u16string>& items,
    int kind,
    bool act_on_drop) {
  items_ = items;
  uint8_t guid[16];
  // Each early return from here on leaves the earlier placeholder, its name and the pending flag
  // as they were; only the items have changed.
  if (RAND_bytes(guid, sizeof(guid)) != 1)
    return std::u16string();
  // Data3 is little-endian, so its high byte is guid[7]: 0xAB becomes 0x4B, and the 13th digit of
  // the name is 4.
  guid[7] = (guid[7] & 0x0F) | 0x40;  // version 4 (Data3's high digit)
  guid[8] = (guid[8] & 0x3F) | 0x80;  // the variant
  std::string error;
  const int dir = platform::open_private_folder(kFolder, true, &error);
  if (dir < 0) {
    ZLOG_WARNING("no folder for the cloud placeholder: " + error);
    return std::u16string();
  }
  const std::u16string name = PlaceholderNameForGuid(guid);
  const std::string name8 = platform::utf16_to_utf8(name);
  // Created relative to the open folder, so the path is not looked up a second time; O_EXCL makes
  // an existing name fail instead of being overwritten.
  const int fd = ::openat(dir, name8.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  ::close(dir);
  if (fd < 0)
    return std::u16string();
  const ssize_t written = ::write(fd, kContent, kContentSize);
  ::close(fd);
  if (written != static_cast<ssize_t>(kContentSize))
    return std::u16string();
  // The previous placeholder is of no further use.
  if (!placeholder_path_.empty())
    RemovePlaceholderCopy(platform::utf16_to_utf8(placeholder_path_));
  placeholder_name_ = name;
  placeholder_path_ =
      platform::utf8_to_utf16(platform::private_folder_path(kFolder) + "/") +
      name;
  registered_ = true;
  kind_ = kind;
  act_on_drop_ = act_on_drop;
  return placeholder_path_;
}

// Compares the name alone, so the original matches as well as its copies. The empty check keeps a
// path ending in "/" from matching when there is no placeholder.
bool CloudDataOperation::IsPlaceholderFile(const std::u16string& path) const {
  return !placeholder_name_.empty() &&
         LastComponentOf(path) == placeholder_name_;
}

bool CloudDataOperation::GetItems(std::vector<std::u16string>* out) const {
  *out = items_;
  return true;
}

// With false only the pending flag falls: items, name and path stay until the next Begin. A second
// call returns at once.
void CloudDataOperation::Finish(bool delete_dropped_copy) {
  if (!registered_)
    return;
  if (delete_dropped_copy) {
    if (!dropped_copy_path_.empty()) {
      const std::string copy = platform::utf16_to_utf8(dropped_copy_path_);
      // Counted before the thread starts, so the count cannot read zero while a removal has yet to
      // run. The thread owns a copy of the path, as the member is cleared below.
      g_removals.fetch_add(1);
      std::thread([copy] {
        RemovePlaceholderCopy(copy);
        g_removals.fetch_sub(1);
      }).detach();
    }
    if (!placeholder_path_.empty())
      RemovePlaceholderCopy(platform::utf16_to_utf8(placeholder_path_));
    dropped_copy_path_.clear();
    placeholder_name_.clear();
    placeholder_path_.clear();
    act_on_drop_ = true;
    items_.clear();
  }
  registered_ = false;
}

void CloudDataOperation::OnShellChange(const std::u16string& path,
                                       int64_t event) {
  // Only an absolute path: a relative one would name a folder by the
  // client's own working folder.
  if (path.empty() || path[0] != u'/')
    return;
  if (event != kEventCreate)
    return;
  // The original carries the matching name too; without the full-path test, a report of its own
  // creation would end the transfer.
  if (path == placeholder_path_ || !IsPlaceholderFile(path))
    return;
  // When this is false the engine is not asked, but the copy is still removed and the clipboard
  // emptied.
  if (act_on_drop_) {
    DownloadService* service = DownloadService::GetInstance();
    platform::com_ptr<IPlexa2> engine(service ? service->plexa2() : nullptr);
    if (engine && !items_.empty()) {
      zembra_task_statistic::GetInstance()->ReportEvent("E1093", "");
      const std::u16string folder = path.substr(0, path.rfind(u'/') + 1);
      const std::string folder8 = platform::utf16_to_utf8(folder);
      // Adding an entry to a folder takes both write and search permission, tested here for the
      // effective user.
      if (::faccessat(AT_FDCWD, folder8.c_str(), W_OK | X_OK, AT_EACCESS) ==
          0) {
        // These pointers borrow from items_, which must stay unchanged until the engine call
        // returns; Finish clears it only afterwards.
        std::vector<const char16_t*> texts;
        for (const std::u16string& p : items_)
          texts.push_back(p.c_str());
        const plexa_text_list list{static_cast<uint32_t>(texts.size()),
                                   texts.data()};
        std::u16string destination = folder;
        // "/home/a/" becomes "/home/a", while the root "/" stays as it is.
        if (destination.size() > 1)
          destination.pop_back();
        engine->CacheCloudFiles(&list, destination.c_str());
      } else {
        qui::ZembraStyleMessageBox::ShowMessageBox(
            nullptr, qui::LocalizedStringOr(18400, u"权限不够,无法访问该路径"),
            u"Zembra", 0x30, nullptr, 0);
      }
    }
  }
  // Set first because Finish takes the copy to delete from this member.
  dropped_copy_path_ = path;
  Finish(true);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::clipboard()->clear();
}

bool CloudDataOperation::RemovePlaceholderCopy(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  // One byte larger than the content: a file that grew after fstat reads as five bytes and is
  // refused.
  char bytes[kContentSize + 1];
  const bool placeholder = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           st.st_size == static_cast<off_t>(kContentSize) &&
                           ::pread(fd, bytes, sizeof(bytes), 0) ==
                               static_cast<ssize_t>(kContentSize) &&
                           std::equal(bytes, bytes + kContentSize, kContent);
  ::close(fd);
  return placeholder && ::unlink(path.c_str()) == 0;
}

int CloudDataOperation::RemoveStalePlaceholders() {
  std::string error;
  const int dir = platform::open_private_folder(kFolder, false, &error);
  if (dir < 0)
    return 0;
  const std::string folder = platform::private_folder_path(kFolder);
  // On success the listing owns the descriptor and closedir closes it; only the failure branch
  // closes it directly.
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  int removed = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // The name test comes first, so other files are never opened. The current placeholder is not
    // spared, so this must run before a transfer begins.
    if (LooksLikePlaceholder(name) &&
        RemovePlaceholderCopy(folder + "/" + name)) {
      ++removed;
    }
  }
  ::closedir(listing);
  return removed;
}

int CloudDataOperation::PendingRemovalsForTesting() {
  return g_removals.load();
}
