/*
 * Answers the client's questions about its surroundings by reading the file system, mounts,
 * processes and adapters anew on each call, with nothing cached between calls. Drive questions run
 * through one path: ListSyncAnchors builds the candidates, FindSyncAnchor picks the one containing
 * a path, and ChooseSyncDriveFrom ranks them by free space. Process calls strip the ".exe" ending
 * and then search a single folder, normally the program folder. Several functions come as a pair,
 * where the variant taking a folder or list does the work and the plain one supplies the real
 * value. Failures come back as empty texts, false or null.
 */
#include "client/coresync/system_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "client/common/locale_pack.h"
#include "client/common/zembra_paths.h"
#include "platform/base/clock.h"
#include "platform/com/module_lock.h"
#include "platform/fs/file_version.h"
#include "platform/fs/folders.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/text/utf.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

constexpr char kInstallKey[] = "SOFTWARE\\Zembra Network\\Zembra";

std::u16string Ascii(const char* text) {
  return utf8_to_utf16(text);
}

// A lone "/" survives, because stripping it would turn the root into an empty path.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// True when `path` is `root` or lies below it (at a '/' boundary).
bool LiesIn(std::string_view path, std::string_view root) {
  // The root already ends in '/', so the boundary check below would look one character too far and
  // reject "/home".
  if (root == "/")
    return !path.empty() && path[0] == '/';
  // The boundary test keeps siblings apart: "/media/u/USB2" starts with "/media/u/USB", but its
  // next character is '2', so it does not lie in it.
  return path.size() >= root.size() &&
         path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Works byte by byte on A to Z only, so the result does not depend on the locale and multi-byte
// UTF-8 characters pass unchanged.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    c = Lower(c);
  return text;
}

// Needs anchor->root to be set first, since that is the path queried. The total size is required
// by the call but dropped.
void FillSpace(SyncAnchor* anchor) {
  uint64_t total = 0;
  anchor->space_known = platform::volume_space(utf16_to_utf8(anchor->root),
                                               &anchor->free_bytes, &total);
}

// The format must consume exactly one double. The longest text FormatByteSize can produce,
// "17179869184.00GB", fits the buffer easily.
std::u16string Printf(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return Ascii(buffer);
}

}  // namespace

// ---- Folders and clean-ups ----

std::u16string GetAppDataProductFolder(bool common) {
  std::string base;
  if (common) {
    base = "/var/lib";
  } else {
    // Only the base folder is created here; the product folders below it are left to whoever
    // writes into them.
    base = platform::known_folder_path(platform::known_folder::app_data);
    if (!base.empty() && !platform::is_directory(base))
      platform::make_dir_chain(base);
  }
  return utf8_to_utf16(base + "/Zembra Network/Zembra");
}

std::u16string GetShellExtFolder(bool common) {
  return GetAppDataProductFolder(common) + u"/shellext";
}

int RemoveStaleOverlayDlls(const std::u16string& folder) {
  const std::string dir = utf16_to_utf8(folder);
  std::vector<platform::dir_entry> entries;
  if (!platform::list_dir(dir, &entries))
    return 0;
  for (const platform::dir_entry& e : entries) {
    const std::string name = LowerAscii(e.name);
    // The search for the closing part starts 12 characters on, the length of "overlayext_{", so
    // "}.so" must follow the opening brace.
    const size_t start = name.find("overlayext_{");
    if (start == std::string::npos ||
        name.find("}.so", start + 12) == std::string::npos)
      continue;
    // The path uses the name as listed, not the lower-cased copy, because file names are
    // case-sensitive.
    const std::string path = dir + "/" + e.name;
    struct stat st;
    // lstat does not follow links, so a symbolic link or a folder with a matching name stays in
    // place.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      platform::remove_file(path);
  }
  return 0;
}

bool RemoveSendToShortcut() {
  return true;
}

bool ForceDeleteFile(const std::u16string& path) {
  if (path.empty())
    return false;
  const std::string file = utf16_to_utf8(path);
  struct stat st;
  // A symbolic link is examined as itself, so a link to a folder passes this check and the link
  // alone is removed.
  if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return false;
  // Links are left out because chmod would follow them and change the target's permissions.
  if (S_ISREG(st.st_mode))
    ::chmod(file.c_str(), st.st_mode | S_IWUSR);
  return ::unlink(file.c_str()) == 0;
}

bool NotifyAttributeChangeUpToRoot(const std::u16string& root,
                                   const std::u16string& path) {
  return !root.empty() && !path.empty();
}

