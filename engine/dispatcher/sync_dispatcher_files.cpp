// The dispatcher's work on local files: conflict and unique names, the
// removal of folders left with nothing of value, and the client's version.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/utils/app_path.h"
#include "engine/database/install_values.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// The folder stays because it holds a subfolder, a file that keep_out turned down, or something
// left when the removal came to rmdir.
constexpr int32_t kNotDisposable = -3008;
// The code of a folder that was already gone.
constexpr int32_t kAlreadyGone = 1026;

std::string native(const std::u16string& p) {
  return platform::utf16_to_utf8(p);
}

// -1: missing; 1: a folder; 0: something else.
int kind_of(const std::u16string& path) {
  struct stat st;
  // stat follows links, so a link counts as what it points to and a dangling one as missing. Other
  // failures, such as a denied folder on the way, give -1 too.
  if (::stat(native(path).c_str(), &st) != 0)
    return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

// Folds A to Z alone; other characters must match exactly.
bool ascii_iequals(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string module_sibling_version() {
  // The module folder without its trailing separator, cut at its last one.
  std::string dir = get_module_dir();
  // With the separator left on, the cut below would take off just that: /opt/app/bin/ has to
  // become /opt/app/bin before the cut can give /opt/app. A lone / stays as it is.
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  const size_t cut = dir.rfind('/');
  if (cut == std::string::npos)
    return std::string();
  return make_version_string(dir.substr(0, cut) + "/zembra");
}

}  // namespace

// On false the output has still been overwritten, with an empty name.
bool sync_dispatcher::get_computer_name(std::u16string* out) {
  *out = platform::utf8_to_utf16(links().host_name());
  return !out->empty();
}

// Host, label and time come in as arguments, so apart from them the result depends on the path and
// on what lies there. An existing file report.doc with PC1 and L gives
// report(PC1L2012-03-01-09-05-07).doc.
std::u16string sync_dispatcher::compose_timestamped_name(
    const std::u16string& path,
    const std::u16string& host,
    const std::u16string& label,
    const std::tm& local) {
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0: 112 and 2 print as 2012-03. The zero padding keeps
  // the stamp at 19 characters for four-digit years, and names sort by time.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  // Without a locale pack the label is empty: a blank still keeps the
  // computer's name apart from the time.
  const std::u16string middle = u"(" + host + (label.empty() ? u" " : label) +
                                platform::utf8_to_utf16(stamp) + u")";
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'/');
  const bool no_extension = dot == std::u16string::npos ||
                            (slash != std::u16string::npos && dot <= slash);
  // A missing path is treated like a folder.
  if (no_extension || kind_of(path) != 0)
    return path + middle;
  return path.substr(0, dot) + middle + path.substr(dot);
}

std::u16string sync_dispatcher::make_timestamped_name(
    const std::u16string& path,
    uint32_t label_id) {
  std::u16string host;
  get_computer_name(&host);
  return compose_timestamped_name(path, host, text(label_id),
                                  platform::current_clock().local_now());
}

// The result includes its dot and is a suffix of the path, which make_unique_path relies on to cut
// the stem by length. A name such as .hidden is all extension.
std::u16string sync_dispatcher::path_extension(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  const size_t base = slash == std::u16string::npos ? 0 : slash + 1;
  const std::u16string_view name = std::u16string_view(path).substr(base);
  if (name == u"." || name == u"..")
    return std::u16string();
  const size_t last = name.rfind(u'.');
  if (last == std::u16string_view::npos)
    return std::u16string();
  const std::u16string_view ext = name.substr(last + 1);
  // The test for last > 0 keeps last - 1 below from wrapping round for a name like .gz.
  if (last > 0 && (ascii_iequals(ext, u"gz") || ascii_iequals(ext, u"z") ||
                   ascii_iequals(ext, u"bz2"))) {
    // A compression suffix takes the extension before it along if that has one to four characters.
    // In a.tar.gz the dots are at 1 and 5, a distance of 4, so .tar.gz comes back; c.longer.gz has
    // a distance of 7 and d..gz one of 1, and both give .gz.
    const size_t prev = name.rfind(u'.', last - 1);
    if (prev != std::u16string_view::npos && last - prev <= 5 &&
        last - prev > 1)
      return std::u16string(name.substr(prev));
  }
  return std::u16string(name.substr(last));
}

