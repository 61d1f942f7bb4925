// The sync service's frame handling.
//
// A request frame is checked the way a strict server would: kind 0x76, a
// command number the protocol knows, a body length that is exactly the bytes
// after the header, and a gzip member that inflates completely. Anything else
// gets HTTP 400 (which the client reports as a transport failure) with the
// reason in the body. A gzip member that inflates but whose CRC-32 or length
// disagree is answered with a reply frame of status 1 instead.
//
// The commands are answered by sync_service.cpp. Such a gzip member gets the
// error frame, status 1 and nothing else, except the commit reply, whose
// fields the client reads whatever the status, so it carries them as zeros
// and empty lists.
//
// Reply headers echo the request's sequence, release id and peer id; the
// account id is the session's user (0 when there is none). Reply bodies over
// kSyncGzipAbove go out gzipped, at zlib's fastest level; a large one (an
// update page, a listing) is deflated in pieces side by side.
#include "tests/cloud_server/sync_frame.h"
#include "tests/cloud_server/sync_service.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/cloud_server/fault_rules.h"
#include "tests/cloud_server/multipart.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"

namespace cloud {

namespace {

constexpr uint8_t kKnownNumbers[] = {4, 5, 6, 7, 13, 14, 15, 17, 18, 19};
constexpr uint8_t kCommitNumber = 7;
constexpr uint16_t kErrorStatus = 1;
const unsigned char kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0, 0,
                                       0,    0,    0,    2, 0xFF};

uint32_t get_be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | p[3];
}

void put_be(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void set_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    s[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}

uint32_t crc_of(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
}

// AES-128 in electronic code book mode over whole blocks.
bool aes_ecb(bool encrypt, std::string_view key, std::string& data) {
  if (key.size() != 16 || data.size() % 16)
    return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  auto* p = reinterpret_cast<unsigned char*>(data.data());
  return ctx &&
         EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr, encrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         (data.empty() || EVP_CipherUpdate(ctx.get(), p, &n, p,
                                           static_cast<int>(data.size())) == 1);
}

// The enciphered body of `payload`: plain length, CRC-32 and the padded
// ciphertext; `crc_delta` spoils the CRC word on purpose.
std::string seal(std::string_view payload,
                 std::string_view key,
                 uint32_t crc_delta) {
  std::string clear(payload);
  if (clear.size() % 16)
    clear.append(16 - clear.size() % 16, ' ');
  if (!aes_ecb(true, key, clear))
    clear.clear();
  std::string out;
  put_be(out, payload.size(), 4);
  put_be(out, crc_of(payload) + crc_delta, 4);
  return out + clear;
}

// The header and `body` as it stands on the wire.
std::string frame_bytes(const sync_frame& f, std::string_view body) {
  std::string out;
  out.reserve(kSyncHeaderSize + body.size());
  out.push_back(static_cast<char>(f.kind));
  out.push_back(static_cast<char>(f.number));
  put_be(out, f.sequence, 4);
  put_be(out, f.release_id, 4);
  put_be(out, f.account_id, 8);
  std::string peer = f.peer_id;
  peer.resize(16, '\0');
  out += peer;
  out.push_back(static_cast<char>(f.flags));
  put_be(out, body.size(), 4);
  out += body;
  return out;
}

bool known_number(uint8_t n) {
  for (uint8_t k : kKnownNumbers) {
    if (k == n)
      return true;
  }
  return false;
}

// The reply of a command the service does not serve (yet): status 1.
std::string error_body(uint8_t request_number) {
  std::string body;
  put_be(body, kErrorStatus, 2);
  if (request_number == kCommitNumber) {
    put_be(body, 0, 8);  // total space
    put_be(body, 0, 8);  // used space
    put_be(body, 0, 4);  // path results
    put_be(body, 0, 4);  // namespace versions
  }
  return body;
}

void bad_request(response& resp, const std::string& why) {
  resp.status = 400;
  resp.set_header("Content-Type", "text/plain");
  resp.body = why + "\n";
}

}  // namespace

