// The file lists the browser puts on the clipboard and into drags, and
// reads back from them (its own and those of other programs):
//
// | type | holds |
// |---|---|
// | "text/uri-list" | one file:// address a line, CR LF ended |
// | "x-special/gnome-copied-files" | "copy" or "cut", then one address a line |
// | "application/x-kde-cutselection" | "1" for a cut |
// | "application/x-zembra-cloud-items" | the browser's own: "copy" or "cut", then the cloud placeholder's address |
//
// A list of cloud items carries only the private type, so another program
// never receives the placeholder file (docs/file_browser_transfer.md).
//
//   QMimeData* data = finder_clipboard::MakeMimeData(paths, /*move=*/true, false);
//   finder_clipboard::Files files = finder_clipboard::Read(data);
//
// Reading takes only local absolute paths: file:// addresses without a
// host or with "localhost", percent escapes decoded, no NUL and no empty
// path; comment lines ("#") and other addresses are passed over.
//
// Thread-safety: pure functions; the QMimeData ones on the UI thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace finder_clipboard {

inline constexpr const char* kUriList = "text/uri-list";
inline constexpr const char* kGnomeCopied = "x-special/gnome-copied-files";
inline constexpr const char* kKdeCut = "application/x-kde-cutselection";
inline constexpr const char* kCloudItems = "application/x-zembra-cloud-items";

// "file://" and the path with every byte but A-Z a-z 0-9 - . _ ~ / escaped.
std::string EncodeFileUri(std::string_view path);
// The local path of a file:// address; false for anything else.
bool DecodeFileUri(std::string_view uri, std::string* path);
// The paths of a uri-list text (lines end in LF or CR LF).
std::vector<std::string> DecodeUriList(std::string_view text);
std::string EncodeUriList(const std::vector<std::string>& paths);
// "copy"/"cut" and the addresses; false when the first line is neither.
bool DecodeCopiedFiles(std::string_view text,
                       bool* move,
                       std::vector<std::string>* paths);
std::string EncodeCopiedFiles(const std::vector<std::string>& paths, bool move);

struct Files {
  std::vector<std::u16string> paths;
  bool move = false;         // the list was cut (or dragged to be moved)
  bool cloud_items = false;  // the browser's private list of cloud items
};

// The payload of `paths` (UTF-16 local paths): the three common types, or
// with `cloud_items` the private type only.
QMimeData* MakeMimeData(const std::vector<std::u16string>& paths,
                        bool move,
                        bool cloud_items);
// Reads a payload: the private type first, then the GNOME list, then the
// uri-list (a cut when the KDE mark says "1").
Files Read(const QMimeData* data);
// Whether `data` offers any file list at all.
bool HasFiles(const QMimeData* data);

}  // namespace finder_clipboard