// The path itself is not probed: numbering starts at 1 even if the plain name is free. Nothing is
// created, so the name is free only as of the check.
std::u16string sync_dispatcher::make_unique_path(const std::u16string& path,
                                                 bool is_folder) {
  if (path.empty())
    return std::u16string();
  const std::u16string ext =
      is_folder ? std::u16string() : path_extension(path);
  const std::u16string stem = path.substr(0, path.size() - ext.size());
  for (uint64_t n = 1;; ++n) {
    const std::u16string candidate =
        stem + u" (" + platform::utf8_to_utf16(std::to_string(n)) + u")" + ext;
    const int kind = kind_of(candidate);
    // A new folder is blocked only by an existing folder of that name, a new file by anything
    // found there.
    if (is_folder ? kind != 1 : kind == -1)
      return candidate;
  }
}

// Works in two passes: every entry is judged before the first file is unlinked, so a refused
// folder loses nothing. keep_out returns true for a file that may be thrown away. The result is
// true when the folder is gone, and code then tells a removal (0) from a folder that was missing
// already.
bool sync_dispatcher::delete_folder_if_disposable(
    const std::u16string& folder,
    int32_t* code,
    const std::function<bool(const std::u16string& name)>& keep_out) {
  const fs::path dir(native(folder));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      *code = kAlreadyGone;
      return true;
    }
    *code = ec.value();
    return false;
  }
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A link is judged by its own name and removed as a link.
    const fs::file_status st = it->symlink_status(ec);
    // A subfolder, even an empty one, settles it, and so does an entry whose status can't be read.
    if (ec || fs::is_directory(st)) {
      *code = kNotDisposable;
      return false;
    }
    files.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete; ec is what tells the two apart.
  if (ec) {
    *code = ec.value();
    return false;
  }
  for (const fs::path& f : files) {
    if (!keep_out(platform::utf8_to_utf16(f.filename().string()))) {
      *code = kNotDisposable;
      return false;
    }
  }
  for (const fs::path& f : files)
    ::unlink(f.c_str());  // one gone already is as good
  // rmdir refuses a folder that still holds anything, which covers files that arrived after the
  // listing as well as those unlink could not remove.
  if (::rmdir(dir.c_str()) == 0) {
    *code = 0;
    return true;
  }
  const int err = errno;
  if (err == ENOENT) {
    *code = kAlreadyGone;
    return true;
  }
  // Something appeared meanwhile: it stays, and so does the folder.
  *code = (err == ENOTEMPTY || err == EEXIST) ? kNotDisposable : err;
  return false;
}

// The cached text has to go, or get_client_version_text would keep returning what the former
// sources said.
void sync_dispatcher::set_version_sources(version_sources sources) {
  version_sources_ = std::move(sources);
  client_version.clear();
}

// The text goes both to out, which must not be null, and to the caller. An empty version is not
// kept as an answer, so the next call asks the sources again.
std::u16string sync_dispatcher::get_client_version_text(std::u16string* out,
                                                        bool with_label) {
  if (client_version.empty()) {
    const std::function<std::string()> defaults[] = {
        [] { return read_install_registry_value("Version"); },
        [] { return make_version_string(get_exe_path()); },
        [] { return module_sibling_version(); }};
    // Same order as the defaults above, because the loop pairs the two arrays by index.
    const std::function<std::string()>* given[] = {
        &version_sources_.installation, &version_sources_.program,
        &version_sources_.beside_module};
    for (size_t i = 0; i < 3 && client_version.empty(); ++i) {
      // A default steps in only where no source was set. A source that is set but returns an empty
      // string passes the turn to the next place, not to its own default.
      const std::string v = *given[i] ? (*given[i])() : defaults[i]();
      client_version = platform::utf8_to_utf16(v);
    }
  }
  *out = with_label ? text(10004) + u"  " + client_version + u"\r\n"
                    : client_version;
  return *out;
}

}  // namespace engine