const char* sync_frame_error_text(sync_frame_error error) {
  switch (error) {
    case sync_frame_error::none:
      return "ok";
    case sync_frame_error::too_short:
      return "frame shorter than its header";
    case sync_frame_error::bad_kind:
      return "frame kind is not 0x76";
    case sync_frame_error::bad_length:
      return "body length does not match the frame";
    case sync_frame_error::no_key:
      return "enciphered frame without a frame key";
    case sync_frame_error::bad_cipher:
      return "enciphered body malformed";
    case sync_frame_error::bad_crc:
      return "enciphered body failed its CRC";
    case sync_frame_error::not_inflatable:
      return "gzip body does not inflate";
    case sync_frame_error::gzip_check:
      return "gzip body failed its CRC or length";
  }
  return "?";
}

namespace {

// The fastest level's pieces: a body of at least two of them is deflated a
// piece a thread, side by side, up to kMostGzipPieces at once.
constexpr size_t kGzipPieceBytes = 64 * 1024;
constexpr size_t kMostGzipPieces = 4;
constexpr size_t kDeflateWindow = 32 * 1024;

// Raw deflate of data[begin, end) at `level`, primed with the window of
// bytes before `begin`: the matches reach back into the piece before as
// they would in one stream. A piece before the last ends with a sync flush
// (an empty stored block, no final bit, on a byte boundary), so the pieces
// joined in order are one deflate stream of the whole.
bool deflate_piece(std::string_view data,
                   size_t begin,
                   size_t end,
                   int level,
                   std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  const bool last = end == data.size();
  bool ok = true;
  if (begin > 0) {
    const size_t window = std::min(begin, kDeflateWindow);
    ok = deflateSetDictionary(
             &z, reinterpret_cast<const Bytef*>(data.data() + begin - window),
             static_cast<uInt>(window)) == Z_OK;
  }
  // The bound covers a whole stream's end; a sync flush adds a few bytes.
  out->resize(deflateBound(&z, static_cast<uLong>(end - begin)) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + begin));
  z.avail_in = static_cast<uInt>(end - begin);
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  if (ok) {
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A flush that filled the room may not have ended: taken as a failure
    // (the room is the bound and more), never as a cut stream.
    ok = last ? rc == Z_STREAM_END
              : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  }
  out->resize(z.total_out);
  deflateEnd(&z);
  return ok;
}

}  // namespace

std::string sync_gzip(std::string_view data, gzip_effort effort) {
  const int level = effort == gzip_effort::fastest ? Z_BEST_SPEED
                                                   : Z_DEFAULT_COMPRESSION;
  const size_t pieces =
      effort == gzip_effort::fastest
          ? std::clamp<size_t>(data.size() / kGzipPieceBytes, 1,
                               kMostGzipPieces)
          : 1;
  std::vector<std::string> deflated(pieces);
  std::vector<std::thread> helpers;
  std::vector<char> piece_ok(pieces, 0);
  auto run = [&](size_t k) {
    piece_ok[k] = deflate_piece(data, data.size() * k / pieces,
                                data.size() * (k + 1) / pieces, level,
                                &deflated[k]);
  };
  for (size_t k = 1; k < pieces; ++k) {
    try {
      helpers.emplace_back(run, k);
    } catch (const std::system_error&) {
      run(k);  // no thread for it: deflated here
    }
  }
  run(0);
  for (std::thread& t : helpers)
    t.join();
  size_t total = 10 + 8;
  for (size_t k = 0; k < pieces; ++k) {
    if (!piece_ok[k])
      return {};
    total += deflated[k].size();
  }
  std::string out(reinterpret_cast<const char*>(kGzipHeader), 10);
  out.reserve(total);
  for (const std::string& piece : deflated)
    out += piece;
  const uint32_t crc = crc_of(data);
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (uint32_t v : {crc, size})
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

bool sync_gunzip(std::string_view member,
                 size_t max,
                 std::string* out,
                 bool* trailer_ok) {
  const auto* m = reinterpret_cast<const unsigned char*>(member.data());
  // The client's member has no optional header fields.
  if (member.size() < 18 || m[0] != 0x1F || m[1] != 0x8B || m[2] != 8 ||
      m[3] != 0)
    return false;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    return false;
  z.next_in = const_cast<Bytef*>(m + 10);
  z.avail_in = static_cast<uInt>(member.size() - 10);
  std::string result;
  unsigned char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t n = sizeof(buf) - z.avail_out;
    if (n > max - result.size()) {
      rc = Z_BUF_ERROR;
      break;
    }
    result.append(reinterpret_cast<const char*>(buf), n);
    if (rc == Z_OK && n == 0 && z.avail_in == 0)
      rc = Z_BUF_ERROR;  // the stream stops before its end
  }
  const size_t used = 10 + (member.size() - 10 - z.avail_in);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || member.size() - used < 8)
    return false;
  const unsigned char* t = m + used;
  const uint32_t crc =
      t[0] | (t[1] << 8) | (t[2] << 16) | (uint32_t{t[3]} << 24);
  const uint32_t size =
      t[4] | (t[5] << 8) | (t[6] << 16) | (uint32_t{t[7]} << 24);
  *trailer_ok =
      crc == crc_of(result) && size == static_cast<uint32_t>(result.size());
  *out = std::move(result);
  return true;
}

