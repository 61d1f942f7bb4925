/*
 * Turns the path of an imported JPEG into a small upright picture, or into a null image when a
 * check or the decoding fails. MakeImportPreview opens the file once and keeps that descriptor to
 * the end: its modification time decides whether a thumbnail cache entry is fresh, and the decoder
 * reads the same descriptor when none is. A decode that comes out tiny is repeated at full size
 * and scaled down afterwards. The helpers share nothing but a descriptor's read position, so a
 * reader that may run second seeks back to the start first.
 */
#include "client/coresync/import_preview.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/log/log.h"
#include "platform/text/utf.h"

QSize PreviewRequestSize(QSize picture) {
  const int w = picture.width();
  const int h = picture.height();
  QSize asked = kPreviewRequest;
  if (w <= 0 || h <= 0)
    return asked;
  // The test for a quotient of at least 1 also keeps the divisor from being zero. A 3000 x 4000
  // picture gives 3000 / 100 = 30 and 4000 / 30 = 133, so 100 x 133 is asked. A portrait narrower
  // than 100 falls to the second rule: 80 x 300 gives 300 / 66 = 4 and 80 / 4 = 20, so 20 x 66.
  if (w < h && w / kPreviewRequest.width() >= 1)
    asked.setHeight(h / (w / kPreviewRequest.width()));
  else if (h / kPreviewRequest.height() >= 1)
    asked.setWidth(w / (h / kPreviewRequest.height()));
  return asked;
}

bool PreviewTooSmall(QSize made) {
  // Both sides must be small: a strip of 10 x 66 is kept.
  return made.width() <= 10 && made.height() <= 10;
}

bool IsPreviewCandidate(const std::u16string& path) {
  // A shorter path would make `path.size() - 4` wrap around, and substr() would throw.
  if (path.size() < 4)
    return false;
  std::u16string tail = path.substr(path.size() - 4);
  for (char16_t& c : tail) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return tail == u".jpg";
}

std::string ThumbnailCacheName(const std::string& absolute_path) {
  const QByteArray uri =
      QUrl::fromLocalFile(QString::fromStdString(absolute_path)).toEncoded();
  return QCryptographicHash::hash(uri, QCryptographicHash::Md5)
             .toHex()
             .toStdString() +
         ".png";
}

namespace {

// `path` opened for reading when it is a regular file reached without a
// link and within the size bound; -1 otherwise. `*st` gets its status.
int OpenRegularForPreview(const std::string& path, struct stat* st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return -1;
  // The status comes from the open descriptor, not from the name, so the type and size checked
  // belong to the file that is read even if the name is replaced meanwhile. A file of exactly the
  // bound passes.
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode) ||
      st->st_size > kMaxPreviewFileBytes) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ThumbnailCacheHome() {
  // A relative or empty XDG_CACHE_HOME is ignored in favour of HOME; an empty result turns the
  // cache lookup off.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
    return xdg;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.cache";
  return {};
}

// The "Thumb::MTime" text of the PNG open at `fd` (read from its start,
// the text chunks before the image data); none when it has none or is no
// PNG. The descriptor stays open.
std::optional<std::string> ThumbnailMTime(int fd) {
  // fclose() below closes the descriptor it was given, so it gets a duplicate. The two share one
  // read position: the caller's descriptor is no longer at its start afterwards.
  const int copy = ::dup(fd);
  if (copy < 0)
    return std::nullopt;
  FILE* file = ::fdopen(copy, "rb");
  if (!file) {
    ::close(copy);
    return std::nullopt;
  }
  std::optional<std::string> found;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back here with a nonzero value, which skips the block and
  // goes on to the clean-up.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    // The limits must stand before png_read_info, which is where they take effect.
    png_set_user_limits(png, 4096, 4096);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_init_io(png, file);
    png_read_info(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
      if (texts[i].key && std::string(texts[i].key) == "Thumb::MTime" &&
          texts[i].text)
        found = std::string(texts[i].text, texts[i].text_length);
    }
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr,
                          nullptr);
  std::fclose(file);
  return found;
}

