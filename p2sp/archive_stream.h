// The archive streams the ".cfg" state file is written and read through: a
// byte string goes out as its length (unsigned 32-bit, little-endian) and
// then its bytes.
//
// The reader reads into a buffer of a fixed capacity, taken when it is made:
// a length above the capacity is refused before any byte of the text is
// read, so a damaged length field never makes it allocate or read more. While
// it lives every failure of its stream throws; each reaches the caller as a
// cfg_io_exception:
//   code 1  "not enough buffer -> operator >> str" (a length above capacity)
//   code 2  the stream library's text, the input ended early
//   code 3  the stream library's text, any other failure
// Its destructor gives the stream its exception mask back.
//
// The writer leaves the stream's exception mask alone; its caller checks the
// stream's state afterwards.
//
//   std::ifstream in(path, std::ios::binary);
//   archive_reader reader(in, file_length + 1024);
//   std::string document;
//   reader.read_string(&document);  // throws cfg_io_exception
//
// Thread-safety: none; one stream, one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <ostream>
#include <string>

namespace p2sp {

class cfg_io_exception : public std::exception {
 public:
  cfg_io_exception(std::string text, int32_t code)
      : text_(std::move(text)), code_(code) {}
  const char* what() const noexcept override { return text_.c_str(); }
  int32_t code() const { return code_; }

 private:
  std::string text_;
  int32_t code_;
};

class archive_reader {
 public:
  // Takes a buffer of `capacity` bytes and makes every failure of `stream`
  // throw. Throws cfg_io_exception (code 3) when the buffer cannot be had, or
  // (code 2 or 3) when the stream has failed already.
  archive_reader(std::istream& stream, uint32_t capacity);
  archive_reader(const archive_reader&) = delete;
  archive_reader& operator=(const archive_reader&) = delete;
  ~archive_reader();

  // Reads a length and that many bytes into `*text`.
  void read_string(std::string* text);

 private:
  uint32_t read_length();
  void restore_exceptions();
  [[noreturn]] void rethrow(const std::exception& e);

  std::istream& stream_;
  const uint32_t capacity_;
  char* buffer_ = nullptr;
  const std::ios::iostate saved_exceptions_;
};

class archive_writer {
 public:
  explicit archive_writer(std::ostream& stream) : stream_(stream) {}

  // Writes the length and the bytes. A text longer than a 32-bit length can
  // tell fails the stream and writes nothing.
  void write_string(const std::string& text);

 private:
  std::ostream& stream_;
};

}  // namespace p2sp
