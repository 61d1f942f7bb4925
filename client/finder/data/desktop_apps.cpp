/*
 * Turns MIME association lists into programs and starts one of them with a file. AppsForMimeType
 * gathers desktop ids in order of preference and loads each through ReadDesktopApp, which finds
 * the file and hands its text to ParseDesktopEntry. LaunchDesktopApp later expands the stored Exec
 * line into arguments, looks up the program and spawns it. No results are cached, so each call
 * reads the environment and the files again, and an edited list takes effect on the next call.
 */
#include "client/finder/data/desktop_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/process/process.h"

namespace {

// Empty parts are dropped, so "a.desktop;;b.desktop;" gives two ids and the usual closing
// semicolon adds none.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) {
    if (!part.empty())
      out.push_back(part);
  }
  return out;
}

// $XDG_DATA_HOME, then the folders of $XDG_DATA_DIRS.
std::vector<std::string> DataFolders() {
  std::vector<std::string> out = {
      platform::known_folder_path(platform::known_folder::local_app_data)};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset; both take the default folders.
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (const std::string& d : Split(list, ':')) {
    // A relative folder would depend on the working directory, so it is skipped.
    if (!d.empty() && d[0] == '/')
      out.push_back(d);
  }
  return out;
}

// Key files larger than this are not ours to read (a desktop file or a
// MIME list is a few kilobytes).
constexpr std::streamsize kMaxKeyFileBytes = 1 << 20;

std::string TrimFront(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A file that cannot be opened and one over the size limit both come back as empty text, which
// callers see as a file without entries. The size is checked after each chunk, so an oversized
// file is given up early instead of being loaded whole.
std::string ReadKeyFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::string();
  std::string text;
  char chunk[8192];
  // The last read usually comes up short and sets the fail state, yet its bytes are in the buffer.
  // Without the gcount test the tail of the file, or all of a small one, would be lost.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaxKeyFileBytes))
      return std::string();
  }
  return text;
}

// The entries of `section` of a key file's text: key -> value, with the
// blanks around "=" dropped (a value's own leading blank is written "\s").
std::vector<std::pair<std::string, std::string>> ReadSection(
    const std::string& text,
    const std::string& section) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      // Each header line sets this anew, so a section that occurs twice yields the entries of
      // both, and keys before the first header are ignored.
      inside = line == "[" + section + "]";
      continue;
    }
    // Only the first "=" separates, so "Exec=app --a=b" gives the key "Exec" and the value "app
    // --a=b".
    const size_t eq = line.find('=');
    if (inside && eq != std::string::npos)
      out.emplace_back(Trim(line.substr(0, eq)),
                       TrimFront(line.substr(eq + 1)));
  }
  return out;
}

// A string value's escapes: \s, \n, \t, \r and \\. Any other backslash
// stays as it is (the Exec line's quoting reads it next).
std::string UnescapeValue(const std::string& value) {
  // This is the first of two escape layers: an Exec value written as \\" in the file becomes \"
  // here, and ExpandDesktopExec then reads that as a literal quote inside a quoted argument. A
  // lone backslash at the end is kept.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    switch (value[i + 1]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        out.push_back('\\');
        // Continues the for loop and so skips the extra ++i below: only the backslash is consumed,
        // and the character after it is handled in the next round.
        continue;
    }
    ++i;
  }
  return out;
}

std::vector<std::string> ValuesFor(const std::string& file,
                                   const std::string& section,
                                   const std::string& key) {
  std::vector<std::string> out;
  // A key repeated in the section adds its ids to the earlier ones, whereas in ParseDesktopEntry
  // the last value wins.
  for (const auto& [k, v] : ReadSection(ReadKeyFile(file), section)) {
    if (k == key) {
      for (const std::string& id : Split(v, ';'))
        out.push_back(id);
    }
  }
  return out;
}

// The id gets appended to a folder path, so a slash is refused to keep the lookup inside that
// folder. The length must exceed 8, the length of ".desktop", so the bare suffix is no id.
bool ValidId(const std::string& id) {
  return !id.empty() && id.find('/') == std::string::npos && id != "." &&
         id != ".." && id.size() > 8 &&
         id.compare(id.size() - 8, 8, ".desktop") == 0;
}

