// The pictures of the browser's items: a picture or video file's thumbnail
// as the desktop makes it, a folder's preview of up to four of its
// pictures, and the 100 x 100 frame every delivered thumbnail is drawn in.
//
//   std::unique_ptr<QImage> t = MakeFileThumbnail(u"/s/a.jpg", 94, 94);
//   QImage framed = FrameThumbnail(*t, 100, 100);   // centred, transparent
//
// Thumbnails of pictures (".bmp", ".gif", ".jpeg", ".jpg", ".png") are
// decoded with Qt's image readers, scaled down to fit the asked size with
// their proportions kept (a smaller picture keeps its size); videos
// (".avi", ".mkv") take the desktop's thumbnail from the freedesktop
// thumbnail cache ("$XDG_CACHE_HOME/thumbnails/{normal,large}/<MD5 of the
// file's URI>.png") when its "Thumb::MTime" is the file's time, else none.
// Files are opened without following a link at the last component.
//
// Thread-safety: pure functions and file reads; any thread.
#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Types whose thumbnail the desktop makes, by their type image: ".bmp",
// ".gif", ".jpeg", ".jpg", ".png", ".avi", ".mkv".
bool IsShellThumbnailType(int type_image_id);

// Sets the alpha of every pixel to 0 (a 32-bit copy is made when the
// picture has another format).
void ClearBitmapAlpha(QImage* image);

// A `width` x `height` transparent picture with `picture` drawn at
// (max(0, (width - w) / 2), max(0, (height - h) / 2)), clipped.
QImage FrameThumbnail(const QImage& picture, int width, int height);

// The desktop's thumbnail of a picture or video file fitted into
// `width` x `height`; null when none can be made.
std::unique_ptr<QImage> MakeFileThumbnail(const std::u16string& path,
                                          int width,
                                          int height);

// A picture read from an open descriptor (not closed); null when it is not
// one. Pictures above 64 MiB are refused.
std::unique_ptr<QImage> ReadPictureFromFd(int fd, int width, int height);

// The freedesktop thumbnail cache's file of `path` (file URI, MD5), under
// `cache_root` ("$XDG_CACHE_HOME/thumbnails" when empty), in `size_dir`
// ("normal" or "large").
std::string FreedesktopThumbnailPath(const std::string& path,
                                     const std::string& size_dir,
                                     const std::string& cache_root = "");

// The pictures of a folder preview, in their cells' order: from `files`
// (the folder's files in order, at most the first 9 looked at), each
// picture's thumbnail made by `make` at the cell size (37 x 28). A
// thumbnail wider or higher than the cell is a large one, appended (the
// collecting stops at the second); any other is put at the front (the
// collecting stops at the fourth). `stopping` ends it early.
std::vector<QImage> CollectPreviewPictures(
    const std::vector<std::u16string>& files,
    const std::function<std::unique_ptr<QImage>(const std::u16string&)>& make,
    const std::function<bool()>& stopping);

// The 100 x 100 preview: `background` centred, the pictures in the cells
// (x0 + 6, y0 + 14), (x0 + 50, y0 + 14), (x0 + 6, y0 + 48), (x0 + 50,
// y0 + 48), each centred in its 37 x 28 cell; a picture higher than the
// cell only in the top two cells and only when it ends by y 76; a fifth
// picture is not drawn.
QImage LayoutFolderPreview(const QImage& background,
                           const std::vector<QImage>& pictures);
