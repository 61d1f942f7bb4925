// FileItemInfo: the file browser's record of one item, a file or folder of
// the local disk or a cloud-only entry that the engine knows and the disk
// does not hold. Every list, view and message of the browser carries items
// in this form.
//
//   FileItemInfo item;                 // dwState 1, sizes 0xFFFFFFFF
//   item.sFolderPath = u"/home/u/Sync/";
//   item.sFileName = u"a.txt";
//   item.FullPath();                   // "/home/u/Sync/a.txt"
//
// Paths use "/"; sFolderPath always ends in "/" (a removal marker holds the
// item's full path there instead). Times are FILETIME values: 100 ns units
// since 1601-01-01 UTC. The thumbnail is owned and deep-copied with the
// record.
//
// Thread-safety: a value; a record is used by one thread at a time and
// crosses threads by copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QImage;

// Attribute bits of `FileAttributeData::dwFileAttributes` (the values the
// browser's code tests): read-only when the owner may not write, hidden for
// a name with a leading ".", directory, normal for a plain file.
inline constexpr uint32_t kFileAttributeReadonly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
// The one shell attribute the browser sets: every folder, local or cloud.
inline constexpr uint32_t kSfgaoFolder = 0x20000000;

// An entry's attributes, times and size as the browser keeps them.
struct FileAttributeData {
  uint32_t dwFileAttributes = 0;
  uint64_t ftCreationTime = 0;
  uint64_t ftLastAccessTime = 0;
  uint64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0xFFFFFFFF;  // both halves: no size
  uint32_t nFileSizeLow = 0xFFFFFFFF;
};

struct FileItemInfo {
  FileItemInfo();
  FileItemInfo(const FileItemInfo& other);
  FileItemInfo& operator=(const FileItemInfo& other);
  FileItemInfo(FileItemInfo&& other) noexcept;
  FileItemInfo& operator=(FileItemInfo&& other) noexcept;
  ~FileItemInfo();

  // FILE_ATTRIBUTE_DIRECTORY and SFGAO_FOLDER both set.
  bool IsFolder() const;
  // sFolderPath followed by sFileName.
  std::u16string FullPath() const;
  // The size in bytes from its two halves.
  uint64_t Size() const;

  int32_t nIconIndex = 0;  // the icon registry's index; 0: none asked
  uint32_t dwShellAttributes = 0;
  std::u16string sFileName;
  std::u16string sFolderPath;
  std::u16string sOldName;  // a rename the watcher saw: the former name
  FileAttributeData fileData;
  std::unique_ptr<QImage> pThumbnail;  // may be absent
  bool bAdded = false;                 // new in its folder
  bool bCloud = false;                 // built from an engine entry
  uint32_t dwState = 1;                // sync-state flags
  int32_t nTypeImageId = 0;            // theme image of the type; 0: icon
  bool bHidden = false;                // the skip rule hides it
  bool bRemoved = false;               // a removal marker
  uint64_t nGeneration = 0;            // the views' request generation
  std::u16string sCloudParent;         // cloud: the parent as the engine says
  std::u16string sCloudInfo;           // cloud: the engine's second text
  std::u16string sContentHash;         // cloud: 40 upper-case hex digits
  uint64_t nShareId = 0;               // cloud: its share, when not parent's
};

// Orders a listing's local folders and files: by name in the default
// collation of the process's locale (ICU), strictly (names that compare
// equal are neither less than the other, so both stay in a multiset).
bool FileItemNameLess(const FileItemInfo& a, const FileItemInfo& b);
