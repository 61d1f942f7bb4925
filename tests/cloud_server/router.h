// Routing of requests by method and path to the handlers that answer them.
//
// Built once before the listeners start and only read afterwards, so it needs
// no lock; handlers run on connection threads and must be thread-safe.

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/cloud_server/http_message.h"

namespace cloud {

using handler = std::function<void(const request&, response&)>;

// How a route takes a body too large to hold in memory.
enum class body_use {
  memory,  // read into `body`, up to 256 MiB (413 beyond)
  file,    // left in `body_file`
};

class router {
 public:
  // Routes `method` on exactly `path` (the raw path, before any "?").
  void add(std::string method,
           std::string path,
           handler h,
           body_use use = body_use::memory);
  // Routes `method` on exactly `path` when the raw query names `key` (with or
  // without a value, as in "/pc?get_up_list"); such a route wins over a
  // route of the same path without a key.
  void add_query_key(std::string method,
                     std::string path,
                     std::string key,
                     handler h);
  // Routes `method` on every path that begins with `prefix`; exact routes win,
  // then the longest prefix.
  void add_prefix(std::string method,
                  std::string prefix,
                  handler h,
                  body_use use = body_use::memory);

  // Answers with the matching handler; 405 when the path is routed for other
  // methods only, 404 when it is not routed at all. A body in a file is read
  // into `body` first unless the route takes files.
  void dispatch(request& req, response& resp) const;

 private:
  struct route {
    std::string method;
    std::string path;
    bool prefix = false;
    std::string query_key;  // empty: any query
    handler h;
    body_use use = body_use::memory;
  };
  std::vector<route> routes_;
};

}  // namespace cloud
