/*
 * Checks server paths, maps them to local paths under the sync folder, and tests where a local
 * path really lands on disk. The mapping is plain text work: a path must pass the validity check
 * before the root is put in front of it. The disk test resolves symbolic links, so it needs the
 * folders to exist. An empty root makes both fail.
 */
#include "engine/content_manager/journal_paths.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "engine/database/engine_constants.h"
#include "engine/database/path_key.h"
#include "platform/text/utf.h"

namespace engine {

bool is_valid_server_path(std::u16string_view path) {
  if (path.empty() || path.front() != u'/')
    return false;
  if (path.size() == 1)
    return true;
  // Each name runs from just after a "/" to the next "/" or the end.
  size_t start = 1;
  while (true) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string_view::npos)
      end = path.size();
    const std::u16string_view name = path.substr(start, end - start);
    // An empty name also catches "//" and a trailing slash: in "/a/" the last name starts at the
    // end of the text.
    if (name.empty() || name == u"." || name == u"..")
      return false;
    for (char16_t c : name) {
      if (c < 0x20 || c == u'\\')
        return false;
    }
    if (end == path.size())
      return true;
    start = end + 1;
  }
}

bool server_to_local_path(const server_path& path, local_path* out) {
  *out = local_path();
  std::u16string text;
  if (!server_to_local_text(path.str(), sync_root_path(), &text))
    return false;
  *out = local_path(std::move(text));
  return true;
}

// On failure `out` keeps its old value. Root "/home/u" and path "/a/b" give "/home/u/a/b"; a root
// of "/" adds nothing, which avoids "//a/b".
bool server_to_local_text(std::u16string_view path,
                          const local_path& root,
                          std::u16string* out) {
  if (root.empty() || !is_valid_server_path(path))
    return false;
  if (path == u"/") {
    out->assign(root.str());
  } else if (root.str() == u"/") {
    out->assign(path);
  } else {
    out->assign(root.str());
    out->append(path);
  }
  return true;
}

namespace {

bool real_path(const std::u16string& path, std::string* out) {
  char resolved[PATH_MAX];
  if (!::realpath(platform::utf16_to_utf8(path).c_str(), resolved))
    return false;
  *out = resolved;
  return true;
}

}  // namespace

// Only the parent is resolved, so the item itself may be missing, and a link as the last name is
// not followed. With root "/r" and "/r/k" linking to "/t", "/r/k/x" becomes "/t/x" and is refused.
bool resolves_inside_sync_folder(const local_path& path) {
  const local_path root = sync_root_path();
  std::string real_root;
  if (root.empty() || path.empty() || !real_path(root.str(), &real_root))
    return false;
  const std::u16string& text = path.str();
  const size_t slash = text.rfind(u'/');
  if (slash == std::u16string::npos)
    return false;
  std::string real_parent;
  if (!real_path(slash == 0 ? u"/" : text.substr(0, slash), &real_parent))
    return false;
  const std::string real =
      (real_parent == "/" ? std::string() : real_parent) + "/" +
      platform::utf16_to_utf8(std::u16string_view(text).substr(slash + 1));
  if (real == real_root)
    return true;
  // The closing slash keeps a sibling such as "/rb/x" from matching root "/r".
  const std::string prefix = real_root == "/" ? "/" : real_root + "/";
  return real.compare(0, prefix.size(), prefix) == 0;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives an empty path, which ends an upward walk.
server_path parent_server_path(const server_path& path) {
  const std::u16string& text = path.str();
  if (text.size() <= 1)
    return server_path();
  const size_t slash = text.rfind(u'/');
  if (slash == std::u16string::npos)
    return server_path();
  if (slash == 0)
    return server_path(u"/");
  return server_path(std::u16string_view(text).substr(0, slash));
}

server_path normalize_server_path(const server_path& path) {
  std::u16string text = to_slash_path(path.str());
  if (text.size() > 1 && text.back() == u'/')
    text.pop_back();
  return server_path(std::move(text));
}

}  // namespace engine
