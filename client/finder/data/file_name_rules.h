// The file browser's rules on names: which local entries are never listed
// (system files, temporary files, the sync folder's own cache folder),
// which names cannot exist in the cloud, which files are pictures, and the
// theme image that stands for an item of a given type.
//
//   InitTempExtensions();                        // once, before threads use it
//   if (IsSkippedName(u"Thumbs.db")) ...         // not listed, not searched
//   int image = GetFileTypeImageId(u"/s/a.jpg", false, false);   // 38084
//
// Lower-casing is ASCII only (each UTF-16 unit as the C library's tolower
// treats it). A name's extension runs from its last "." to its end, the dot
// included; a name whose only dot is its first character is all extension
// (".DS_Store"); no dot, no extension. Paths use "/"; the extension of a
// path is its last component's.
//
// Thread-safety: pure functions; the temporary-extension set is built once
// by InitTempExtensions (later calls change nothing) and only read after.
#pragma once

#include <string>
#include <string_view>

// Theme images of item types (0: the system's icon of the file is drawn).
inline constexpr int kImageSharedFolder = 38062;
inline constexpr int kImageEmptyFolder = 38060;
inline constexpr int kImagePictureFolder = 38061;
inline constexpr int kImageFolder = 38063;
inline constexpr int kImageNoExtension = 38120;

void InitTempExtensions();

// The tests of the skip rule.
bool IsIgnoredFileName(std::u16string_view name);
bool IsCacheFolderName(std::u16string_view name);
bool HasTempExtension(std::u16string_view name);
bool IsMarkerFileName(std::u16string_view name);
bool IsInvalidFileName(std::u16string_view name);
// The skip rule: the five tests above in order, true at the first that
// holds. Local entries it holds for are neither shown nor searched.
bool IsSkippedName(std::u16string_view name);

// The lower-cased extension of `path`'s last component (dot included).
std::u16string LowerExtension(std::u16string_view path);
// The last component of `path`.
std::u16string_view LastComponent(std::u16string_view path);

// The lower-cased extension is a picture's.
bool IsImageFile(std::u16string_view path);
// One of the first 19 files of `folder` (folders not counted; entries in
// name order, as the Windows file systems list them) is a picture.
bool FolderHasImages(const std::u16string& folder);
// `folder` directly holds a file named ".zembra".
bool IsSharedFolder(const std::u16string& folder);
// The image of `path`: for a folder (not by name only) 38062 shared, 38060
// empty, 38061 with pictures, else 38063; otherwise by the lower-cased
// extension (none 38120; ".exe", ".lnk", ".ico" and unknown ones 0).
int GetFileTypeImageId(const std::u16string& path,
                       bool is_folder,
                       bool by_name_only);
