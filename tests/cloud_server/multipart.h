// The test cloud's own reader of multipart/form-data bodies.
//
// Tolerant of the shapes the client sends: parameters after ";" with or
// without a blank, parts without Content-Type, file names that are neither
// escaped nor ASCII, a closing delimiter without its final "--", and bare LF
// line ends. A part that is not closed by a delimiter is an error: that is a
// truncated body, not a shape to accept.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/cloud_server/http_message.h"

namespace cloud {

struct multipart_part {
  std::vector<header> headers;
  std::string name;      // Content-Disposition name
  std::string filename;  // Content-Disposition filename, as sent
  bool has_filename = false;
  std::string content_type;  // empty when the part has none
  // Points into the body given to parse_multipart: a chunk's 4 MiB is not
  // copied again.
  std::string_view data;
};

// The boundary of a "multipart/..." Content-Type, quoted or not. False when the
// type is not multipart or names no boundary (a form body sent under a
// multipart type is then the caller's to read).
bool multipart_boundary(std::string_view content_type, std::string& boundary);

bool parse_multipart(std::string_view body,
                     std::string_view boundary,
                     std::vector<multipart_part>& parts,
                     std::string* error);

}  // namespace cloud
