/*
 * Turns a thumbnail record into one flat byte string and back, and a path into its store key.
 * Encoding appends the fields in a fixed order, keeps the length a multiple of 4 and fills in the
 * leading size last. Decoding walks the same order with a Reader that checks the bytes left before
 * each step, so a cut value ends in false and not in a read past the end. Integers are split and
 * joined byte by byte, independent of the machine's byte order.
 */
#include "client/finder/data/thumbnail_record.h"

#include <cstring>
#include <limits>

#include "common/crypto/md5.h"

namespace {

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Rounds up the whole length, which equals rounding the last field because that field began on a
// boundary; Reader::Bytes relies on this.
void Pad(std::string* out) {
  while (out->size() % 4)
    out->push_back('\0');
}

void PutText(std::string* out, const std::u16string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  for (char16_t c : text) {
    out->push_back(static_cast<char>(c & 0xFF));
    out->push_back(static_cast<char>(c >> 8));
  }
  Pad(out);
}

// Invariant: at_ never passes end_, so end_ - at_ cannot wrap.
class Reader {
 public:
  Reader(const std::string& bytes, size_t start, size_t end)
      : bytes_(bytes), at_(start), end_(end) {}

  bool U32(uint32_t* v) {
    if (end_ - at_ < 4)
      return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at_);
    *v =
        p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    at_ += 4;
    return true;
  }
  bool I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u))
      return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  // `count` bytes, then the padding up to a 4-byte boundary.
  bool Bytes(size_t count, const char** data) {
    const size_t padded = (count + 3) & ~size_t{3};
    // `count` is tested by itself too, because rounding up a value near the top of size_t would
    // wrap `padded` to a small number.
    if (count > end_ - at_ || padded > end_ - at_)
      return false;
    *data = bytes_.data() + at_;
    at_ += padded;
    return true;
  }
  bool Text(std::u16string* out) {
    int32_t units;
    const char* data;
    // Halving what is left bounds the count before it is doubled. Five units are 10 bytes and move
    // the position by 12.
    if (!I32(&units) || units < 0 ||
        static_cast<size_t>(units) > (end_ - at_) / 2 ||
        !Bytes(static_cast<size_t>(units) * 2, &data))
      return false;
    out->resize(static_cast<size_t>(units));
    for (size_t i = 0; i < out->size(); ++i) {
      (*out)[i] =
          static_cast<char16_t>(static_cast<uint8_t>(data[2 * i]) |
                                (static_cast<uint8_t>(data[2 * i + 1]) << 8));
    }
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_;
  const size_t end_;
};

}  // namespace

std::string EncodeThumbnailRecord(const ThumbnailRecord& r) {
  std::string out(4, '\0');
  PutText(&out, r.name);
  PutText(&out, r.folder);
  PutU32(&out, static_cast<uint32_t>(r.time >> 32));
  PutU32(&out, static_cast<uint32_t>(r.time & 0xFFFFFFFF));
  PutU32(&out, static_cast<uint32_t>(r.height));
  PutU32(&out, static_cast<uint32_t>(r.width));
  PutU32(&out, static_cast<uint32_t>(r.pixels.size()));
  out += r.pixels;
  Pad(&out);
  // Known only once the last padding is in. For "a.jpg", "/s/" and 8 pixel bytes: 16 + 12 + 8 + 8
  // + 12 = 56.
  const uint32_t payload = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<char>((payload >> (8 * i)) & 0xFF);
  return out;
}

bool DecodeThumbnailRecord(const std::string& bytes, ThumbnailRecord* out) {
  Reader header(bytes, 0, bytes.size());
  uint32_t payload;
  // Four bytes have been read by the time the sizes are compared, so bytes.size() - 4 cannot wrap.
  if (!header.U32(&payload) || payload != bytes.size() - 4)
    return false;
  Reader r(bytes, 4, bytes.size());
  ThumbnailRecord rec;
  uint32_t high, low;
  int32_t count;
  const char* data;
  if (!r.Text(&rec.name) || !r.Text(&rec.folder) || !r.U32(&high) ||
      !r.U32(&low) || !r.I32(&rec.height) || !r.I32(&rec.width) ||
      !r.I32(&count) || count < 0 ||
      !r.Bytes(static_cast<size_t>(count), &data))
    return false;
  rec.time = (static_cast<uint64_t>(high) << 32) | low;
  // Computed in 64 bits, where two positive int32 factors times 4 still fit. A 2 x 1 picture needs
  // 8 bytes; were its height 3, it would need 24 and the 8 bytes would be left out.
  const bool sized = rec.width >= 1 && rec.height >= 1 &&
                     static_cast<uint64_t>(rec.width) *
                             static_cast<uint64_t>(rec.height) * 4 ==
                         static_cast<uint64_t>(count);
  if (sized)
    rec.pixels.assign(data, static_cast<size_t>(count));
  *out = std::move(rec);
  return true;
}

std::string MakePathKey(const std::u16string& path) {
  md5_context md5;
  std::string bytes;
  bytes.reserve(path.size() * 2);
  for (char16_t c : path) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  md5.update(bytes.data(), bytes.size());
  uint8_t digest[md5_context::digest_size];
  md5.final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}
