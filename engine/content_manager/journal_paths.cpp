#include "engine/content_manager/journal_paths.h"

#include "engine/database/engine_constants.h"
#include "engine/database/path_key.h"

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
  const local_path root = sync_root_path();
  if (root.empty() || !is_valid_server_path(path.str()))
    return false;
  if (path.str() == u"/") {
    *out = root;
  } else if (root.str() == u"/") {
    *out = local_path(path.str());
  } else {
    *out = local_path(root.str() + path.str());
  }
  return true;
}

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
