// The skin source and the theme image cache of the XML-described windows.
//
// The skin is either an in-memory zip archive (the file "skin/default.zip"
// beside the client library, read once by the first XML window) or, with the
// switch "use-skin-test", the loose files of the folder "skin_test". Every
// skin image is decoded once and kept until the process ends:
//
//   CQDResourceBundle::InitSharedInstance();                  // start-up
//   const QImage* bitmap =
//       CQDResourceBundle::GetSharedInstance()->GetBitmapNamed(u"bk.png");
//
// A name that cannot be loaded (missing, empty, corrupt, neither ".png" nor
// ".jpg") yields a shared 32 x 32 opaque red placeholder and is tried again
// on the next request. Skin names stay inside the skin: a name with an empty,
// "." or ".." component or a leading '/' is refused, files of the skin folder
// are opened without following links, and an entry or file larger than
// kMaxSkinFileSize is refused.
//
// Thread-safety: the image map and the placeholder are guarded by the
// bundle's lock, so any thread may ask for images; decoding runs outside the
// lock. The skin source values are set on the UI thread during start-up and
// by the first XML window, before other threads read them.
#pragma once

#include <QImage>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The skin source. The "skin module" of this build is the path of the skin
// archive file; it is empty in test mode.
void SetSkinResourceModule(const std::string& archive_path);
const std::string& GetSkinResourceModule();
void SetSkinFolder(const std::u16string& folder);
const std::u16string& GetSkinFolder();
const std::u16string& GetSkinArchiveName();
bool IsSkinArchiveHeld();
void* GetSkinArchiveHandle();

// The largest skin file or archive entry that is read.
inline constexpr size_t kMaxSkinFileSize = 32u << 20;

// One decoded skin image, owned by the bundle.
class QDImage {
 public:
  explicit QDImage(QImage bitmap) : bitmap_(std::move(bitmap)) {}
  const QImage* bitmap() const { return &bitmap_; }

 private:
  QImage bitmap_;
};

class CQDResourceBundle {
 public:
  // Creates the one bundle; true. A second call is a failed debug check and
  // changes nothing.
  static bool InitSharedInstance();
  // The bundle; ends the process when called before InitSharedInstance.
  static CQDResourceBundle* GetSharedInstance();

  const QDImage& GetImageNamed(const std::u16string& name);
  const QImage* GetBitmapNamed(const std::u16string& name);
  const QDImage& GetEmptyImage();

  // A newly decoded bitmap, or nullptr.
  std::unique_ptr<QImage> LoadImage(const std::u16string& name);
  // The bytes of one skin file, or nullptr.
  std::shared_ptr<const std::vector<unsigned char>> LoadResourceBytes(
      const std::u16string& name);
  bool ReadSkinFile(const std::u16string& name,
                    std::unique_ptr<unsigned char[]>* buffer,
                    size_t* length);

  // Makes the zip archive in `buffer` the skin source; the buffer is not
  // copied and must live until the process ends. Only the first archive is
  // taken.
  static void SetSkinArchiveBuffer(const unsigned char* buffer, size_t length);

  // What the first XML window does: reads the archive of the skin module
  // into a buffer kept for the process's life and sets it. False when there
  // is no module or it cannot be read.
  static bool LoadSkinArchiveFromModule();

  // Forgets the bundle, the skin source and the archive (tests).
  static void ResetForTesting();

 private:
  CQDResourceBundle() = default;

  std::mutex lock_;
  std::map<std::u16string, std::unique_ptr<QDImage>> images_;  // lock_
  std::unique_ptr<QDImage> empty_image_;                       // lock_
};

// Whether `name` is a skin name that stays beneath the skin's root.
bool IsSafeSkinName(const std::string& name);