// ---- Anchors ----

bool IsHfsFileSystem(std::string_view fs_type) {
  const std::string type = LowerAscii(std::string(fs_type));
  return type == "hfs" || type == "hfsplus";
}

// Builds the list from the current mounts on each call. Callers that keep a pointer from
// FindSyncAnchor must keep this vector alive and unchanged, since the pointer refers to an element
// of it.
std::vector<SyncAnchor> ListSyncAnchors() {
  std::vector<SyncAnchor> anchors;
  const std::vector<platform::mount_entry> mounts = platform::read_mounts();
  const std::string home = StripTrailingSlashes(
      platform::known_folder_path(platform::known_folder::home));
  if (!home.empty()) {
    SyncAnchor a;
    a.root = utf8_to_utf16(home);
    a.media = platform::volume_media::fixed;
    size_t best = 0;
    for (const platform::mount_entry& m : mounts) {
      // The longest mount point containing home is the file system that holds it. With equal
      // lengths the later entry wins, because a later mount covers an earlier one on the same
      // point.
      if (LiesIn(home, m.mount_point) && m.mount_point.size() >= best) {
        best = m.mount_point.size();
        a.fs_type = m.fs_type;
      }
    }
    FillSpace(&a);
    anchors.push_back(std::move(a));
  }
  std::string user;
  // Without a user name the media prefixes cannot be formed, so the list holds home at most.
  if (!platform::current_user_name(&user))
    return anchors;
  const std::string prefixes[] = {"/media/" + user + "/",
                                  "/run/media/" + user + "/"};
  for (size_t i = 0; i < mounts.size(); ++i) {
    const platform::mount_entry& m = mounts[i];
    bool below = false;
    // The mount point must be longer than the prefix, which ends in '/', so the user's media
    // folder itself is not an anchor.
    for (const std::string& p : prefixes)
      below = below || (m.mount_point.size() > p.size() &&
                        m.mount_point.compare(0, p.size(), p) == 0);
    if (!below)
      continue;
    // A later mount on the same point hides this one.
    bool hidden = false;
    for (size_t j = i + 1; j < mounts.size(); ++j)
      hidden = hidden || mounts[j].mount_point == m.mount_point;
    // The access check and the stored root both use the translated path, so later comparisons must
    // use paths in that form too.
    const std::string root =
        StripTrailingSlashes(platform::system_path(m.mount_point));
    if (hidden || ::access(root.c_str(), W_OK) != 0)
      continue;
    SyncAnchor a;
    a.root = utf8_to_utf16(root);
    a.fs_type = m.fs_type;
    a.media = platform::media_of(m);
    FillSpace(&a);
    anchors.push_back(std::move(a));
  }
  return anchors;
}

// Anchors can nest, for instance a mount inside another mount, so the longest containing root
// wins. The path is compared as text and need not exist.
const SyncAnchor* FindSyncAnchor(const std::vector<SyncAnchor>& anchors,
                                 std::u16string_view path) {
  const std::string p = utf16_to_utf8(path);
  const SyncAnchor* found = nullptr;
  for (const SyncAnchor& a : anchors) {
    if (LiesIn(p, utf16_to_utf8(a.root)) &&
        (!found || a.root.size() > found->root.size()))
      found = &a;
  }
  return found;
}

// True only if some anchor contains the path and its free-space query succeeded. The path itself
// is not checked for existence.
bool IsDriveAccessible(const std::u16string& path) {
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  const SyncAnchor* a = FindSyncAnchor(anchors, path);
  return a && a->space_known;
}

bool IsBelowDriveRoot(const std::u16string& path) {
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  const SyncAnchor* a = FindSyncAnchor(anchors, path);
  if (!a || !a->space_known)
    return false;
  // Anchor roots carry no trailing slash, so the path loses its own before the comparison;
  // otherwise "/media/u/USB/" would count as below "/media/u/USB".
  return utf8_to_utf16(StripTrailingSlashes(utf16_to_utf8(path))) != a->root;
}

