/*
 * Copies, measures and orders the browser's item records. A copy is independent of its source: the
 * thumbnail's pixels are duplicated, and copy assignment goes through the copy constructor and
 * then the move. Sorting uses one ICU collator for the whole process, opened at the first
 * comparison, and falls back to plain UTF-16 unit order when it cannot be opened.
 */
#include "client/finder/data/file_item_info.h"

#include <QImage>

#include <unicode/ucol.h>

#include <memory>

namespace {

std::unique_ptr<QImage> CopyOf(const std::unique_ptr<QImage>& image) {
  // QImage's own copy constructor shares the pixels until one side writes; copy() duplicates them
  // at once.
  return image ? std::make_unique<QImage>(image->copy()) : nullptr;
}

// The default locale's collator, opened once; ucol_strcoll on one collator
// is safe from several threads.
UCollator* Collator() {
  // A failed open is kept as null and not retried.
  static UCollator* collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open(nullptr, &status);
    return U_SUCCESS(status) ? c : nullptr;
  }();
  return collator;
}

}  // namespace

FileItemInfo::FileItemInfo() = default;
FileItemInfo::~FileItemInfo() = default;
FileItemInfo::FileItemInfo(FileItemInfo&& other) noexcept = default;
FileItemInfo& FileItemInfo::operator=(FileItemInfo&& other) noexcept = default;

// Written out because unique_ptr cannot be copied. A new field must be added here by hand, or
// copies silently hold its default.
FileItemInfo::FileItemInfo(const FileItemInfo& other)
    : nIconIndex(other.nIconIndex),
      dwShellAttributes(other.dwShellAttributes),
      sFileName(other.sFileName),
      sFolderPath(other.sFolderPath),
      sOldName(other.sOldName),
      fileData(other.fileData),
      pThumbnail(CopyOf(other.pThumbnail)),
      bAdded(other.bAdded),
      bCloud(other.bCloud),
      dwState(other.dwState),
      nTypeImageId(other.nTypeImageId),
      bHidden(other.bHidden),
      bRemoved(other.bRemoved),
      nGeneration(other.nGeneration),
      sCloudParent(other.sCloudParent),
      sCloudInfo(other.sCloudInfo),
      sContentHash(other.sContentHash),
      nShareId(other.nShareId) {}

FileItemInfo& FileItemInfo::operator=(const FileItemInfo& other) {
  if (this == &other)
    return *this;
  // Copying first leaves this record whole if an allocation throws.
  FileItemInfo copy(other);
  *this = std::move(copy);
  return *this;
}

bool FileItemInfo::IsFolder() const {
  return (fileData.dwFileAttributes & kFileAttributeDirectory) &&
         (dwShellAttributes & kSfgaoFolder);
}

std::u16string FileItemInfo::FullPath() const {
  return sFolderPath + sFileName;
}

uint64_t FileItemInfo::Size() const {
  // Widened before the shift, since shifting 32 bits by 32 is undefined. High 1 and low 5 give
  // 4294967301; the default halves give the largest uint64_t.
  return (static_cast<uint64_t>(fileData.nFileSizeHigh) << 32) |
         fileData.nFileSizeLow;
}

bool FileItemNameLess(const FileItemInfo& a, const FileItemInfo& b) {
  static_assert(sizeof(UChar) == sizeof(char16_t));
  if (UCollator* c = Collator()) {
    return ucol_strcoll(c, reinterpret_cast<const UChar*>(a.sFileName.data()),
                        static_cast<int32_t>(a.sFileName.size()),
                        reinterpret_cast<const UChar*>(b.sFileName.data()),
                        static_cast<int32_t>(b.sFileName.size())) == UCOL_LESS;
  }
  return a.sFileName < b.sFileName;
}
