#include "tests/cloud_server/router.h"

namespace cloud {

void router::add(std::string method, std::string path, handler h) {
  routes_.push_back({std::move(method), std::move(path), false, std::move(h)});
}

void router::add_prefix(std::string method, std::string prefix, handler h) {
  routes_.push_back({std::move(method), std::move(prefix), true, std::move(h)});
}

void router::dispatch(const request& req, response& resp) const {
  const route* best = nullptr;
  bool path_known = false;
  for (const auto& r : routes_) {
    bool fits = r.prefix ? req.path.compare(0, r.path.size(), r.path) == 0
                         : req.path == r.path;
    if (!fits)
      continue;
    path_known = true;
    if (r.method != req.method)
      continue;
    if (!best ||
        (best->prefix && (!r.prefix || r.path.size() > best->path.size())))
      best = &r;
  }
  if (best) {
    best->h(req, resp);
    return;
  }
  resp.status = path_known ? 405 : 404;
  resp.set_header("Content-Type", "text/plain");
  resp.body = path_known ? "method not allowed\n" : "not found\n";
}

}  // namespace cloud