std::u16string ChooseSyncDriveFrom(const std::vector<SyncAnchor>& anchors,
                                   const std::u16string& preferred,
                                   const std::u16string& fallback) {
  std::u16string result = fallback;
  // Starting from 0 with a strict comparison keeps the first of equal anchors. It also means that
  // an anchor with no free bytes can be chosen only as the preferred one.
  uint64_t best = 0;
  for (const SyncAnchor& a : anchors) {
    if (a.media != platform::volume_media::fixed ||
        IsHfsFileSystem(a.fs_type) || !a.space_known)
      continue;
    // The preferred root wins at once, whatever its free space, but only after passing the filter
    // above. It must match the anchor's text exactly, without a trailing slash.
    if (!preferred.empty() && preferred == a.root)
      return a.root;
    if (a.free_bytes > best) {
      best = a.free_bytes;
      result = a.root;
    }
  }
  return result;
}

std::u16string ChooseSyncDrive(const std::u16string& preferred) {
  const std::u16string home = utf8_to_utf16(StripTrailingSlashes(
      platform::known_folder_path(platform::known_folder::home)));
  return ChooseSyncDriveFrom(ListSyncAnchors(), preferred, home);
}

// Passes home as the preferred drive, so another drive is used only when home is no qualifying
// anchor.
std::u16string GetDefaultSyncFolder() {
  const std::u16string home = utf8_to_utf16(StripTrailingSlashes(
      platform::known_folder_path(platform::known_folder::home)));
  std::u16string root = ChooseSyncDrive(home);
  // Avoids a double slash when the chosen root is "/" itself.
  if (root != u"/")
    root += u"/";
  return root + GetLocalizedString(10069);
}

// ---- Processes ----

std::string GetProgramFolder() {
  std::string folder;
  if (!ZembraPathProvider(zembra::APP_FOLDER, &folder))
    return std::string();
  return folder;
}

std::string ProgramFileName(std::u16string_view image_name) {
  std::string name = utf16_to_utf8(image_name);
  // The ending is matched in any case, while the rest keeps its case: "Renewer.EXE" becomes
  // "Renewer". A bare ".exe" is left alone, as stripping it would give an empty name.
  if (name.size() > 4 && LowerAscii(name.substr(name.size() - 4)) == ".exe")
    name.resize(name.size() - 4);
  return name;
}

bool FindProcessByNameIn(const std::string& folder,
                         const std::u16string& image_name,
                         uint32_t* pid) {
  const std::string name = ProgramFileName(image_name);
  // A name with a slash is refused so that something like "../other/tool" cannot lead out of the
  // folder.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
    return false;
  const auto found = platform::list_own_processes(folder, name);
  if (found.empty())
    return false;
  // pid may be null when the caller only wants to know whether the program runs; it is left
  // untouched when nothing is found.
  if (pid)
    *pid = static_cast<uint32_t>(found.back().pid);
  return true;
}

bool FindProcessByName(const std::u16string& image_name, uint32_t* pid) {
  return FindProcessByNameIn(GetProgramFolder(), image_name, pid);
}

bool TerminateProcessesByNameIn(const std::string& folder,
                                const std::u16string& image_name) {
  const std::string name = ProgramFileName(image_name);
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos)
    return false;
  const pid_t self = ::getpid();
  bool any = false;
  for (const platform::own_process& p :
       platform::list_own_processes(folder, name)) {
    any = true;
    // The calling process is spared even if its own name matches, yet it still counts as found, so
    // the result can be true with nothing ended.
    if (p.pid != self)
      platform::end_process(p);
  }
  return any;
}

bool TerminateProcessesByName(const std::u16string& image_name) {
  return TerminateProcessesByNameIn(GetProgramFolder(), image_name);
}

void SleepFor(int64_t milliseconds) {
  // Zero and negative values return at once.
  if (milliseconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- Machine facts ----

int GetWindowsVersionCode() {
  return 7;
}

bool IsRunningUnderWow64() {
  return false;
}

std::u16string GetComputerDnsName() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is withheld from the call, so the name is
  // terminated even if it was cut.
  if (::gethostname(name, sizeof name - 1) != 0)
    return std::u16string();
  std::u16string text = utf8_to_utf16(name);
  if (text.size() > 200)
    text.resize(200);
  return text;
}

// A row matches when its six entries each equal the address byte or are negative. The table holds
// ints because -1 could not be told from 0xFF in a byte.
bool IsExcludedMacAddress(const uint8_t a[6]) {
  // -1 matches any byte.
  static const int kRows[][6] = {
      {0x44, 0x45, 0x53, 0x54, -1, -1},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x00, 0x50, 0x56, 0xC0, -1, -1},
      {0x00, 0xE0, 0x06, 0x09, 0x55, 0x66},
      {0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50},
      {0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01},
      {0x06, 0x00, 0xAF, 0x09, 0x0C, 0x00},
  };
  for (const auto& row : kRows) {
    bool match = true;
    for (int i = 0; i < 6 && match; ++i)
      match = row[i] < 0 || row[i] == a[i];
    if (match)
      return true;
  }
  return false;
}

