// httpresponse_header: the header block of an HTTP answer to a download
// pipe (every byte before the blank line), and the pipe's questions about
// it.
//
// Lines end at a line feed not followed by a blank or a tab; a line feed
// followed by one continues the line, and the continued value keeps the line
// break and the blank. One carriage return at a line's end is dropped. The
// first line is the status line; every later line with a non-empty name
// before its first colon and something after that colon is a field (name
// and value as written, the value normally beginning with a blank). Names
// are matched with A-Z folded to a-z; a name repeated is found first as it
// came.
//
// Malformed values throw format_exception with the texts given at each
// question; the questions marked "never throws" answer an empty or false
// value instead. The header is not changed by any question, so it stays
// usable after one fails.
//
//   httpresponse_header h("HTTP/1.1 206 Partial Content\r\n"
//                         "Content-Range: bytes 0-99/1000");
//   h.status_code();                 // 206
//   byte_range r;
//   h.get_content_range(&r);         // 1000, r = (0, 100)
//
// Thread-safety: none needed after construction (no question changes it).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/values/range_queue.h"

namespace p2sp {

class format_exception : public std::runtime_error {
 public:
  explicit format_exception(const std::string& text)
      : std::runtime_error(text) {}
};

class httpresponse_header {
 public:
  using field_list = std::vector<std::pair<std::string, std::string>>;

  // `block` up to its first NUL byte. Throws "null status line" when the
  // status line is empty.
  explicit httpresponse_header(const std::string& block);
  virtual ~httpresponse_header() = default;

  const std::string& status_line() const { return status_line_; }
  const field_list& fields() const { return fields_; }

  // At most three characters after the first blank of the status line.
  int status_code() const;
  // "Connection" equal to "Keep-Alive" (any case, one blank before it
  // allowed); without the field, an HTTP/1.1 status line. Never throws.
  bool is_keep_alive() const;

  bool has_content_length() const;
  uint64_t content_length() const;

  bool has_content_range() const;
  uint64_t content_range_total() const;
  uint64_t content_range_start() const;
  // Fills `*range` from "bytes START-END/TOTAL" with (START, END - START + 1)
  // and returns TOTAL. Without the field `*range` is left alone and 0
  // returned. A missing mark stops the reading there ((0, 0) and 0 without
  // "bytes", a blank or "-"; (START, 0) and 0 without "/"). A number that
  // does not convert, an END before START or an END at or past TOTAL gives
  // (0, 0) and 0. Never throws.
  uint64_t get_content_range(byte_range* range) const;

  bool has_content_disposition() const;
  // The file name the server offers, made safe to use as a name: "_" in
  // place of \ / : * ? " < > |, and nothing for "." or "..". Empty when the
  // field names none.
  std::string disposition_file_name() const;

  bool has_content_type() const;
  // The type without parameters, trimmed; empty when absent. Never throws.
  std::string content_type() const;
  // A type is given and, lower-cased, is not "text/html". Never throws.
  bool content_type_is_not_html() const;
  // The extension (with its dot) the lower-cased type stands for, or empty.
  std::string content_type_extension() const;

  // "Transfer-Encoding" is "chunked" (any case, blanks before it allowed).
  bool is_chunked() const;
  // Trimmed values; empty when absent. Never throw.
  std::string location() const;
  std::string last_modified() const;
  // The cookies of every "Set-Cookie" field that yields any, each field's
  // cookies joined by "; ". Never throws.
  std::vector<std::string> set_cookies() const;

 private:
  const std::string* field(const char* name) const;

  std::string status_line_;
  field_list fields_;
};

}  // namespace p2sp
