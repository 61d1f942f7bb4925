// The content-type table: the file extension an HTTP answer's type stands
// for, used when a server suggests a better file type for a download.
//
// Thread-safety: the table is built once, on first use (a function-local
// constant), and only read afterwards; any thread may look up.
#pragma once

#include <string>

namespace p2sp {

// The extension, with its dot, of the content type `type` exactly as given
// (the caller lower-cases it and strips parameters); empty when the type is
// not in the table: "text/html" gives ".html", "Text/HTML" nothing.
std::string mime_type_to_extension(const std::string& type);

}  // namespace p2sp
