/*
 * Translates lists of file paths to and from the clipboard's MIME formats. MakeMimeData encodes
 * paths as percent-escaped file URIs and stores them under one or several formats; Read tries
 * those formats in a fixed order and decodes the first usable one. Both directions share the same
 * URI and line helpers, so a change to an encoder needs the matching change in its decoder. Paths
 * are UTF-16 at the outer interface and UTF-8 bytes inside.
 */
#include "client/finder/views/finder_clipboard.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include <cctype>

#include "common/utils/hex_convert.h"
#include "platform/text/utf.h"

namespace finder_clipboard {

namespace {

// The slash counts as unreserved here so that path separators stay readable in the URI instead of
// becoming %2F.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '/';
}

// The lines of a text, each without its LF and a CR before it.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final LF adds no empty last
  // line: "a\r\nb\n" gives "a" and "b", while blank lines in between are kept.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string Bytes(const QMimeData* data, const char* type) {
  return data->data(QString::fromLatin1(type)).toStdString();
}

}  // namespace

std::string EncodeFileUri(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte is unsigned so that values from 0x80 up give a table index of 0 to 15: 0xE6 becomes
  // %E6, and a space %20.
  for (unsigned char c : path) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool DecodeFileUri(std::string_view uri, std::string* path) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size())
    return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i])
      return false;
  }
  uri.remove_prefix(kScheme.size());
  const size_t slash = uri.find('/');
  if (slash == std::string_view::npos)
    return false;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && host != "localhost")
    return false;
  uri.remove_prefix(slash);
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a trailing "%4" fails; "%41" gives 4 * 16 + 1 =
      // 65, the letter A.
      if (i + 2 >= uri.size())
        return false;
      if (!is_hex_digit(uri[i + 1]) || !is_hex_digit(uri[i + 2]))
        return false;
      out.push_back(static_cast<char>(hex_digit_value(uri[i + 1]) * 16 +
                                      hex_digit_value(uri[i + 2])));
      i += 2;
    } else if (c == '?' || c == '#') {
      break;  // a query or fragment names no part of the path
    } else {
      out.push_back(c);
    }
  }
  // An escaped %00 would cut the path short in any call that takes a C string, so it is rejected
  // after decoding.
  if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos)
    return false;
  // The browser carries paths as text: bytes that are no UTF-8 would come
  // back as another name (U+FFFD in their place), so such an address names
  // no file here.
  const QByteArray bytes(out.data(), static_cast<qsizetype>(out.size()));
  if (QString::fromUtf8(bytes).toUtf8() != bytes)
    return false;
  *path = std::move(out);
  return true;
}

std::vector<std::string> DecodeUriList(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : Lines(text)) {
    // In a URI list, lines starting with # are comments. Entries that don't decode are dropped
    // without failing the rest.
    if (line.empty() || line[0] == '#')
      continue;
    std::string path;
    if (DecodeFileUri(line, &path))
      out.push_back(std::move(path));
  }
  return out;
}

std::string EncodeUriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths)
    out += EncodeFileUri(p) + "\r\n";
  return out;
}

// The first line must be exactly "copy" or "cut"; otherwise the outputs stay untouched, which Read
// relies on when it falls back. True can still come with no paths, since undecodable lines are
// skipped.
bool DecodeCopiedFiles(std::string_view text,
                       bool* move,
                       std::vector<std::string>* paths) {
  const std::vector<std::string_view> lines = Lines(text);
  if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut"))
    return false;
  *move = lines[0] == "cut";
  paths->clear();
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string path;
    if (DecodeFileUri(lines[i], &path))
      paths->push_back(std::move(path));
  }
  return true;
}

std::string EncodeCopiedFiles(const std::vector<std::string>& paths,
                              bool move) {
  std::string out = move ? "cut" : "copy";
  for (const std::string& p : paths) {
    out += '\n';
    out += EncodeFileUri(p);
  }
  return out;
}

QMimeData* MakeMimeData(const std::vector<std::u16string>& paths,
                        bool move,
                        bool cloud_items) {
  std::vector<std::string> utf8;
  for (const std::u16string& p : paths)
    utf8.push_back(platform::utf16_to_utf8(p));
  auto* data = new QMimeData;
  const QByteArray copied = QByteArray::fromStdString(EncodeCopiedFiles(utf8, move));
  // Cloud items get only their own format, so programs looking for ordinary file URIs don't take
  // them for local files.
  if (cloud_items) {
    data->setData(QString::fromLatin1(kCloudItems), copied);
    return data;
  }
  data->setData(QString::fromLatin1(kUriList),
                QByteArray::fromStdString(EncodeUriList(utf8)));
  data->setData(QString::fromLatin1(kGnomeCopied), copied);
  data->setData(QString::fromLatin1(kKdeCut), move ? "1" : "0");
  return data;
}

Files Read(const QMimeData* data) {
  Files files;
  if (!data)
    return files;
  std::vector<std::string> paths;
  bool move = false;
  if (data->hasFormat(QString::fromLatin1(kCloudItems)) &&
      DecodeCopiedFiles(Bytes(data, kCloudItems), &move, &paths)) {
    files.cloud_items = true;
  } else if (!data->hasFormat(QString::fromLatin1(kGnomeCopied)) ||
             !DecodeCopiedFiles(Bytes(data, kGnomeCopied), &move, &paths)) {
    // The plain URI list can't express a move, so that flag comes from its separate format;
    // anything but "1", including absent data, means copy.
    paths = DecodeUriList(Bytes(data, kUriList));
    move = Bytes(data, kKdeCut) == "1";
  }
  files.move = move;
  for (const std::string& p : paths)
    files.paths.push_back(platform::utf8_to_utf16(p));
  return files;
}

bool HasFiles(const QMimeData* data) {
  return !Read(data).paths.empty();
}

}  // namespace finder_clipboard
