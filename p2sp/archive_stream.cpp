/*
 * Reads and writes byte strings with a length in front, turning stream failures on the reading
 * side into cfg_io_exception. The reader switches the stream to throwing when made, and each read
 * catches what the library throws and passes it to rethrow, which picks the code from the stream's
 * end-of-file state.
 */
#include "p2sp/archive_stream.h"

#include <cstring>
#include <limits>

#include "platform/alloc/blockheap.h"

namespace p2sp {

namespace {

constexpr std::ios::iostate kAllFailures =
    std::ios::badbit | std::ios::failbit | std::ios::eofbit;

}  // namespace

archive_reader::archive_reader(std::istream& stream, uint32_t capacity)
    : stream_(stream),
      capacity_(capacity),
      saved_exceptions_(stream.exceptions()) {
  try {
    // Setting the mask throws at once if the stream has already failed. The destructor does not
    // run for a constructor that throws, so both failure paths here restore the mask themselves.
    stream_.exceptions(kAllFailures);
  } catch (const std::exception& e) {
    restore_exceptions();
    throw cfg_io_exception(e.what(), stream_.eof() ? 2 : 3);
  }
  buffer_ = static_cast<char*>(platform::block_alloc(capacity_));
  if (!buffer_) {
    restore_exceptions();
    throw cfg_io_exception("not enough memory for the read buffer", 3);
  }
}

archive_reader::~archive_reader() {
  platform::block_free(buffer_);
  restore_exceptions();
}

void archive_reader::restore_exceptions() {
  try {
    stream_.exceptions(saved_exceptions_);
  } catch (const std::exception&) {
    // The stream has failed and its own mask asks for a throw on that; the
    // mask is back and the state stays for the caller to see.
  }
}

void archive_reader::rethrow(const std::exception& e) {
  throw cfg_io_exception(e.what(), stream_.eof() ? 2 : 3);
}

uint32_t archive_reader::read_length() {
  unsigned char b[4];
  try {
    stream_.read(reinterpret_cast<char*>(b), sizeof(b));
  } catch (const std::exception& e) {
    rethrow(e);
  }
  // Unsigned bytes keep high values from being sign-extended; 2C 01 00 00 gives 300.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
         (uint32_t(b[3]) << 24);
}

void archive_reader::read_string(std::string* text) {
  const uint32_t length = read_length();
  // The four length bytes are already consumed here, so after this refusal the stream stands at
  // the text's first byte.
  if (length > capacity_)
    throw cfg_io_exception("not enough buffer -> operator >> str", 1);
  try {
    stream_.read(buffer_, length);
  } catch (const std::exception& e) {
    rethrow(e);
  }
  // Assigned only after a full read, so a failed one leaves `*text` as it was.
  text->assign(buffer_, length);
}

void archive_writer::write_string(const std::string& text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    stream_.setstate(std::ios::failbit);
    return;
  }
  const uint32_t n = static_cast<uint32_t>(text.size());
  // Shifting fixes the byte order whatever the host's own: 300 is written as 2C 01 00 00.
  const char b[4] = {
      static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
      static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  stream_.write(b, sizeof(b));
  stream_.write(text.data(), static_cast<std::streamsize>(n));
}

}  // namespace p2sp
