#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/byte_range.h"
#include "tests/cloud_server/data_folder.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"

namespace cloud {

void add_service_routes(router& routes, route_env& env) {
  // Connectivity: the client only needs an answer.
  routes.add("GET", "/", [](const request&, response& resp) {
    resp.set_header("Content-Type", "text/html");
    resp.body = "<html><body>test cloud</body></html>\n";
  });

  // Static files from DIR/content/dl, one byte range at most. Regular files
  // only, reached without following a link: a link planted there must not
  // serve what lies outside (the CA key among it).
  routes.add_prefix("GET", "/dl/", [&env](const request& req, response& resp) {
    std::string name = percent_decode(std::string_view(req.path).substr(4));
    const std::string base = env.content_dir() + "/dl";
    const int fd =
        path_inside(base, name) ? platform::open_file_beneath(base, name) : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0)
        ::close(fd);
      resp.status = 404;
      resp.set_header("Content-Type", "text/plain");
      resp.body = "not found\n";
      return;
    }
    // Sent from the open file as it goes out, never held whole.
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    const std::string size = std::to_string(length);
    byte_range range;
    switch (resolve_range(req.header_value("Range"), length, range)) {
      case range_outcome::whole:
        resp.set_header("Content-Type", "application/octet-stream");
        resp.set_header("Accept-Ranges", "bytes");
        resp.file_offset = 0;
        add_file_slice(resp, fd, 0, length);
        return;
      case range_outcome::partial:
        resp.status = 206;
        resp.set_header("Content-Type", "application/octet-stream");
        resp.set_header("Content-Range",
                        "bytes " + std::to_string(range.first) + "-" +
                            std::to_string(range.last) + "/" + size);
        resp.file_offset = static_cast<int64_t>(range.first);
        add_file_slice(resp, fd, range.first, range.last - range.first + 1);
        return;
      case range_outcome::unsatisfiable:
        resp.status = 416;
        resp.set_header("Content-Range", "bytes */" + size);
        break;
    }
    ::close(fd);
  });
}

}  // namespace cloud
