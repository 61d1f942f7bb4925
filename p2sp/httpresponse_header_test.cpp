/*
 * Checks the header parser by turning each question's answer into a string and comparing it with
 * an expected one. A table row pairs a raw header block with one of the question lambdas; answer()
 * builds the header, runs the lambda and turns a format_exception into "throws: " plus its text.
 * Values and exact error texts thus fit in the same table. A second test looks at the stored
 * fields directly and asks a further question after one has thrown.
 */
#include "p2sp/httpresponse_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace p2sp {

namespace {

using question = std::function<std::string(const httpresponse_header&)>;

std::string yes_no(bool b) {
  return b ? "yes" : "no";
}

// The answer to `ask` about the header made of `block`, or "throws: " and the
// exception's text.
std::string answer(const std::string& block, const question& ask) {
  // The constructor is inside the try as well, so "null status line" shows up in the same form as
  // a failed question. An exception of another type is not caught here and fails the test.
  try {
    httpresponse_header h(block);
    return ask(h);
  } catch (const format_exception& e) {
    return std::string("throws: ") + e.what();
  }
}

// The questions are namespace-scope objects, so the table can hold their addresses. Their
// parameter is const, which limits them to the const members of the header.
const question status = [](const httpresponse_header& h) {
  return std::to_string(h.status_code());
};
const question keep_alive = [](const httpresponse_header& h) {
  return yes_no(h.is_keep_alive());
};
// With the field absent, content_length() throws and the exception text replaces the whole answer,
// so "no" does not appear in the results; a present and valid field gives "yes 42".
const question length = [](const httpresponse_header& h) {
  return yes_no(h.has_content_length()) + " " +
         std::to_string(h.content_length());
};
const question range = [](const httpresponse_header& h) {
  // Starts from (9,9), a value the parser does not produce for these rows. An untouched range,
  // when the field is absent, can thus be told from one reset to (0,0).
  byte_range r(9, 9);
  const uint64_t total = h.get_content_range(&r);
  // Shows position, length and total together, because a failed read may still fill in part:
  // "bytes 7-99" has no total and gives "(7,0) 0".
  return "(" + std::to_string(r.position) + "," + std::to_string(r.length) +
         ") " + std::to_string(total);
};
const question range_total = [](const httpresponse_header& h) {
  return std::to_string(h.content_range_total());
};
// The expected texts differ just in their count of exclamation marks, which identifies the step
// that failed: no "-", no blank before it, nothing between the two, or a start that does not
// convert.
const question range_start = [](const httpresponse_header& h) {
  return std::to_string(h.content_range_start());
};
// The rows pin the order of decoding and replacing. "my%20file.zip" becomes "my file.zip", whereas
// "a%2Fb.txt" comes back as written: url_unescape leaves that escape alone, and "%" is not among
// the replaced characters.
const question file_name = [](const httpresponse_header& h) {
  return h.disposition_file_name();
};
const question type = [](const httpresponse_header& h) {
  // The three parts are joined by single blanks, so empty parts leave their blanks behind: no
  // field gives " no ", and a type without a known extension ends in a blank.
  return h.content_type() + " " + yes_no(h.content_type_is_not_html()) + " " +
         h.content_type_extension();
};
const question chunked = [](const httpresponse_header& h) {
  return yes_no(h.is_chunked());
};
// The brackets make the edges of both values visible, so a blank left by the trimming would show
// up in the comparison.
const question location = [](const httpresponse_header& h) {
  return "[" + h.location() + "][" + h.last_modified() + "]";
};
const question cookies = [](const httpresponse_header& h) {
  std::string all;
  // One pair of angle brackets stands for one field. "<a=1; b=2>" is two cookies from a single
  // field, "<SID=x><t=2>" one cookie from each of two, and an empty string means that no field
  // gave any.
  for (const std::string& c : h.set_cookies())
    all += "<" + c + ">";
  return all;
};

// Supplies a valid status line with its line break. Further fields in the argument must bring
// their own "\r\n" between them.
std::string ok(const std::string& fields) {
  return "HTTP/1.1 200 OK\r\n" + fields;
}

// Header text -> the answer to one question, or the exact error text.
TEST(HttpResponseHeader, Questions) {
  struct row {
    // A std::string, so that a block can contain a NUL. The row that begins with one passes the
    // length 16 explicitly, since construction from a plain literal would stop at the NUL and give
    // an empty block.
    std::string block;
    // Points at one of the lambdas above, which outlive the table; it must not be null, as the
    // loop dereferences it.
    const question* ask;
    std::string expected;
  } rows[] = {
      // Status line.
      {"HTTP/1.1 206 Partial Content", &status, "206"},
      {"HTTP/1.1 2000 OK", &status, "200"},
      {"HTTP/1.1 404", &status, "404"},
      {"HTTP/1.1  200 OK", &status,
       "throws: status_line code value is null string."},
      {"HTTP/1.1", &status,
       "throws: status_line not have space,can't get status code"},
      {"HTTP/1.1 ", &status,
       "throws: status_line first space at line end, can't get status code"},
      {"HTTP/1.1 2x0 OK", &status,
       "throws: status_line code value is not digital."},
      {"", &status, "throws: null status line"},
      {"\r\nContent-Length: 1", &status, "throws: null status line"},
      {std::string("\0HTTP/1.1 200 OK", 16), &status,
       "throws: null status line"},
      // Keep-alive.
      {"HTTP/1.0 200 OK", &keep_alive, "no"},
      {"HTTP/1.1 200 OK", &keep_alive, "yes"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive", &keep_alive, "yes"},
      {"HTTP/1.0 200 OK\r\nConnection:Keep-Alive", &keep_alive, "yes"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive, Upgrade", &keep_alive, "no"},
      {ok("Connection: close"), &keep_alive, "no"},
      // Fields and Content-Length.
      {ok("Content-Length: 42"), &length, "yes 42"},
      {ok("content-length:\t42 \r\nContent-Length: 7"), &length, "yes 42"},
      {ok("Content-Length : 5"), &length,
       "throws: httpresponse_header don't have field: Content-Length"},
      {ok("Content-Length:"), &length,
       "throws: httpresponse_header don't have field: Content-Length"},
      {ok("Content-Length: -1"), &length,
       "throws: Content-Length field is not valid"},
      {ok("Content-Length: 18446744073709551616"), &length,
       "throws: Content-Length field is not valid"},
      {ok("Content-Length: 18446744073709551615"), &length,
       "yes 18446744073709551615"},
      // Content-Range, the forgiving reader.
      {ok("Content-Range: bytes 0-99/1000"), &range, "(0,100) 1000"},
      {ok("Content-Range: bytes 100-199/1000\r\nX: 1"), &range,
       "(100,100) 1000"},
      {ok("Content-Range: bytes 0-9/100\r\n x"), &range, "(0,10) 100"},
      {ok("Content-Range: bytes */1000"), &range, "(0,0) 0"},
      {ok("Content-Range: bytes 7-99"), &range, "(7,0) 0"},
      {ok("Content-Range: bytes 5-4/100"), &range, "(0,0) 0"},
      {ok("Content-Range: bytes 0-100/100"), &range, "(0,0) 0"},
      {ok("Content-Range: bytes 0-99/18446744073709551616"), &range, "(0,0) 0"},
      {ok("Content-Range: bytes x-99/1000"), &range, "(0,0) 0"},
      {ok("Content-Range: 0-99/1000"), &range, "(0,0) 0"},
      {ok("X: 1"), &range, "(9,9) 0"},
      // Content-Range, the strict readers.
      {ok("Content-Range: bytes 0-99/1000"), &range_total, "1000"},
      {ok("Content-Range: bytes */1000"), &range_total, "1000"},
      {ok("Content-Range: bytes 0-99"), &range_total,
       "throws: Content-Range field is not valid"},
      {ok("Content-Range: bytes 0-99/"), &range_total,
       "throws: Content-Range field is not valid!"},
      {ok("Content-Range: bytes 0-99/x"), &range_total,
       "throws: Content-Range field is not valid!!"},
      {ok("X: 1"), &range_total,
       "throws: httpresponse_header don't have field: Content-Range"},
      {ok("Content-Range: bytes 0-99/1000"), &range_start, "0"},
      {ok("Content-Range: bytes 250-299/1000"), &range_start, "250"},
      {ok("Content-Range: bytes */1000"), &range_start,
       "throws: Content Range field is not valid"},
      {ok("Content-Range:0-99/1000"), &range_start,
       "throws: Content Range field is not valid!"},
      {ok("Content-Range: bytes -99/1000"), &range_start,
       "throws: Content Range field is not valid!!"},
      {ok("Content-Range: bytes a-99/1000"), &range_start,
       "throws: Content Range field is not valid!!!"},
      {ok("X: 1"), &range_start,
       "throws: httpresponse header don't have field: Content-Range"},
      // Content-Disposition.
      {ok("Content-Disposition: attachment; filename=\"my file.zip\""),
       &file_name, "my file.zip"},
      {ok("Content-Disposition: attachment; filename=my%20file.zip; size=3"),
       &file_name, "my file.zip"},
      {ok("Content-Disposition: attachment; filename=\"a:b/c*?.txt\""),
       &file_name, "a_b_c__.txt"},
      {ok("Content-Disposition: attachment; FILENAME=x.bin"), &file_name,
       "x.bin"},
      {ok("Content-Disposition: attachment; filename=\"open.txt"), &file_name,
       "open.txt"},
      {ok("Content-Disposition: attachment; filename=a%2Fb.txt"), &file_name,
       "a%2Fb.txt"},
      {ok("Content-Disposition: attachment; filename=\"..\""), &file_name, ""},
      {ok("Content-Disposition: attachment; filename=."), &file_name, ""},
      // NUL and control bytes the unescaping makes stand for no name part:
      // "..%00" would be ".." to every path function.
      {ok("Content-Disposition: attachment; filename=\"..%00\""), &file_name,
       ".._"},
      {ok("Content-Disposition: attachment; filename=a%0D%0Ab%09%7F.txt"),
       &file_name, "a__b__.txt"},
      {ok("Content-Disposition: attachment; filename="), &file_name, ""},
      {ok("Content-Disposition: inline"), &file_name, ""},
      {ok("X: 1"), &file_name,
       "throws: httpresponse_header don't have field: Content-Disposition"},
      // Content-Type.
      {ok("Content-Type: TEXT/HTML; charset=utf-8"), &type,
       "TEXT/HTML no .html"},
      {ok("Content-Type: application/zip"), &type, "application/zip yes .zip"},
      {ok("Content-Type:  application/octet-stream "), &type,
       "application/octet-stream yes "},
      {ok("X: 1"), &type, " no "},
      // Transfer-Encoding.
      {ok("Transfer-Encoding: chunked"), &chunked, "yes"},
      {ok("Transfer-Encoding:\t Chunked"), &chunked, "yes"},
      {ok("Transfer-Encoding: chunked, gzip"), &chunked, "no"},
      {ok("Transfer-Encoding: gzip"), &chunked, "no"},
      {ok("X: 1"), &chunked, "no"},
      // Location and Last-Modified.
      {ok("Location:  http://h/x?a=1 \r\nLast-Modified: Tue, 1 Jan 2013"),
       &location, "[http://h/x?a=1][Tue, 1 Jan 2013]"},
      {ok("X: 1"), &location, "[][]"},
      // Set-Cookie.
      {ok("Set-Cookie: a=1; path=/; domain=x.com, b=2; expires=Wed, 09 Jun "
          "2021 10:18:14 GMT; HttpOnly"),
       &cookies, "<a=1; b=2>"},
      {ok("Set-Cookie: a=1;"), &cookies, "<a=1>"},
      {ok("Set-Cookie: a=1; "), &cookies, ""},
      {ok("Set-Cookie: a=1;;b=2"), &cookies, ""},
      {ok("Set-Cookie: path=/; a=1"), &cookies, ""},
      {ok("Set-Cookie: a"), &cookies, ""},
      {ok("Set-Cookie: a=1; expires=Wed 09 Jun 2021; b=2"), &cookies, "<a=1>"},
      {ok("Set-Cookie: SID=x; Secure\r\nset-cookie: t=2; Max-Age=5"), &cookies,
       "<SID=x><t=2>"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed block tells which row
  // failed.
  for (const row& r : rows)
    EXPECT_EQ(answer(r.block, *r.ask), r.expected) << r.block;
}

// A failed question leaves the header usable.
TEST(HttpResponseHeader, FieldsAsTheyCame) {
  // Three of these lines must vanish: "B:" has no value, "NoColon" no colon and ": x" no name. The
  // line " y" is no field of its own but continues "C".
  httpresponse_header h(
      "HTTP/1.1 200 OK\r\nA: 1\r\nB:\r\nNoColon\r\n: x\r\nC: 2\r\n y\r\nA: 3");
  EXPECT_EQ(h.status_line(), "HTTP/1.1 200 OK");
  // The order and the repeated "A" are kept, the blank after the colon stays in the value, and the
  // folded value keeps its "\r\n " inside. The carriage return at the end of each complete line is
  // gone.
  EXPECT_EQ(h.fields(), (httpresponse_header::field_list{
                            {"A", " 1"}, {"C", " 2\r\n y"}, {"A", " 3"}}));
  // There is no Content-Length among the fields, so this throws; the status code is asked for
  // afterwards to show that the same object still answers.
  EXPECT_THROW(h.content_length(), format_exception);
  EXPECT_EQ(h.status_code(), 200);
}

}  // namespace

}  // namespace p2sp