bool GetPrimaryMacAddress(std::u16string* text) {
  text->clear();
  static const char* const kWords[] = {"PPP", "VMare", "Virtual", "SLIP",
                                       "P.P.P"};
  int visited = 0;
  for (const platform::network_adapter& a : platform::network_adapters()) {
    // Skipped adapters count too, so a usable twelfth adapter is never reached.
    if (++visited > 11)
      break;
    std::string description;
    // The type is tested before the device, so a PPP or SLIP adapter gets its wording even when it
    // has a device. These made-up descriptions exist to be caught by the word list below.
    if (a.type == 512)
      description = "PPP adapter " + a.name;
    else if (a.type == 256)
      description = "SLIP adapter " + a.name;
    else if (!a.has_device)
      description = "Virtual adapter " + a.name;
    else
      description = a.driver + " adapter " + a.name;
    // A short address sets skip first, and the check below then short-circuits, so the six-byte
    // reads never run past its end.
    bool skip = a.address.size() < 6;
    for (const char* word : kWords)
      skip = skip || description.find(word) != std::string::npos;
    if (skip || IsExcludedMacAddress(a.address.data()))
      continue;
    // Twelve digits and the terminator.
    char hex[13];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", a.address[0],
                  a.address[1], a.address[2], a.address[3], a.address[4],
                  a.address[5]);
    *text = Ascii(hex);
    return true;
  }
  return false;
}

std::u16string ReadInstallChannel() {
  platform::registry_key key;
  // A missing key and an unreadable value both give an empty text, so callers cannot tell them
  // apart.
  if (!key.open(platform::registry_hive::local_machine, kInstallKey))
    return std::u16string();
  std::string value;
  if (key.query_string("Channel", 261, &value) != platform::registry_read::ok)
    return std::u16string();
  return utf8_to_utf16(value);
}

std::u16string GetLauncherVersionTextIn(const std::string& folder) {
  if (folder.empty())
    return std::u16string();
  platform::file_version v;
  if (!platform::read_file_version(folder + "/zembra", &v))
    return std::u16string();
  const std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
      std::to_string(v.build) + "." + std::to_string(v.revision);
  return ReplaceAll(utf8_to_utf16(text), u".", u",");
}

std::u16string GetLauncherVersionText() {
  const std::string exe = platform::executable_path();
  const size_t slash = exe.rfind('/');
  // A path without a slash gives an empty folder, for which the lookup returns an empty text.
  return GetLauncherVersionTextIn(
      slash == std::string::npos ? std::string() : exe.substr(0, slash));
}

// ---- Texts and times ----

std::u16string FormatByteSize(uint64_t value, bool truncate) {
  const char* format;
  double quotient;
  if (value >= 1048576000ull) {
    format = "%.2lfGB";
    quotient = static_cast<double>(value) / 1073741824.0;
  } else if (value >= 1024000ull) {
    format = "%.2lfMB";
    quotient = static_cast<double>(value) / 1048576.0;
  } else if (value >= 1000ull) {
    format = "%.2lfKB";
    quotient = static_cast<double>(value) / 1024.0;
  } else {
    return Ascii((std::to_string(value) + "B").c_str());
  }
  // Cutting instead of rounding stops a value from showing as more than it is: 1023999 bytes are
  // 999.999 KB, printed as "999.99KB" rather than "1000.00KB".
  if (truncate)
    quotient = std::floor(quotient * 100.0) / 100.0;
  return Printf(format, quotient);
}

// Gives the share, or what is left of it, with one decimal. The order of the first two checks
// matters: a zero part is settled first, and the second then catches a zero whole before the
// division.
std::u16string FormatPercentage(uint64_t part,
                                uint64_t whole,
                                bool remaining,
                                bool truncate) {
  if (part == 0)
    return remaining ? u"100%" : u"0%";
  if (part >= whole)
    return remaining ? u"0%" : u"100%";
  const double p =
      static_cast<double>(part) * 100.0 / static_cast<double>(whole);
  // A small but nonzero part is shown as 0.1%, never as 0.0%.
  if (p < 0.1)
    return remaining ? u"99.9%" : u"0.1%";
  // Works in tenths of a percent so that truncation keeps one decimal. For 2 of 300, x is 6.67:
  // cut to 6 it prints "0.6%", uncut "0.7%". The remaining share is taken from 1000 tenths.
  double x = p * 10.0;
  if (truncate)
    x = std::trunc(x);
  return Printf("%.1lf", (remaining ? 1000.0 - x : x) / 10.0) + u"%";
}

