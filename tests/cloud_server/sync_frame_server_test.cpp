// The running test cloud's sync service over plain sockets: the carriage it
// accepts, what it refuses, and the frames it answers with, checked byte by
// byte against the wire layout.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/cloud_server/testing/raw_client.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace cloud_testing {
namespace {

using namespace std::string_literals;

const char kTarget[] = "/?protocoltype=0&type=1";

std::string server_be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A request frame: sequence 00000007, release id 00000009, account 0, peer
// "PEERID0123456789".
std::string request_frame(uint8_t number,
                          uint8_t flags,
                          const std::string& body) {
  return "\x76"s + static_cast<char>(number) + server_be32(7) + server_be32(9) +
         std::string(8, '\0') + "PEERID0123456789" + static_cast<char>(flags) +
         server_be32(static_cast<uint32_t>(body.size())) + body;
}

// The reply header the service writes for request `number`.
std::string reply_header(uint8_t number, uint32_t body_length) {
  return "\x76"s + static_cast<char>(number + 100) + server_be32(7) +
         server_be32(9) + std::string(8, '\0') + "PEERID0123456789" + "\x00"s +
         server_be32(body_length);
}

// One gzip member of `data` by zlib's own writer.
std::string gzip_of(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 9,
               Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The frame as the client sends it: the "upload" part of a multipart body.
const std::string kBoundary = "--------0123456789abcdef0123456789abcdef";

std::string multipart(const std::string& frame) {
  return "--" + kBoundary + "\r\n" +
         "Content-Disposition: form-data; name=\"upload\"; "
         "filename=\"0123456789abcdef0123456789abcdef\"\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: binary\r\n\r\n" +
         frame + "\r\n--" + kBoundary + "--\r\n";
}

const header_list kMultipart = {
    {"Content-Type", "multipart/form-data; boundary=" + kBoundary}};

class SyncFrameServer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cloud_.start()) << cloud_.last_error(); }
  http_reply post(const std::string& body,
                  const header_list& headers = kMultipart,
                  const std::string& target = kTarget) {
    http_reply r;
    EXPECT_TRUE(
        http_exchange(cloud_.http_port(), "POST", target, r, body, headers));
    return r;
  }
  test_cloud cloud_;
};

// A body that holds no command's fields gets the error frame.
TEST_F(SyncFrameServer, AnswersMalformedBodiesWithTheErrorFrame) {
  for (uint8_t number : {4, 5, 6, 13, 14, 15, 17, 18, 19}) {
    const http_reply r = post(multipart(request_frame(number, 0, "x")));
    EXPECT_EQ(r.status, 200) << int(number);
    ASSERT_NE(r.header("Content-Length"), nullptr);
    EXPECT_EQ(r.body, reply_header(number, 2) + "\x00\x01"s) << int(number);
  }
  // The commit reply carries its fields whatever the status.
  const http_reply commit =
      post(multipart(request_frame(7, 1, gzip_of("items"))));
  EXPECT_EQ(commit.body, reply_header(7, 26) + "\x00\x01"s +
                             std::string(16, '\0') + std::string(8, '\0'));
  // A bare frame (no multipart) is read too.
  EXPECT_EQ(post(request_frame(5, 0, ""), {}).body,
            reply_header(5, 2) + "\x00\x01"s);
}

TEST_F(SyncFrameServer, RefusesWhatIsNoFrameOfTheProtocol) {
  std::string spoilt = gzip_of("items");
  spoilt[spoilt.size() - 8] ^= 1;  // its CRC-32
  struct row {
    const char* name;
    std::string body;
    int status;
  } const rows[] = {
      {"unknown number", multipart(request_frame(99, 0, "")), 400},
      {"kind 0x77", multipart("\x77" + request_frame(5, 0, "").substr(1)), 400},
      {"length one short", multipart(request_frame(5, 0, "ab").substr(0, 40)),
       400},
      {"gzip cut short",
       multipart(request_frame(7, 1, gzip_of("items").substr(0, 12))), 400},
      {"enciphered request",
       multipart(request_frame(5, 2, std::string(24, 'e'))), 400},
      {"no upload part", "", 400},
  };
  for (const row& r : rows)
    EXPECT_EQ(post(r.body).status, r.status) << r.name;
  // A member that inflates but fails its CRC is answered with status 1.
  EXPECT_EQ(post(multipart(request_frame(7, 1, spoilt))).body.substr(39, 2),
            "\x00\x01"s);
  // Other queries on POST "/" are no sync requests.
  EXPECT_EQ(post(multipart(request_frame(5, 0, "")), kMultipart,
                 "/?protocoltype=1&type=1")
                .status,
            404);
}

}  // namespace
}  // namespace cloud_testing
