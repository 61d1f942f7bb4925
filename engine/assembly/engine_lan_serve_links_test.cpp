// The block server's requester check as the engine joins it.
#include "engine/assembly/engine_lan_serve_links.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "engine/lan/lan_request_key.h"

namespace engine {

namespace {

const std::string kGcid(40, 'a');
const std::string kKey = "the account's LAN key";

// A request as the block server reads it, signed under `key` ("": none).
lan_block_request request(uint64_t user,
                          uint64_t nsid,
                          const std::string& key = kKey,
                          const std::string& gcid = kGcid) {
  std::string path = "/gcid2?gcid=" + gcid + "&nsid=" + std::to_string(nsid) +
                     "&userid=" + std::to_string(user) + "&v=pc15";
  if (!key.empty()) {
    EXPECT_TRUE(sign_lan_path(&path, key));
  }
  lan_block_request r;
  EXPECT_TRUE(
      lan_block_request::parse("GET " + path + " HTTP/1.1\r\n\r\n", &r));
  return r;
}

TEST(EngineLanServeLinks, BothTheAccountAndAHeldNamespaceMustFit) {
  engine_lan_serve_links links([](uint64_t nsid) { return nsid == 3; });
  links.set_key_source([] { return kKey; });
  struct row {
    uint64_t account, user, nsid;
    bool allowed;
  };
  const row rows[] = {
      {0, 0, 3, false},    // not signed in: nobody, not even user 0
      {77, 77, 3, true},   // this account, a namespace held here
      {77, 77, 4, false},  // a namespace not held here
      {77, 78, 3, false},  // another user naming a held namespace
      {77, 0, 3, false},
      {77, 77, 0, true},   // this account's own root, in no namespace map
      {77, 78, 0, false},  // another user naming the root
      {0, 0, 0, false},
  };
  for (const row& r : rows) {
    links.set_user_id(r.account);
    EXPECT_EQ(r.allowed, links.requester_allowed(request(r.user, r.nsid)))
        << r.account << " " << r.user << " " << r.nsid;
  }
}

// The user id and namespace travel in clear in every search: whoever heard
// one could name them. Only a request signed under the account's key
// passes, and a signature is good for the request it was made for alone.
TEST(EngineLanServeLinks, OnlyARequestSignedUnderTheAccountsKeyPasses) {
  engine_lan_serve_links links([](uint64_t) { return true; });
  std::string key = kKey;
  links.set_key_source([&] { return key; });
  links.set_user_id(77);
  lan_block_request other_file = request(77, 0, kKey, std::string(40, 'b'));
  lan_block_request moved = request(77, 0);
  moved.signature = other_file.signature;
  lan_block_request other_nsid = request(77, 0);
  other_nsid.nsid = 3;
  lan_block_request upper = request(77, 0);
  for (char& c : upper.signature)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct row {
    const char* name;
    lan_block_request r;
    bool allowed;
  } rows[] = {
      {"signed under the key", request(77, 0), true},
      {"unsigned, as anyone who heard a search could ask", request(77, 0, ""),
       false},
      {"signed under another key", request(77, 0, "another key"), false},
      {"another file's signature", moved, false},
      {"signed for another namespace", other_nsid, false},
      {"signature in capitals", upper, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(links.requester_allowed(r.r), r.allowed) << r.name;
  // Without a key from the cloud nobody passes, a request signed under the
  // empty key included.
  key.clear();
  EXPECT_FALSE(links.requester_allowed(request(77, 0)));
  lan_block_request empty = request(77, 0, "");
  empty.signature = lan_request_signature("", empty);
  EXPECT_FALSE(links.requester_allowed(empty));
}

// The keyed hash written out by hand: HMAC-SHA-256 over the request's name,
// values and numbers, each as its length, ":", itself and a line end.
TEST(LanRequestKey, SignatureOfAHandWrittenRequest) {
  lan_block_request r;
  r.kind = lan_block_request::kChunk;
  r.gcid = "g";
  r.chunkcid = "c";
  r.userid = 77;
  r.nsid = 5;
  // printf 'zembra-lan-request/2\n8:chunkcid\n1:g\n1:c\n2:77\n1:5\n' |
  //   openssl dgst -sha256 -hmac key
  EXPECT_EQ(lan_request_signature("key", r),
            "8457858ce8e4128d43876991082c1e42e5865e89d5cabde8b9c34cc74498dfbb");
  // A line end moved from one field into the next is another request, and
  // its signature another: gcid "a\nb" with chunkcid "c", and gcid "a" with
  // chunkcid "b\nc".
  lan_block_request first = r, second = r;
  first.gcid = "a\nb";
  first.chunkcid = "c";
  second.gcid = "a";
  second.chunkcid = "b\nc";
  first.userid = second.userid = 1;
  first.nsid = second.nsid = 2;
  EXPECT_EQ(lan_request_signature("key", first),
            "04f8fca0004e8829cb4c778e3843d5505d950ed69758860d2fe58951ef17fc90");
  EXPECT_EQ(lan_request_signature("key", second),
            "1a3e76bf1e5d6743971073941aa47e07633353216b55d1a4ea013d6b9965ec4b");
  second.signature = lan_request_signature("key", first);
  EXPECT_FALSE(lan_request_signed(second, "key"));
  EXPECT_EQ(lan_request_signature("", r), "");
  std::string path = "/chunkcid?gcid=g&chunkcid=c&userid=77&nsid=5";
  ASSERT_TRUE(sign_lan_path(&path, "key"));
  EXPECT_EQ(path, "/chunkcid?gcid=g&chunkcid=c&userid=77&nsid=5&lansign=" +
                      lan_request_signature("key", r));
  std::string not_a_request = "/other?gcid=g";
  EXPECT_FALSE(sign_lan_path(&not_a_request, "key"));
  EXPECT_EQ(not_a_request, "/other?gcid=g");
  EXPECT_FALSE(sign_lan_path(&path, ""));
}

}  // namespace

}  // namespace engine