std::string FindInPath(const std::string& program) {
  if (program.empty())
    return std::string();
  if (program[0] == '/')
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  // A relative path with a slash is refused; only a bare name is searched for, in the order of the
  // PATH folders.
  if (program.find('/') != std::string::npos)
    return std::string();
  const char* path = std::getenv("PATH");
  for (const std::string& dir :
       Split(path && *path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    if (dir.empty() || dir[0] != '/')
      continue;
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

std::string FileUri(const std::string& file) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The unsigned type matters for bytes above 0x7F: a negative char would be invalid for isalnum
  // and would index outside kHex. A blank, 0x20, becomes "%20", and the byte 0xC3 becomes "%C3".
  for (unsigned char c : file) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace

bool ParseDesktopEntry(const std::string& text, DesktopApp* out) {
  // Filled apart from *out, so the caller's entry is unchanged when the result is false.
  DesktopApp app;
  bool hidden = false;
  for (const auto& [k, v] : ReadSection(text, "Desktop Entry")) {
    if (k == "Name")
      app.name = UnescapeValue(v);
    else if (k == "Exec")
      app.exec = UnescapeValue(v);
    else if (k == "Icon")
      app.icon = UnescapeValue(v);
    else if ((k == "Hidden" || k == "NoDisplay") && v == "true")
      hidden = true;
  }
  if (hidden || app.exec.empty() || app.name.empty())
    return false;
  app.id = std::move(out->id);  // the caller's
  *out = std::move(app);
  return true;
}

bool ReadDesktopApp(const std::string& id, DesktopApp* out) {
  if (!ValidId(id))
    return false;
  for (const std::string& folder : DataFolders()) {
    const std::string file = folder + "/applications/" + id;
    struct stat st {};
    // Only an absent or non-regular file lets the search go on to the next folder.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    // The first folder holding the id decides, usable or not.
    DesktopApp app;
    if (!ParseDesktopEntry(ReadKeyFile(file), &app))
      return false;
    app.id = id;
    *out = std::move(app);
    return true;
  }
  return false;
}

std::vector<DesktopApp> AppsForMimeType(const std::string& mime) {
  std::vector<std::string> lists = {
      platform::known_folder_path(platform::known_folder::app_data) +
      "/mimeapps.list"};
  for (const std::string& folder : DataFolders())
    lists.push_back(folder + "/applications/mimeapps.list");
  std::vector<std::string> order;
  std::set<std::string> removed;
  // Removals are collected from all lists before any id is taken, so an id removed in one list is
  // also left out when another list or the cache names it.
  for (const std::string& list : lists) {
    for (const std::string& id : ValuesFor(list, "Removed Associations", mime))
      removed.insert(id);
  }
  for (const std::string& list : lists) {
    for (const char* section : {"Default Applications", "Added Associations"})
      for (const std::string& id : ValuesFor(list, section, mime))
        order.push_back(id);
  }
  for (const std::string& folder : DataFolders()) {
    for (const std::string& id :
         ValuesFor(folder + "/applications/mimeinfo.cache", "MIME Cache", mime))
      order.push_back(id);
  }
  std::vector<DesktopApp> out;
  std::set<std::string> seen;
  for (const std::string& id : order) {
    // The insert fails for an id met before, so the first and most preferred place counts.
    if (removed.count(id) || !seen.insert(id).second)
      continue;
    DesktopApp app;
    if (ReadDesktopApp(id, &app))
      out.push_back(std::move(app));
  }
  return out;
}

std::vector<std::string> ExpandDesktopExec(const std::string& exec,
                                           const std::string& file) {
  // Split into arguments: double quotes group, and inside them a backslash
  // escapes the next character.
  std::vector<std::string> raw;
  // The line is split first and field codes are replaced afterwards, so blanks or quotes in the
  // file name cannot split it. With the file "/x y", the line app "a b"c %f splits into app, a bc
  // and %f, and the last then becomes /x y.
  std::string arg;
  bool in_arg = false;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        arg.push_back(exec[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        arg.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      // Set at the opening quote, so that "" still yields an empty argument even though no
      // character follows.
      in_arg = true;
    } else if (c == ' ' || c == '\t') {
      if (in_arg)
        raw.push_back(arg);
      arg.clear();
      in_arg = false;
    } else {
      arg.push_back(c);
      in_arg = true;
    }
  }
  // LaunchDesktopApp takes the empty result as nothing to start.
  if (quoted)
    return {};
  if (in_arg)
    raw.push_back(arg);
  std::vector<std::string> out;
  for (const std::string& a : raw) {
    if (a == "%f" || a == "%F") {
      out.push_back(file);
      continue;
    }
    if (a == "%u" || a == "%U") {
      out.push_back(FileUri(file));
      continue;
    }
    std::string expanded;
    // Stays true only while the argument has consisted of dropped codes. A lone %i thus vanishes
    // instead of leaving an empty argument, while --x%cy becomes --xy.
    bool dropped_only = !a.empty();  // "" is an argument of its own
    for (size_t i = 0; i < a.size(); ++i) {
      // A percent sign at the very end has no code after it and is kept, as in "50%".
      if (a[i] != '%' || i + 1 == a.size()) {
        expanded.push_back(a[i]);
        dropped_only = false;
        continue;
      }
      const char code = a[++i];
      if (code == '%') {
        expanded.push_back('%');
        dropped_only = false;
      } else if (code == 'f' || code == 'F') {
        expanded += file;
        dropped_only = false;
      } else if (code == 'u' || code == 'U') {
        expanded += FileUri(file);
        dropped_only = false;
      }
      // Every other field code (%i, %c, %k, ...) is dropped.
    }
    if (!dropped_only)
      out.push_back(expanded);
  }
  return out;
}

bool LaunchDesktopApp(const DesktopApp& app, const std::string& file) {
  std::vector<std::string> argv = ExpandDesktopExec(app.exec, file);
  if (argv.empty())
    return false;
  // The resolved path is what gets started; argv[0] stays as the Exec line wrote it.
  const std::string program = FindInPath(argv[0]);
  if (program.empty()) {
    ZLOG_WARNING("the program of " + app.id + " is not installed");
    return false;
  }
  std::string error;
  if (platform::spawn_process(program, argv, platform::spawn_options(),
                              &error) < 0) {
    ZLOG_WARNING("the program of " + app.id + " could not start: " + error);
    return false;
  }
  return true;
}
