/*
 * Splits a multipart body held in memory into its parts, and finds the boundary such a body is
 * split by in a Content-Type value. One parameter reader serves both jobs: it picks the boundary
 * out of the content type and the name and filename out of each part's Content-Disposition. The
 * body parser walks forward with a single position, from delimiter line to headers to data and on
 * to the next delimiter. Lines may end in CRLF or a bare LF.
 */
#include "tests/cloud_server/multipart.h"

namespace cloud {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  // Lines are cut at the LF, so a CR can be left at the back but is not expected at the front.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Reads `key=value` parameters after the first ";" of a header value. A quoted
// value ends at the quote that is followed by ";" or the end, so that a name
// holding a quote still reads whole.
std::vector<std::pair<std::string, std::string>> header_params(
    std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = value.find(';');
  while (pos != std::string_view::npos && pos < value.size()) {
    ++pos;
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
      ++pos;
    size_t eq = value.find('=', pos);
    size_t semi = value.find(';', pos);
    // A piece without "=" before its ";" is skipped; with no ";" left, pos becomes npos and the
    // loop ends.
    if (eq == std::string_view::npos ||
        (semi != std::string_view::npos && semi < eq)) {
      pos = semi;
      continue;
    }
    std::string key(trim(value.substr(pos, eq - pos)));
    size_t vstart = eq + 1;
    if (vstart < value.size() && value[vstart] == '"') {
      size_t end = std::string_view::npos;
      for (size_t q = value.find('"', vstart + 1); q != std::string_view::npos;
           q = value.find('"', q + 1)) {
        // For "x"y.txt" the quote after x is followed by y, so the search goes on to the last
        // quote and the value is x"y.txt. Backslashes are kept as they stand.
        std::string_view after = trim(value.substr(q + 1));
        if (after.empty() || after.front() == ';') {
          end = q;
          break;
        }
      }
      // No quote qualifies as the end: the rest of the header becomes the value and reading stops.
      if (end == std::string_view::npos) {
        out.emplace_back(key, std::string(value.substr(vstart + 1)));
        break;
      }
      out.emplace_back(key,
                       std::string(value.substr(vstart + 1, end - vstart - 1)));
      // Searching from behind the closing quote keeps a ";" inside the quotes from splitting the
      // value.
      pos = value.find(';', end + 1);
    } else {
      semi = value.find(';', vstart);
      out.emplace_back(
          key,
          std::string(trim(value.substr(vstart, semi == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : semi - vstart))));
      pos = semi;
    }
  }
  return out;
}

bool lower_starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// The first non-empty boundary parameter wins; on false, `boundary` is left as it was.
bool multipart_boundary(std::string_view content_type, std::string& boundary) {
  if (!lower_starts_with(trim(content_type), "multipart/"))
    return false;
  for (auto& [key, value] : header_params(content_type)) {
    if (iequals(key, "boundary") && !value.empty()) {
      boundary = value;
      return true;
    }
  }
  return false;
}

// `parts` is cleared first, but after a failure it still holds the parts completed before it.
// `error` may be null and is written only on failure.
bool parse_multipart(std::string_view body,
                     std::string_view boundary,
                     std::vector<multipart_part>& parts,
                     std::string* error) {
  auto fail = [&](const char* why) {
    if (error)
      *error = why;
    return false;
  };
  parts.clear();
  if (boundary.empty())
    return fail("empty boundary");
  const std::string delimiter = "--" + std::string(boundary);

  // The first delimiter may open the body or follow a preamble line.
  size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    // The leading LF ties the match to the start of a line. With "hi\r\n--b", at is 3 and pos
    // becomes 3 + 1 + 3 = 7, just past the boundary.
    size_t at = body.find("\n" + delimiter);
    if (at == std::string_view::npos)
      return fail("no delimiter");
    pos = at + 1 + delimiter.size();
  }

  for (;;) {
    // Here pos always stands right behind a boundary, at most at the end of the body, where substr
    // gives an empty view instead of throwing. Whatever follows the closing delimiter is ignored.
    if (body.substr(pos, 2) == "--")
      return true;  // closing delimiter
    // Rest of the delimiter line.
    size_t eol = body.find('\n', pos);
    if (eol == std::string_view::npos) {
      if (trim(body.substr(pos)).empty() && !parts.empty())
        return true;  // closing delimiter without "--"
      return fail("delimiter line not ended");
    }
    // Only blanks and a CR may follow, so with boundary "b" a line "--bc" fails the parse.
    if (!trim(body.substr(pos, eol - pos)).empty())
      return fail("text after delimiter");
    pos = eol + 1;
    // A last delimiter line without "--" also closes the body, provided a part came before it.
    if (pos == body.size() && !parts.empty())
      return true;

    multipart_part part;
    // Header lines up to an empty line.
    for (;;) {
      eol = body.find('\n', pos);
      if (eol == std::string_view::npos)
        return fail("part headers not ended");
      std::string_view line = body.substr(pos, eol - pos);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      pos = eol + 1;
      if (line.empty())
        break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos)
        return fail("malformed part header");
      part.headers.push_back({std::string(trim(line.substr(0, colon))),
                              std::string(trim(line.substr(colon + 1)))});
    }
    for (const auto& h : part.headers) {
      if (iequals(h.name, "Content-Disposition")) {
        for (auto& [key, value] : header_params(h.value)) {
          if (iequals(key, "name")) {
            part.name = value;
          } else if (iequals(key, "filename")) {
            // The flag tells an empty filename from an absent one.
            part.filename = value;
            part.has_filename = true;
          }
        }
      } else if (iequals(h.name, "Content-Type")) {
        part.content_type = h.value;
      }
    }

    // Data up to the line end before the next delimiter.
    size_t next = body.find("\n" + delimiter, pos);
    if (next == std::string_view::npos)
      return fail("part not closed by a delimiter");
    // The line end before a delimiter belongs to the delimiter, not the data. With pos 10 and
    // "abc\r\n--b" there, next is 14 and data_end 13, leaving "abc". Just one CR is dropped, so
    // earlier ones stay in the data.
    size_t data_end = next;
    if (data_end > pos && body[data_end - 1] == '\r')
      --data_end;
    part.data = body.substr(pos, data_end - pos);
    parts.push_back(std::move(part));
    pos = next + 1 + delimiter.size();
  }
}

}  // namespace cloud
