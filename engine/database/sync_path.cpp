/*
 * Turns a local path into a server path by cutting off the sync root and checking what remains.
 */
#include "engine/database/sync_path.h"

#include "engine/database/engine_constants.h"

namespace engine {

bool local_to_server_path(const local_path& path, server_path* out) {
  *out = server_path();
  const local_path root = sync_root_path();
  const std::u16string& text = path.str();
  const std::u16string& base = root.str();
  if (text.empty() || base.empty() || text.compare(0, base.size(), base) != 0)
    return false;
  // With the base "/home/u/Sync", "/home/u/Sync/a/" leaves "/a/", while "/home/u/Sync2" leaves
  // "2", which the next check refuses.
  std::u16string_view rest = std::u16string_view(text).substr(base.size());
  // The folder "/" holds everything; any other folder must end where a
  // component ends.
  if (base != u"/" && !rest.empty() && rest.front() != u'/')
    return false;
  if (!rest.empty() && rest.back() == u'/')
    rest.remove_suffix(1);
  if (rest.find(u'\\') != std::u16string_view::npos)
    return false;
  // With the base "/", "/a.txt" leaves "a.txt", so the slash is put back.
  if (rest.empty()) {
    *out = server_path(u"/");
  } else if (rest.front() != u'/') {
    *out = server_path(u"/" + std::u16string(rest));  // below the folder "/"
  } else {
    *out = server_path(rest);
  }
  return true;
}

}  // namespace engine
