/*
 * Keeps a list of routes and sends each request to the handler of the best match. The add methods
 * only append; dispatch scans the whole list, loads a body kept in a file when the chosen route
 * wants it in memory, and calls the handler or answers 404, 405 or 413 itself.
 */
#include "tests/cloud_server/router.h"

#include "platform/fs/whole_file.h"

namespace cloud {

namespace {
constexpr uint64_t kRouterMostInMemory = 256ull << 20;
}

void router::add(std::string method,
                 std::string path,
                 handler h,
                 body_use use) {
  routes_.push_back(
      {std::move(method), std::move(path), false, {}, std::move(h), use});
}

void router::add_query_key(std::string method,
                           std::string path,
                           std::string key,
                           handler h) {
  routes_.push_back({std::move(method), std::move(path), false, std::move(key),
                     std::move(h), body_use::memory});
}

void router::add_prefix(std::string method,
                        std::string prefix,
                        handler h,
                        body_use use) {
  routes_.push_back(
      {std::move(method), std::move(prefix), true, {}, std::move(h), use});
}

void router::dispatch(request& req, response& resp) const {
  const route* best = nullptr;
  bool path_known = false;
  for (const auto& r : routes_) {
    bool fits = r.prefix ? req.path.compare(0, r.path.size(), r.path) == 0
                         : req.path == r.path;
    if (fits && !r.query_key.empty())
      fits = find_param(req.query_params, r.query_key) != nullptr;
    if (!fits)
      continue;
    // Set before the method is compared, so a path routed only for other methods ends as 405, not
    // 404.
    path_known = true;
    if (r.method != req.method)
      continue;
    // An exact route replaces a prefix, a longer prefix a shorter one, and a keyed exact route one
    // without a key. For "/a/b/c", prefix "/a/b/" beats "/a/" in either order of adding; on a tie
    // the route added first stays.
    if (!best ||
        (best->prefix && (!r.prefix || r.path.size() > best->path.size())) ||
        (!best->prefix && !r.prefix && best->query_key.empty() &&
         !r.query_key.empty()))
      best = &r;
  }
  if (best) {
    if (!req.body_file.empty() && best->use == body_use::memory) {
      // The size is tested first, so a file over the limit is never read.
      if (req.body_file_size > kRouterMostInMemory ||
          !platform::read_whole_file(req.body_file, &req.body)) {
        resp.status = 413;
        resp.set_header("Content-Type", "text/plain");
        resp.body = "body too large\n";
        return;
      }
    }
    best->h(req, resp);
    return;
  }
  resp.status = path_known ? 405 : 404;
  resp.set_header("Content-Type", "text/plain");
  resp.body = path_known ? "method not allowed\n" : "not found\n";
}

}  // namespace cloud
