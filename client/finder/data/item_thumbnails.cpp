/*
 * Makes small pictures from image files, finds ready-made ones for videos in the desktop's cache,
 * and composes them into framed thumbnails and folder previews. File contents take one path: a
 * descriptor is read into memory, then the bytes are decoded and shrunk to the asked box, and a
 * null result means no picture. For a folder, one function picks and orders up to five pictures
 * and another considers the first four, so the order of that list decides what is seen. Nothing is
 * kept between calls.
 */
#include "client/finder/data/item_thumbnails.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

#include "client/finder/data/file_name_rules.h"
#include "common/crypto/md5.h"
#include "platform/text/utf.h"

namespace {

// Limits the encoded file, not the decoded picture; a file of exactly this size still passes.
constexpr off_t kMaxPictureBytes = 64 * 1024 * 1024;
// The cell size both sorts pictures into small and large and centres them when painted, so the two
// steps must keep using the same values.
constexpr int kCellWidth = 37;
constexpr int kCellHeight = 28;

// Shrinks to fit the box with the proportions kept and never enlarges: in a 100x100 box, 200x50
// becomes 100x25 while 50x40 stays as it is.
std::unique_ptr<QImage> Decode(const QByteArray& bytes, int width, int height) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // Integer scaling can bring a thin side to zero, as 5000x10 does in a 100x100 box (100x0), so
  // each side is held to at least one pixel.
  if (size.isValid() && (size.width() > width || size.height() > height))
    reader.setScaledSize(size.scaled(width, height, Qt::KeepAspectRatio)
                             .expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  if (image.isNull())
    return nullptr;
  // Readers that cannot scale while decoding.
  if (image.width() > width || image.height() > height)
    image = image.scaled(width, height, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  return std::make_unique<QImage>(
      image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Reads from offset 0 whatever the descriptor's position, and leaves that position alone. If the
// file shrinks after fstat, the part that was read is kept; an empty file fails.
bool ReadAll(int fd, QByteArray* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxPictureBytes)
    return false;
  out->resize(static_cast<qsizetype>(st.st_size));
  qsizetype got = 0;
  while (got < out->size()) {
    const ssize_t n = ::pread(fd, out->data() + got,
                              static_cast<size_t>(out->size() - got), got);
    if (n <= 0)
      break;
    got += n;
  }
  out->resize(got);
  return got > 0;
}

// O_NOFOLLOW refuses a link as the last path component. O_NONBLOCK keeps the open from hanging on
// a FIFO, which ReadAll then rejects as not a regular file.
int OpenNoFollow(const std::u16string& path) {
  return ::open(platform::utf16_to_utf8(path).c_str(),
                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// A video's thumbnail from the desktop's thumbnail cache.
std::unique_ptr<QImage> CachedVideoThumbnail(const std::u16string& path,
                                             int width,
                                             int height) {
  const std::string file = platform::utf16_to_utf8(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return nullptr;
  // A missing, stale or undecodable entry in the first directory falls through to the second.
  for (const char* dir : {"normal", "large"}) {
    const std::string thumb = FreedesktopThumbnailPath(file, dir);
    const int fd = ::open(thumb.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
      continue;
    QByteArray bytes;
    const bool read = ReadAll(fd, &bytes);
    ::close(fd);
    if (!read)
      continue;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // A thumbnail of an older version of the file is stale.
    if (reader.text(QStringLiteral("Thumb::MTime")) !=
        QString::number(static_cast<qint64>(st.st_mtim.tv_sec)))
      continue;
    if (std::unique_ptr<QImage> image = Decode(bytes, width, height))
      return image;
  }
  return nullptr;
}

}  // namespace

bool IsShellThumbnailType(int id) {
  switch (id) {
    case 38080:
    case 38082:
    case 38083:
    case 38084:
    case 38085:
    case 38140:
    case 38142:
      return true;
    default:
      return false;
  }
}

void ClearBitmapAlpha(QImage* image) {
  if (!image || image->isNull())
    return;
  // Straight alpha is needed before the mask: the colours are restored from their premultiplied
  // form while the alpha is still known.
  if (image->format() != QImage::Format_ARGB32)
    *image = image->convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image->height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image->scanLine(y));
    for (int x = 0; x < image->width(); ++x)
      row[x] &= 0x00FFFFFF;
  }
}

// Centres a smaller picture, so 60x40 in a 100x100 frame starts at (20, 30). A larger one starts
// at 0 and loses its right or bottom part.
QImage FrameThumbnail(const QImage& picture, int width, int height) {
  QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
  frame.fill(Qt::transparent);
  QPainter painter(&frame);
  painter.drawImage(std::max(0, (width - picture.width()) / 2),
                    std::max(0, (height - picture.height()) / 2), picture);
  painter.end();
  return frame;
}

// The descriptor stays open; closing it is left to the caller.
std::unique_ptr<QImage> ReadPictureFromFd(int fd, int width, int height) {
  QByteArray bytes;
  if (!ReadAll(fd, &bytes))
    return nullptr;
  return Decode(bytes, width, height);
}

std::unique_ptr<QImage> MakeFileThumbnail(const std::u16string& path,
                                          int width,
                                          int height) {
  const std::u16string ext = LowerExtension(path);
  if (ext == u".avi" || ext == u".mkv")
    return CachedVideoThumbnail(path, width, height);
  if (ext != u".bmp" && ext != u".gif" && ext != u".jpeg" && ext != u".jpg" &&
      ext != u".png")
    return nullptr;
  const int fd = OpenNoFollow(path);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<QImage> image = ReadPictureFromFd(fd, width, height);
  ::close(fd);
  return image;
}

std::string FreedesktopThumbnailPath(const std::string& path,
                                     const std::string& size_dir,
                                     const std::string& cache_root) {
  std::string root = cache_root;
  if (root.empty()) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache)
      root = std::string(cache) + "/thumbnails";
    else
      root = std::string(home ? home : "") + "/.cache/thumbnails";
  }
  // The cache names an entry by the MD5 of the file's encoded URI, so the encoding must match byte
  // for byte or the lookup misses.
  const QByteArray uri =
      QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded();
  md5_context md5;
  md5.update(uri.constData(), static_cast<size_t>(uri.size()));
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (uint8_t b : digest) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 0xF]);
  }
  return root + "/" + size_dir + "/" + name + ".png";
}