std::u16string FormatUsedPercentage(uint64_t part, uint64_t whole) {
  return FormatPercentage(part, whole, false, false);
}

std::u16string ReplaceAll(std::u16string text,
                          std::u16string_view from,
                          std::u16string_view to) {
  // An empty pattern matches at every position, so the loop below could run forever.
  if (from.empty())
    return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::u16string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement containing the pattern is not replaced
    // again: "a." with "." to ".." gives "a.." and ends.
    at += to.size();
  }
  return text;
}

uint64_t UnixTimeToLocalFileTime(int32_t seconds) {
  const int64_t t = seconds;
  std::tm local = platform::current_clock().to_local_time(t * 1000000);
  // timegm reads the local fields as if they were UTC, so its result minus t is the zone's offset
  // at that moment, 28800 for eight hours ahead.
  const int64_t offset = static_cast<int64_t>(::timegm(&local)) - t;
  // 11644473600 is the number of seconds from 1601 to 1970. The sum is widened to 64 bits before
  // scaling to 100 ns units.
  return static_cast<uint64_t>(t + 11644473600LL + offset) * 10000000ull;
}

std::u16string GetLocalizedString(int id) {
  return LocalePackString(id);
}

bool IsWellFormedEmail(std::u16string_view text) {
  if (text.size() < 5 || text.size() > 55)
    return false;
  auto alnum = [](char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9');
  };
  if (!alnum(text[0]))
    return false;
  for (char16_t c : text) {
    if (!alnum(c) && c != '_' && c != '-' && c != '.' && c != '@')
      return false;
  }
  if (text.back() == '.')
    return false;
  const size_t at = text.find(u'@');
  if (at == std::u16string_view::npos ||
      text.find(u'@', at + 1) != std::u16string_view::npos)
    return false;
  const auto dots = std::count(text.begin() + at + 1, text.end(), u'.');
  if (dots < 1 || dots > 3)
    return false;
  // A dot may not touch the '@' on either side; this also rules out an empty first label of the
  // domain.
  return text.find(u"@.") == std::u16string_view::npos &&
         text.find(u".@") == std::u16string_view::npos;
}

bool IsValidNickname(std::u16string_view text) {
  // The symbols the form refuses, as listed (28 of them).
  static constexpr std::u16string_view kForbidden =
      u"`~!@#$^&*()=+[]{}\"|;'?/<>:,\\";
  if (text.find_first_of(kForbidden) != std::u16string_view::npos)
    return false;
  static constexpr std::u16string_view kBlanks = u" \t\r\n\v\f\u00A0\u3000";
  // At least one character must be something other than a blank, which also rejects the empty
  // text. Blanks around real characters are accepted and not trimmed.
  return text.find_first_not_of(kBlanks) != std::u16string_view::npos;
}

// ---- ClientStringSetter ----

ClientStringSetter* ClientStringSetter::Create(std::string* target) {
  return new ClientStringSetter(target);
}

// Each live setter holds the module count, which the destructor gives back, so the two calls must
// stay paired.
ClientStringSetter::ClientStringSetter(std::string* target) : target_(target) {
  platform::module_lock();
}

ClientStringSetter::~ClientStringSetter() {
  platform::module_unlock();
}

HRESULT ClientStringSetter::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  // Both interface ids give the same pointer. The added reference belongs to the caller, who must
  // release it.
  if (riid == IUnknown::iid || riid == IStringSetter::iid) {
    *object = static_cast<IStringSetter*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ClientStringSetter::AddRef() {
  return refs_.fetch_add(1) + 1;
}

ULONG ClientStringSetter::Release() {
  // The count is kept in a local because the object, including refs_, is gone after the delete.
  const ULONG left = refs_.fetch_sub(1) - 1;
  if (left == 0)
    delete this;
  return left;
}

// Replaces the target with exactly `length` bytes, so embedded zeros are kept and no terminator is
// needed. With length 0 the text is not read and may be null. The lock orders only Set calls on
// this setter; other uses of the target string are not covered.
HRESULT ClientStringSetter::Set(uint32_t length, const char* text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (length > 0)
    target_->assign(text, length);
  else
    target_->clear();
  return S_OK;
}
