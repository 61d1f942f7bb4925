/*
 * Checks the multipart reader in two steps: first getting the boundary out of a Content-Type, then
 * splitting a body at that boundary into parts. Each test walks a table of literal inputs, so a
 * new shape is a new row. The bodies are assembled by hand from one fixed boundary, which keeps
 * every line end and delimiter under the test's control.
 */
#include "tests/cloud_server/multipart.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

const char kBoundary[] = "--------0123456789abcdef0123456789abcdef";

TEST(CloudMultipart, BoundaryComesFromTheContentType) {
  struct {
    const char* type;
    bool found;
    const char* boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", true, "abc"},
      {"multipart/form-data;boundary=\"a b\"", true, "a b"},
      {"Multipart/Form-Data; charset=x; boundary=q1", true, "q1"},
      {"multipart/form-data", false, ""},  // a form body under this type
      {"application/x-www-form-urlencoded; boundary=abc", false, ""},
  };
  for (const auto& c : cases) {
    std::string b;
    EXPECT_EQ(multipart_boundary(c.type, b), c.found) << c.type;
    // On a false result the output string is not compared, so its content then is left open.
    if (c.found) {
      EXPECT_EQ(b, c.boundary) << c.type;
    }
  }
}

TEST(CloudMultipart, ClientShapesAreRead) {
  const std::string d = std::string("--") + kBoundary;
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would stop after 5 of its 9 bytes. The inner CRLF and "--" must not pass for a delimiter, and
  // the trailing CRLF is data: only the next one belongs to the delimiter.
  const std::string binary("a\r\n--\0b\r\n", 9);
  struct expected_part {
    const char* name;
    bool has_filename;
    const char* filename;
    const char* content_type;
    // A std::string, unlike the fields above, because the expected bytes may hold a NUL.
    std::string data;
  };
  struct {
    const char* what;
    std::string body;
    std::vector<expected_part> want;
  } cases[] = {
      {"single upload part with binary data",
       d +
           "\r\nContent-Disposition: form-data; name=\"upload\"; "
           "filename=\"00112233445566778899aabbccddeeff\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           binary + "\r\n" + d + "--\r\n",
       {{"upload", true, "00112233445566778899aabbccddeeff",
         "application/octet-stream", binary}}},
      {"file<k> parts: no blank after ';', no type, unescaped names",
       d +
           "\r\nContent-Disposition: form-data; "
           "name=\"file1\";filename=\"\xE6\x96\x87 a\"b.txt\"\r\n\r\n"
           "one\r\n" +
           d +
           "\r\nContent-Disposition: form-data; "
           "name=\"file2\";filename=\"c:\\x\\y.bin\"\r\n\r\n"
           "\r\n" +
           d + "--\r\n",
       {{"file1", true, "\xE6\x96\x87 a\"b.txt", "", "one"},
        {"file2", true, "c:\\x\\y.bin", "", ""}}},
      {"plain field, preamble, closing delimiter without --",
       "preamble\r\n" + d +
           "\r\nContent-Disposition: form-data; name=file\r\n\r\nchunk\r\n" +
           d + "\r\n",
       {{"file", false, "", "", "chunk"}}},
      {"bare LF line ends",
       d + "\nContent-Disposition: form-data; name=\"x\"\n\nv\n" + d + "--\n",
       {{"x", false, "", "", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parts' data points into c.body, which the table keeps alive through the checks.
    std::vector<multipart_part> parts;
    std::string error;
    ASSERT_TRUE(parse_multipart(c.body, kBoundary, parts, &error)) << error;
    // Must stop the test on a mismatch, since the loop below indexes want by the parts' count.
    ASSERT_EQ(parts.size(), c.want.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.want[i].name);
      EXPECT_EQ(parts[i].has_filename, c.want[i].has_filename);
      EXPECT_EQ(parts[i].filename, c.want[i].filename);
      EXPECT_EQ(parts[i].content_type, c.want[i].content_type);
      EXPECT_EQ(parts[i].data, c.want[i].data);
    }
  }
}

TEST(CloudMultipart, TruncatedOrForeignBodiesAreRefused) {
  const std::string d = std::string("--") + kBoundary;
  // In order: data with no closing delimiter, an end inside the headers, no delimiter, text right
  // after the boundary, and a header line without a colon.
  const std::string bodies[] = {
      d + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
      d + "\r\nContent-Disposition: form-data; name=\"a\"",
      "no delimiter at all",
      d + "junk\r\n\r\nx\r\n" + d + "--",
      d + "\r\nbroken header\r\n\r\nx\r\n" + d + "--",
  };
  for (const auto& body : bodies) {
    std::vector<multipart_part> parts;
    std::string error;
    EXPECT_FALSE(parse_multipart(body, kBoundary, parts, &error)) << body;
  }
}

}  // namespace
}  // namespace cloud
