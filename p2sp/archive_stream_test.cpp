#include "p2sp/archive_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace p2sp {

namespace {

// The code of the cfg_io_exception `fn` throws; 0 when it throws none.
template <class Fn>
int32_t thrown_code(Fn fn, std::string* text = nullptr) {
  try {
    fn();
  } catch (const cfg_io_exception& e) {
    if (text)
      *text = e.what();
    return e.code();
  }
  return 0;
}

TEST(ArchiveStream, WriterWritesLengthThenBytes) {
  std::ostringstream out;
  archive_writer w(out);
  w.write_string("abc");
  w.write_string("");
  w.write_string(std::string(300, 'x'));
  ASSERT_TRUE(out.good());
  EXPECT_EQ(out.str(), std::string("\x03\x00\x00\x00"
                                   "abc"
                                   "\x00\x00\x00\x00"
                                   "\x2c\x01\x00\x00",
                                   15) +
                           std::string(300, 'x'));
}

TEST(ArchiveStream, ReaderReadsWhatTheWriterWrote) {
  std::stringstream io;
  archive_writer w(io);
  w.write_string("first");
  w.write_string(std::string("a\0b", 3));
  archive_reader r(io, 5);
  std::string s;
  r.read_string(&s);
  EXPECT_EQ(s, "first");
  r.read_string(&s);
  EXPECT_EQ(s, std::string("a\0b", 3));
}

// A length one above the capacity is refused before a byte of the text is
// read: the stream stands just after the length field.
TEST(ArchiveStream, LengthAboveCapacityThrowsCodeOneBeforeReading) {
  std::istringstream in(std::string("\x06\x00\x00\x00", 4) + "abcdef");
  archive_reader r(in, 5);
  std::string s = "kept", text;
  EXPECT_EQ(thrown_code([&] { r.read_string(&s); }, &text), 1);
  EXPECT_EQ(text, "not enough buffer -> operator >> str");
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(in.tellg(), 4);
}

// A streambuf that fails on every read, as a failing disk would.
class failing_buf : public std::streambuf {
 protected:
  int_type underflow() override { throw std::runtime_error("disk gone"); }
};

TEST(ArchiveStream, StreamFailuresBecomeCodesTwoAndThree) {
  struct row {
    const char* name;
    std::string bytes;
    int32_t code;
  } rows[] = {
      {"ends inside the length", std::string("\x05\x00", 2), 2},
      {"ends inside the text", std::string("\x05\x00\x00\x00", 4) + "abc", 2},
      {"empty input", "", 2},
  };
  for (const row& r : rows) {
    std::istringstream in(r.bytes);
    archive_reader reader(in, 1024);
    std::string s;
    EXPECT_EQ(thrown_code([&] { reader.read_string(&s); }), r.code) << r.name;
  }
  failing_buf buf;
  std::istream in(&buf);
  archive_reader reader(in, 1024);
  std::string s, text;
  EXPECT_EQ(thrown_code([&] { reader.read_string(&s); }, &text), 3);
  EXPECT_EQ(text, "disk gone");
}

TEST(ArchiveStream, ReaderGivesTheExceptionMaskBack) {
  std::istringstream in("");
  in.exceptions(std::ios::badbit);
  {
    archive_reader r(in, 16);
    EXPECT_EQ(in.exceptions(),
              std::ios::badbit | std::ios::failbit | std::ios::eofbit);
    std::string s;
    EXPECT_EQ(thrown_code([&] { r.read_string(&s); }), 2);
  }
  EXPECT_EQ(in.exceptions(), std::ios::badbit);
  EXPECT_TRUE(in.fail());

  // A stream that has failed already is refused at once, its mask kept.
  std::istringstream failed("");
  failed.setstate(std::ios::failbit);
  EXPECT_EQ(thrown_code([&] { archive_reader r(failed, 16); }), 3);
  EXPECT_EQ(failed.exceptions(), std::ios::goodbit);
}

}  // namespace

}  // namespace p2sp