sync_frame_error parse_sync_frame(std::string_view bytes,
                                  std::string_view key,
                                  sync_frame& out) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kSyncHeaderSize)
    return sync_frame_error::too_short;
  out.kind = b[0];
  out.number = b[1];
  out.sequence = get_be32(b + 2);
  out.release_id = get_be32(b + 6);
  out.account_id = (uint64_t{get_be32(b + 10)} << 32) | get_be32(b + 14);
  out.peer_id.assign(bytes.substr(18, 16));
  out.flags = b[34];
  if (out.kind != kSyncKind)
    return sync_frame_error::bad_kind;
  if (get_be32(b + 35) != bytes.size() - kSyncHeaderSize)
    return sync_frame_error::bad_length;
  std::string payload(bytes.substr(kSyncHeaderSize));
  if (out.flags & kSyncCipher) {
    if (key.size() != 16)
      return sync_frame_error::no_key;
    if (payload.size() < 8 || (payload.size() - 8) % 16)
      return sync_frame_error::bad_cipher;
    const auto* w = reinterpret_cast<const unsigned char*>(payload.data());
    const uint32_t plain = get_be32(w);
    const uint32_t crc = get_be32(w + 4);
    std::string clear = payload.substr(8);
    if (!aes_ecb(false, key, clear) || plain > clear.size())
      return sync_frame_error::bad_cipher;
    if (crc_of(std::string_view(clear).substr(0, plain)) != crc)
      return sync_frame_error::bad_crc;
    payload = std::move(clear);
  }
  if (out.flags & kSyncGzip) {
    std::string inflated;
    bool trailer_ok = false;
    if (!sync_gunzip(payload, kSyncMaxInflated, &inflated, &trailer_ok))
      return sync_frame_error::not_inflatable;
    if (!trailer_ok)
      return sync_frame_error::gzip_check;
    payload = std::move(inflated);
  }
  out.body = std::move(payload);
  return sync_frame_error::none;
}

std::string write_sync_frame(const sync_frame& frame,
                             std::string_view key,
                             gzip_effort effort) {
  std::string body = frame.body;
  if (frame.flags & kSyncGzip)
    body = sync_gzip(body, effort);
  if ((frame.flags & kSyncCipher) && !body.empty())
    body = seal(body, key, 0);
  return frame_bytes(frame, body);
}

std::optional<std::string> sync_request_frame(const request& req) {
  const std::string* protocol = find_param(req.query_params, "protocoltype");
  const std::string* type = find_param(req.query_params, "type");
  if (req.method != "POST" || req.path != "/" || !protocol ||
      *protocol != "0" || !type || *type != "1")
    return std::nullopt;
  std::string boundary;
  const std::string* content_type = req.header_value("Content-Type");
  if (!content_type || !multipart_boundary(*content_type, boundary))
    return req.body;
  std::vector<multipart_part> parts;
  if (!parse_multipart(req.body, boundary, parts, nullptr))
    return std::string();
  for (auto& p : parts) {
    if (p.name == "upload")
      return std::string(p.data);
  }
  return std::string();
}

std::optional<uint8_t> sync_request_number(const request& req) {
  std::optional<std::string> frame = sync_request_frame(req);
  if (!frame || frame->size() < kSyncHeaderSize)
    return std::nullopt;
  return static_cast<uint8_t>((*frame)[1]);
}

