// The preview of an imported picture shown in the progress panel.
//
// Where a desktop has a shell thumbnail cache, this build looks in the
// freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails/{normal,large},
// the MD5 of the file's URI): an entry whose "Thumb::MTime" equals the
// file's modification time is used. Otherwise the JPEG is decoded with
// QImageReader at a reduced size (the decoder scales while it decodes) and
// turned upright by its Exif orientation.
//
// Size rule (the shell's request of 100 x 66): a picture of w x h that is
// portrait (w < h) with w / 100 >= 1 is asked at height h / (w / 100),
// otherwise one with h / 66 >= 1 at width w / (h / 66) (integer divisions),
// and the other side keeps its request. A result of at most 10 x 10 pixels
// is thrown away and the picture is made again at full quality.
//
//   QImage preview = MakeImportPreview(u"/sync/导入的照片/IMG_0001.JPG");
//
// Safety: only a regular file reached without following a link, of at most
// kMaxPreviewFileBytes, whose folder and name stay below the 256-character
// bounds, is read; anything else gives no preview (and a log line).
//
// Thread-safety: plain functions; MakeImportPreview does file work and
// belongs on the FILE thread.
#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

constexpr QSize kPreviewRequest(100, 66);
constexpr int64_t kMaxPreviewFileBytes = 64ll * 1024 * 1024;
constexpr size_t kMaxPreviewPathPart = 256;

// The size asked of the decoder for a picture of `picture` pixels.
QSize PreviewRequestSize(QSize picture);
// Whether a made preview is too small to use (at most 10 x 10).
bool PreviewTooSmall(QSize made);
// Whether `path` names a file the preview is made for (".jpg", any case).
bool IsPreviewCandidate(const std::u16string& path);
// The freedesktop cache file names for `path` ("<md5 of the URI>.png").
std::string ThumbnailCacheName(const std::string& absolute_path);

// The preview of `path`: a null image when none can be made.
QImage MakeImportPreview(const std::u16string& path);
