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

class router {
 public:
  // Routes `method` on exactly `path` (the raw path, before any "?").
  void add(std::string method, std::string path, handler h);
  // Routes `method` on every path that begins with `prefix`; exact routes win,
  // then the longest prefix.
  void add_prefix(std::string method, std::string prefix, handler h);

  // Answers with the matching handler; 405 when the path is routed for other
  // methods only, 404 when it is not routed at all.
  void dispatch(const request& req, response& resp) const;

 private:
  struct route {
    std::string method;
    std::string path;
    bool prefix = false;
    handler h;
  };
  std::vector<route> routes_;
};

}  // namespace cloud
