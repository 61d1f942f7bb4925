/*
 * Edits the bookmarks file as a list of lines: read it whole, change the list, write it back
 * whole. A line counts as ours when the text after its first blank equals the localized name, and
 * registering also replaces a line that points at the same folder under another name. No list is
 * kept between calls, so each call starts from what the file holds at that moment.
 */
#include "client/coresync/account/computer_folder.h"

#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "client/coresync/system_utils.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::string text;
  std::vector<std::string> lines;
  if (!platform::read_whole_file(path, &text))
    return lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The label of a bookmark line: what follows the first blank.
std::string LabelOf(const std::string& line) {
  const size_t blank = line.find(' ');
  return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

bool WriteLines(const std::string& path,
                const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  mode_t mode = 0600;
  struct stat st {};
  // Taken before the write replaces the file. The mask strips the file type, so 0100644 becomes
  // 0644.
  if (::stat(path.c_str(), &st) == 0)
    mode = st.st_mode & 07777;
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!platform::make_dir_chain(folder))
    return false;
  return platform::write_file_atomic(path, text, mode);
}

// Drops our lines; true when there was one.
bool RemoveOurs(std::vector<std::string>* lines, const std::string& label) {
  bool found = false;
  std::vector<std::string> kept;
  for (const auto& line : *lines) {
    // A line without a blank has an empty label, so an empty name must match nothing, or those
    // lines would be dropped.
    if (!label.empty() && LabelOf(line) == label)
      found = true;
    else
      kept.push_back(line);
  }
  *lines = std::move(kept);
  return found;
}

}  // namespace

ComputerFolderName::ComputerFolderName() : name(GetLocalizedString(10069)) {}

std::string BookmarksFilePath() {
  return platform::known_folder_path(platform::known_folder::app_data) +
         "/gtk-3.0/bookmarks";
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      // The byte is unsigned, so both halves stay within 0 to 15: a blank, 0x20, becomes %20. That
      // keeps the URI free of blanks and lets LabelOf split at the first one.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool RegisterComputerFolder(const std::u16string& sync_folder,
                            const ComputerFolderName& name) {
  const std::string label = platform::utf16_to_utf8(name.name);
  if (label.empty() || sync_folder.empty())
    return false;
  const std::string path = BookmarksFilePath();
  std::vector<std::string> lines = ReadLines(path);
  RemoveOurs(&lines, label);
  // The same folder under the label of another language (the user chose
  // another language since): one line of ours, in today's language.
  const std::string uri = FileUri(platform::utf16_to_utf8(sync_folder));
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.rfind(uri + " ", 0) != 0)
      kept.push_back(line);
  }
  kept.push_back(uri + " " + label);
  return WriteLines(path, kept);
}

bool UnregisterComputerFolder(const ComputerFolderName& name) {
  const std::string path = BookmarksFilePath();
  std::vector<std::string> lines = ReadLines(path);
  // With no line of ours the file is not written at all.
  if (!RemoveOurs(&lines, platform::utf16_to_utf8(name.name)))
    return false;
  return WriteLines(path, lines);
}

bool IsMyComputerEntryRegistered() {
  const std::string label = platform::utf16_to_utf8(ComputerFolderName().name);
  for (const auto& line : ReadLines(BookmarksFilePath())) {
    if (!label.empty() && LabelOf(line) == label)
      return true;
  }
  return false;
}