std::vector<QImage> CollectPreviewPictures(
    const std::vector<std::u16string>& files,
    const std::function<std::unique_ptr<QImage>(const std::u16string&)>& make,
    const std::function<bool()>& stopping) {
  std::vector<QImage> pictures;
  int small = 0;
  int large = 0;
  // The limit counts files of any kind, so a picture in tenth place is not reached.
  for (size_t i = 0; i < files.size() && i < 9; ++i) {
    if (stopping())
      break;
    if (!IsImageFile(files[i]))
      continue;
    std::unique_ptr<QImage> thumb = make(files[i]);
    if (!thumb || thumb->isNull())
      continue;
    if (thumb->height() > kCellHeight || thumb->width() > kCellWidth) {
      pictures.push_back(*thumb);
      if (++large == 2)
        break;
    } else {
      // Small pictures go in front, the latest first, and large ones at the back. Small 1, 2, 4
      // and then large 5, 6 give 4, 2, 1, 5, 6.
      pictures.insert(pictures.begin(), *thumb);
      if (++small == 4)
        break;
    }
  }
  return pictures;
}

QImage LayoutFolderPreview(const QImage& background,
                           const std::vector<QImage>& pictures) {
  QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  // An 88x80 background gives the origin (6, 10), which puts the first cell at (12, 24).
  const int x0 = std::max(0, (100 - background.width()) / 2);
  const int y0 = std::max(0, (100 - background.height()) / 2);
  if (!background.isNull())
    painter.drawImage(x0, y0, background);
  const QPoint cells[4] = {{x0 + 6, y0 + 14},
                           {x0 + 50, y0 + 14},
                           {x0 + 6, y0 + 48},
                           {x0 + 50, y0 + 48}};
  for (size_t i = 0; i < pictures.size() && i < 4; ++i) {
    const QImage& p = pictures[i];
    const int dx = std::max(0, (kCellWidth - p.width()) / 2);
    const int dy = std::max(0, (kCellHeight - p.height()) / 2);
    const QPoint at = cells[i] + QPoint(dx, dy);
    // A tall picture would spill below its cell, so it is left out of the lower row, and of the
    // upper row when it would end below 76. A wide one is still painted, and later cells may cover
    // its overhang.
    if (p.height() > kCellHeight && (i > 1 || at.y() + p.height() > 76))
      continue;
    painter.drawImage(at, p);
  }
  painter.end();
  return canvas;
}
