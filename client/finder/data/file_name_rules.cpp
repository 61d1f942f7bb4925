/*
 * Decides by name, and for folders by a look at the disk, what the browser skips and which theme
 * image it draws. Apart from the marker name, names are lower-cased and compared with lower-case
 * tables, so new table entries must be lower-case too. The temporary extensions are filled once,
 * by the first call that needs them or earlier by InitTempExtensions. Folder images come from a
 * chain of disk checks in which the first that holds wins; file images need only the extension.
 */
#include "client/finder/data/file_name_rules.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/utf.h"

namespace {

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

bool EndsWith(std::u16string_view s, std::u16string_view tail) {
  // The size test comes first: without it the start position would wrap below zero for a short
  // name.
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::set<std::u16string>& TempExtensions() {
  static std::set<std::u16string> set;
  return set;
}

std::once_flag g_temp_once;

void FillTempExtensions() {
  TempExtensions() = {u".@@@", u".$$$",  u".?~?", u"._mp",
                      u".tmp", u".temp", u".pch", u".ds_store",
                      u".ncb", u".suo",  u".idb", u".qdt"};
}

// The entries of `folder`, sorted by name, with whether each is a folder
// (links are not followed). Empty when the folder cannot be read.
struct Entry {
  std::string name;
  bool is_dir;
};
std::vector<Entry> ListSorted(const std::u16string& folder) {
  std::vector<Entry> out;
  const std::string narrow = platform::utf16_to_utf8(folder);
  DIR* dir = ::opendir(narrow.c_str());
  if (!dir)
    return out;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..")
      continue;
    bool is_dir = d->d_type == DT_DIR;
    // Some file systems leave d_type unknown; only then is an lstat spent on the entry.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::lstat((narrow + "/" + name).c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode);
    }
    out.push_back({name, is_dir});
  }
  ::closedir(dir);
  // By UTF-8 bytes, so "Z.txt" comes before "a.txt". FolderHasImages depends on this order to
  // choose its first 19 files.
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Stops at the first real entry, so a large folder costs no full listing. A folder that cannot be
// opened reads as empty.
bool HasAnyEntry(const std::u16string& folder) {
  DIR* dir = ::opendir(platform::utf16_to_utf8(folder).c_str());
  if (!dir)
    return false;
  bool found = false;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

struct TypeImage {
  const char16_t* ext;
  int image;
};
constexpr TypeImage kTypeImages[] = {
    {u".jpg", 38084},  {u".jpeg", 38083}, {u".png", 38085},
    {u".bmp", 38080},  {u".gif", 38082},  {u".dwg", 38081},
    {u".psd", 38086},  {u".xml", 38087},  {u".mp3", 38102},
    {u".wav", 38104},  {u".ape", 38100},  {u".irc", 38101},
    {u".ogg", 38103},  {u".apk", 38000},  {u".dll", 38001},
    {u".msi", 38003},  {u".iso", 38020},  {u".rar", 38021},
    {u".zip", 38022},  {u".htm", 38041},  {u".html", 38042},
    {u".pdf", 38043},  {u".doc", 38040},  {u".docx", 38040},
    {u".ppt", 38044},  {u".pptx", 38044}, {u".xls", 38047},
    {u".xlsx", 38047}, {u".txt", 38045},  {u".wps", 38046},
    {u".avi", 38140},  {u".flv", 38141},  {u".mkv", 38142},
    {u".mp4", 38143},  {u".rmvb", 38144}, {u".torrent", 38122},
    {u".url", 38124},
};

}  // namespace

void InitTempExtensions() {
  std::call_once(g_temp_once, FillTempExtensions);
}

std::u16string_view LastComponent(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  // A path that ends in "/" has an empty last component. The result points into `path` and lives
  // no longer than its text.
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string LowerExtension(std::u16string_view path) {
  const std::u16string_view name = LastComponent(path);
  // Searched in the last component only, so the dot in "/s.old/readme" does not count; "a.tar.GZ"
  // gives ".gz".
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos)
    return std::u16string();
  return Lower(name.substr(dot));
}

bool HasTempExtension(std::u16string_view name) {
  // Makes the set ready for callers that never ran InitTempExtensions; call_once also keeps two
  // threads from filling it together.
  InitTempExtensions();
  const std::u16string ext = LowerExtension(name);
  return !ext.empty() && TempExtensions().count(ext) != 0;
}

bool IsIgnoredFileName(std::u16string_view name) {
  static const std::array<std::u16string_view, 5> kIgnored = {
      u"desktop.ini", u"thumbs.db", u"pagefile.sys", u".zembra.cache",
      u"system volume information"};
  const std::u16string lower = Lower(name);
  // A suffix test, so "archive.download.fcg" matches as well; the names in kIgnored must match
  // whole.
  if (EndsWith(lower, u"download.fcg"))
    return true;
  if (std::find(kIgnored.begin(), kIgnored.end(), lower) != kIgnored.end())
    return true;
  if (HasTempExtension(lower))
    return true;
  if (lower.rfind(u"~$", 0) == 0)
    return true;
  return lower.rfind(u"~", 0) == 0 && LowerExtension(lower) == u".tmp";
}

bool IsCacheFolderName(std::u16string_view name) {
  return Lower(name) == u".zembra.cache";
}

bool IsMarkerFileName(std::u16string_view name) {
  // The second comparison keeps case: ".zembra" is a marker and ".Zembra" is not, though
  // IsInvalidFileName still refuses it.
  return IsIgnoredFileName(name) || name == u".zembra";
}

bool IsInvalidFileName(std::u16string_view name) {
  static const std::u16string_view kBad = u"/\\?*:|\"<>";
  // Counted in UTF-16 units: 244 pass, 245 do not.
  if (name.empty() || name.size() >= 245)
    return true;
  if (name.find_first_of(kBad) != std::u16string_view::npos)
    return true;
  // Whole names only, so "con" is refused and "con.txt" is not. The loop adds com0 to com9 and
  // lpt0 to lpt9.
  static const std::set<std::u16string> kReserved = [] {
    std::set<std::u16string> s = {u"con",
                                  u"aux",
                                  u"nul",
                                  u"prn",
                                  u".zembra",
                                  u"01234567",
                                  u"system volume information"};
    for (char16_t d = u'0'; d <= u'9'; ++d) {
      for (const char16_t* device : {u"com", u"lpt"}) {
        std::u16string name(device);
        name.push_back(d);
        s.insert(std::move(name));
      }
    }
    return s;
  }();
  return kReserved.count(Lower(name)) != 0;
}

bool IsSkippedName(std::u16string_view name) {
  return IsIgnoredFileName(name) || IsCacheFolderName(name) ||
         HasTempExtension(name) || IsMarkerFileName(name) ||
         IsInvalidFileName(name);
}

bool IsImageFile(std::u16string_view path) {
  // Not the set of kTypeImages: ".tiff" counts as a picture here yet has no theme image, while
  // ".psd" has one and does not count.
  static const std::array<std::u16string_view, 8> kPictures = {
      u".jpg", u".jpeg", u".bmp", u".png", u".gif", u".tif", u".tiff", u".tga"};
  const std::u16string ext = LowerExtension(path);
  return std::find(kPictures.begin(), kPictures.end(), ext) != kPictures.end();
}

bool FolderHasImages(const std::u16string& folder) {
  int files = 0;
  for (const Entry& e : ListSorted(folder)) {
    if (e.is_dir)
      continue;
    if (IsImageFile(platform::utf8_to_utf16(e.name)))
      return true;
    // Counted after the picture test, so the nineteenth file is still looked at and the twentieth
    // is not.
    if (++files == 19)
      break;
  }
  return false;
}

bool IsSharedFolder(const std::u16string& folder) {
  struct stat st {};
  const std::string marker = platform::utf16_to_utf8(folder) + "/.zembra";
  // lstat, so a link named ".zembra" counts even when its target is gone; a folder of that name
  // does not.
  return ::lstat(marker.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int GetFileTypeImageId(const std::u16string& path,
                       bool is_folder,
                       bool by_name_only) {
  // Shared comes first, because a folder that holds the marker and pictures must still show as
  // shared. By name only, a folder falls through to its extension and the disk is not touched.
  if (is_folder && !by_name_only) {
    if (IsSharedFolder(path))
      return kImageSharedFolder;
    if (!HasAnyEntry(path))
      return kImageEmptyFolder;
    if (FolderHasImages(path))
      return kImagePictureFolder;
    return kImageFolder;
  }
  const std::u16string ext = LowerExtension(path);
  if (ext.empty())
    return kImageNoExtension;
  for (const TypeImage& t : kTypeImages) {
    if (ext == t.ext)
      return t.image;
  }
  return 0;  // ".exe", ".lnk", ".ico" and the rest: the system's icon
}