void add_sync_frame_routes(router& routes, route_env& env) {
  auto service = std::make_shared<sync_service>(env);
  env.on_reset.push_back([service] { service->reset(); });
  routes.add("POST", "/", [service](const request& req, response& resp) {
    std::optional<std::string> bytes = sync_request_frame(req);
    if (!bytes) {
      resp.status = 404;
      resp.set_header("Content-Type", "text/plain");
      resp.body = "not found\n";
      return;
    }
    sync_frame in;
    const sync_frame_error error = parse_sync_frame(*bytes, {}, in);
    if (error != sync_frame_error::none &&
        error != sync_frame_error::gzip_check)
      return bad_request(resp, sync_frame_error_text(error));
    if (!known_number(in.number))
      return bad_request(resp, "unknown command " + std::to_string(in.number));
    sync_frame out;
    out.number = static_cast<uint8_t>(in.number + 100);
    out.sequence = in.sequence;
    out.release_id = in.release_id;
    out.peer_id = in.peer_id;
    out.body = error == sync_frame_error::gzip_check
                   ? error_body(in.number)
                   : service->answer(in, &out.account_id);
    if (out.body.size() > kSyncGzipAbove)
      out.flags = kSyncGzip;
    resp.set_header("Content-Type", "application/octet-stream");
    resp.body = write_sync_frame(out, {}, gzip_effort::fastest);
  });
}

bool is_sync_frame_fault(const fault& f) {
  switch (f.action) {
    case fault_action::sync_bad_number:
    case fault_action::sync_bad_length:
    case fault_action::sync_encrypt_flag:
    case fault_action::sync_bad_gzip_crc:
    case fault_action::wrong_crc:
    case fault_action::sync_oversized_gzip:
      return true;
    default:
      return false;
  }
}

void apply_sync_frame_fault(const fault& f, response& resp) {
  sync_frame frame;
  if (resp.status != 200 ||
      parse_sync_frame(resp.body, {}, frame) != sync_frame_error::none)
    return;
  // The payload as the service sent it (gzipped or not).
  std::string payload =
      (frame.flags & kSyncGzip) ? sync_gzip(frame.body, gzip_effort::fastest)
                                : frame.body;
  switch (f.action) {
    case fault_action::sync_bad_number:
      frame.number = static_cast<uint8_t>(frame.number + 1);
      break;
    case fault_action::sync_bad_length: {
      resp.body = frame_bytes(frame, payload);
      const int64_t announced =
          static_cast<int64_t>(payload.size()) + f.length_delta;
      set_be32(resp.body, 35,
               static_cast<uint32_t>(announced < 0 ? 0 : announced));
      return;
    }
    case fault_action::sync_encrypt_flag:
      frame.flags |= kSyncCipher;
      if (!f.frame_key.empty()) {
        payload = seal(payload, f.frame_key, 0);
      } else {
        // No key to encipher with: the two words and the padded payload in
        // clear, which a client without a key must refuse all the same.
        std::string sealed;
        put_be(sealed, payload.size(), 4);
        put_be(sealed, crc_of(payload), 4);
        if (payload.size() % 16)
          payload.append(16 - payload.size() % 16, ' ');
        payload = sealed + payload;
      }
      break;
    case fault_action::wrong_crc:
      frame.flags |= kSyncCipher;
      payload = seal(payload, f.frame_key, 1);
      break;
    case fault_action::sync_bad_gzip_crc: {
      frame.flags |= kSyncGzip;
      payload = sync_gzip(frame.body);
      const size_t crc_at = payload.size() - 8;
      payload[crc_at] = static_cast<char>(payload[crc_at] ^ 0xFF);
      break;
    }
    case fault_action::sync_oversized_gzip: {
      frame.flags |= kSyncGzip;
      std::string inflated = frame.body;
      if (inflated.size() < f.inflated_bytes)
        inflated.resize(f.inflated_bytes, '\0');
      payload = sync_gzip(inflated);
      break;
    }
    default:
      return;
  }
  resp.body = frame_bytes(frame, payload);
}

}  // namespace cloud
