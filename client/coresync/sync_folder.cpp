/*
 * Decides whether a path may serve as the sync folder, testing its text first and the system
 * after. IsValidSyncPathName judges the form of the path and the anchor it lies on, and
 * IsUsableSyncFolder adds what exists there. SyncFolderProblem walks through the same tests in the
 * same order to name the first that fails, so a rule added to one belongs in the other too.
 * Nothing is cached: the anchors are listed afresh for a check.
 */
#include "client/coresync/sync_folder.h"

#include <sys/stat.h>

#include "client/coresync/system_utils.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Folds ASCII letters only, whatever the locale; that is enough for the device names, which are
// plain ASCII.
char16_t Lower(char16_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  return true;
}

std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  // With <= the empty part after a trailing slash is kept: "/a/" gives "", "a" and "", and an
  // empty path gives one empty part. The views point into the caller's text, which must outlive
  // them.
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos)
      end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Absolute, no empty (but a trailing one), "." or ".." component, no
// control or forbidden character.
bool IsCleanAbsolutePath(std::u16string_view path) {
  if (path.empty() || path[0] != u'/')
    return false;
  for (char16_t c : path) {
    if (c < 0x20 || c == 0x7F)
      return false;
  }
  if (path.find_first_of(u"*?\"<>|:\\") != std::u16string_view::npos)
    return false;
  if (path == u"/")
    return true;
  std::u16string_view rest = path.substr(1);
  // "/" has returned above, so rest is not empty and back() is valid. Only one slash is dropped:
  // "/a/" leaves "a" and passes, while "/a//" leaves "a/", whose empty last part is refused.
  if (rest.back() == u'/')
    rest.remove_suffix(1);
  for (std::u16string_view part : Components(rest)) {
    if (part.empty() || part == u"." || part == u"..")
      return false;
  }
  return true;
}

}  // namespace

std::u16string SyncFolderIconName(const std::u16string& icon_file) {
  if (GetWindowsVersionCode() == 7 && icon_file == u"UserDirectoryXp.ico")
    return u"UserDirectoryWin7.ico";
  return icon_file;
}

int SetSyncFolderAppearance(const std::u16string& folder,
                            const std::u16string& icon_file) {
  // The icon (SyncFolderIconName) has nowhere to go: the folder keeps the
  // file manager's look, and nothing is written into it.
  (void)icon_file;
  const std::string desktop =
      platform::known_folder_path(platform::known_folder::desktop);
  const std::string target = utf16_to_utf8(folder);
  // The text comparison misses the desktop written with a trailing slash, as the lengths differ;
  // same_file is asked then.
  if (!desktop.empty() && (EqualsIgnoringCase(folder, utf8_to_utf16(desktop)) ||
                           platform::same_file(target, desktop)))
    return 0;
  return 1;
}

bool IsFreeOfDeviceNames(const std::u16string& path) {
  static const char16_t* const kNames[] = {
      u"con",  u"aux",  u"nul",  u"prn",  u"com0", u"com1", u"com2", u"com3",
      u"com4", u"com5", u"com6", u"com7", u"com8", u"com9", u"lpt0", u"lpt1",
      u"lpt2", u"lpt3", u"lpt4", u"lpt5", u"lpt6", u"lpt7", u"lpt8", u"lpt9"};
  for (std::u16string_view part : Components(path)) {
    for (const char16_t* name : kNames) {
      // Whole components are compared, so "/x/LPT1" is refused while "/x/con.txt" and "/x/com10"
      // pass.
      if (EqualsIgnoringCase(part, name))
        return false;
    }
  }
  return true;
}

bool IsValidSyncPathName(const std::u16string& path) {
  if (!IsCleanAbsolutePath(path))
    return false;
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  const SyncAnchor* anchor = FindSyncAnchor(anchors, path);
  if (!anchor || !anchor->space_known)
    return false;
  if (!IsFreeOfDeviceNames(path))
    return false;
  return !IsHfsFileSystem(anchor->fs_type);
}

bool IsUsableSyncFolder(const std::u16string& path) {
  if (!IsValidSyncPathName(path))
    return false;
  const std::string p = utf16_to_utf8(path);
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder; lstat below looks at the link
  // itself.
  if (::stat(p.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  // Nothing there (a dangling link is something).
  return ::lstat(p.c_str(), &st) != 0;
}

std::string SyncFolderProblem(const std::u16string& path) {
  if (!IsCleanAbsolutePath(path))
    return "its path is not a plain absolute path (a part that is empty, "
           "\".\" or \"..\", or a character a folder name may not hold)";
  const std::vector<SyncAnchor> anchors = ListSyncAnchors();
  const SyncAnchor* anchor = FindSyncAnchor(anchors, path);
  if (!anchor || !anchor->space_known)
    return "it is neither in your home folder nor on a drive of yours "
           "mounted below /media or /run/media";
  if (!IsFreeOfDeviceNames(path))
    return "a folder of its path bears a reserved device name";
  if (IsHfsFileSystem(anchor->fs_type))
    return "it lies on a Mac file system";
  // The path's form and anchor have passed by now, so what is left to fail is something that
  // exists but is no folder: a file, or a dangling link.
  if (!IsUsableSyncFolder(path))
    return "it is not a folder";
  // The account model makes a missing folder (DirectoryExists); one that is
  // still missing could not be made. Nothing is made here.
  if (!platform::is_directory(utf16_to_utf8(path)))
    return "it does not exist and could not be made";
  if (!IsBelowDriveRoot(path))
    return "it is the top of its drive or of your home folder, not a folder "
           "inside it";
  return std::string();
}

std::vector<std::u16string> GetSyncCandidateDrives() {
  std::vector<std::u16string> roots;
  for (const SyncAnchor& a : ListSyncAnchors()) {
    // space_known is not asked here, so a root in this list can still be turned down by
    // IsValidSyncPathName.
    if ((a.media == platform::volume_media::fixed ||
         a.media == platform::volume_media::removable) &&
        !a.fs_type.empty() && !IsHfsFileSystem(a.fs_type))
      roots.push_back(a.root);
  }
  return roots;
}

bool CreateSyncFolderShortcut(const std::u16string& sync_dir) {
  if (sync_dir.empty())
    return false;
  // The answer rests on the version code alone once there is a folder; no shortcut is made.
  return GetWindowsVersionCode() == 7;
}

std::u16string GetSingleInstanceMutexName() {
  return u"GlintSyncMutex{F2144F49-1DC8-46c2-ABA5-2B860D22449B}";
}