// A fresh entry of the freedesktop cache for the file of `mtime`.
QImage FromThumbnailCache(const std::string& path, int64_t mtime) {
  const std::string cache = ThumbnailCacheHome();
  if (cache.empty())
    return {};
  const std::string name = ThumbnailCacheName(path);
  for (const char* size : {"normal", "large"}) {
    struct stat st;
    const std::string file = cache + "/thumbnails/" + size + "/" + name;
    const int fd = OpenRegularForPreview(file, &st);
    if (fd < 0)
      continue;
    // The keys ("Thumb::MTime") hold "::", which Qt's reader folds: the
    // text chunks are read with libpng.
    if (ThumbnailMTime(fd) != std::to_string(mtime)) {
      ::close(fd);
      continue;
    }
    QFile in;
    // ThumbnailMTime moved the read position. Once the QFile has opened the descriptor it closes
    // it too; if the seek or the open fails, it is closed by hand.
    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      continue;
    }
    QImageReader reader(&in, "png");
    QImage image = reader.read();
    if (!image.isNull())
      return image;
  }
  return {};
}

// The decoder's image of the open file at `asked` (an invalid size: full).
QImage DecodePreview(int fd, QSize asked) {
  if (::lseek(fd, 0, SEEK_SET) != 0)
    return {};
  QFile in;
  if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return {};
  QImageReader reader(&in, "jpeg");
  // The rotation is applied by read() after scaling, so the scaled size must be given in the
  // stored orientation. A picture stored as 4000 x 3000 and turned by 90 degrees counts as 3000 x
  // 4000, is asked at 100 x 133, fits as 99 x 133, and is passed on as 133 x 99.
  reader.setAutoTransform(true);
  QSize picture = reader.size();
  if (!picture.isValid())
    return {};
  // The reader's size is the stored one; Exif orientations 5 to 8 stand
  // the picture on its side.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90)
    picture.transpose();
  if (asked.isValid()) {
    const QSize request = PreviewRequestSize(picture);
    QSize scaled = picture.scaled(request, Qt::KeepAspectRatio);
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
      scaled.transpose();
    // A very flat picture can lose a side: 10000 x 20 fits into 100 x 66 as 100 x 0, which becomes
    // 100 x 1.
    reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
  }
  return reader.read();
}

}  // namespace

QImage MakeImportPreview(const std::u16string& path16) {
  if (path16.empty() || !IsPreviewCandidate(path16))
    return {};
  const size_t slash = path16.find_last_of(u'/');
  const size_t folder_length = slash == std::u16string::npos ? 0 : slash;
  const size_t name_length =
      slash == std::u16string::npos ? path16.size() : path16.size() - slash - 1;
  // Lengths count UTF-16 units without the separating slash; 255 is the longest part accepted.
  if (folder_length >= kMaxPreviewPathPart ||
      name_length >= kMaxPreviewPathPart) {
    ZLOG_WARNING("import preview: the path is too long for a preview");
    return {};
  }
  const std::string path = platform::utf16_to_utf8(path16);
  struct stat st;
  const int fd = OpenRegularForPreview(path, &st);
  if (fd < 0) {
    ZLOG_INFO("import preview: not a regular file within the bound");
    return {};
  }
  QImage image = FromThumbnailCache(path, st.st_mtime);
  if (image.isNull()) {
    image = DecodePreview(fd, kPreviewRequest);
    // The full decode is already upright, so its size goes to PreviewRequestSize as it is. If it
    // fails, the tiny picture is dropped as well.
    if (!image.isNull() && PreviewTooSmall(image.size())) {
      const QImage full = DecodePreview(fd, QSize());
      image = full.isNull()
                  ? QImage()
                  : full.scaled(PreviewRequestSize(full.size()),
                                Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
  }
  ::close(fd);
  return image;
}
