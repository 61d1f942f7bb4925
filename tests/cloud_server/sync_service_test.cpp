// The test cloud's sync commands over plain sockets, from the server's side:
// which requests a live session (or token) allows, and updates that report a
// removal as a tombstone after the version a client last saw.
#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/cloud_server/testing/json_fields.h"
#include "tests/cloud_server/testing/raw_client.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace cloud_testing {
namespace {

using namespace std::string_literals;

std::string be(uint64_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
std::string str(const std::string& s) {
  return be(s.size(), 4) + s;
}
uint64_t read_be(const std::string& s, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

class SyncService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    const auto seeded = cloud_.control(
        "POST", "/ctl/seed", R"({"accounts":[{"name":"ann"},{"name":"bob"}]})");
    ASSERT_EQ(seeded.status, 200);
    ann_ = json_number(seeded.body, "user_id");
    bob_ =
        json_number(seeded.body.substr(seeded.body.find("\"bob\"")), "user_id");
    ann_token_ = token_of(ann_);
    bob_token_ = token_of(bob_);
    const std::string reply =
        command(17, 0, str(ann_token_) + be(0, 4) + str("10001"));
    ASSERT_EQ(read_be(reply, 0, 2), 0u);
    ASSERT_EQ(read_be(reply, 2, 8), ann_);
    session_ = reply.substr(14, read_be(reply, 10, 4));
  }
  std::string token_of(uint64_t user) {
    return json_text(cloud_
                         .control("POST", "/ctl/access_token",
                                  "{\"user_id\":" + std::to_string(user) + "}")
                         .body,
                     "token");
  }
  // The reply body to command `number` sent with `account` in its header.
  std::string command(uint8_t number,
                      uint64_t account,
                      const std::string& body) {
    const std::string frame = "\x76"s + static_cast<char>(number) + be(1, 4) +
                              be(2, 4) + be(account, 8) + "PEERID0123456789" +
                              '\0' + be(body.size(), 4) + body;
    http_reply r;
    EXPECT_TRUE(http_exchange(cloud_.http_port(), "POST",
                              "/?protocoltype=0&type=1", r, frame, {}));
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.body.size() < 39)
      return std::string();
    if (!(r.body[34] & 1))
      return r.body.substr(39);
    // A large reply comes gzipped (flags bit 0).
    std::string inflated;
    z_stream z{};
    inflateInit2(&z, 16 + 15);
    z.next_in = reinterpret_cast<Bytef*>(r.body.data() + 39);
    z.avail_in = static_cast<uInt>(r.body.size() - 39);
    int rc = Z_OK;
    while (rc == Z_OK) {
      char chunk[1 << 14];
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      inflated.append(chunk, sizeof chunk - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    return inflated;
  }

  test_cloud cloud_;
  uint64_t ann_ = 0, bob_ = 0;
  std::string ann_token_, bob_token_, session_;
};

// After the account block and the final value the log-in reply carries the
// account's LAN key: 32 bytes, the same at every log-in of the account (all
// its machines hold one key), another account's another.
TEST_F(SyncService, LogInHandsOutTheAccountsLanKey) {
  auto lan_key_of = [&](uint64_t user, const std::string& token) {
    const std::string reply =
        command(17, 0, str(token) + be(0, 4) + str("10001"));
    EXPECT_EQ(read_be(reply, 0, 2), 0u);
    EXPECT_EQ(read_be(reply, 2, 8), user);
    size_t at = 10;
    at += 4 + read_be(reply, at, 4);  // session
    at += 4 + 8 + 8;                  // value, total, used
    at += 4 + read_be(reply, at, 4);  // account name
    at += 8;                          // final value
    const size_t length = read_be(reply, at, 4);
    EXPECT_EQ(reply.size(), at + 4 + length) << "the key ends the reply";
    return reply.substr(at + 4, length);
  };
  const std::string ann = lan_key_of(ann_, ann_token_);
  EXPECT_EQ(ann.size(), 32u);
  EXPECT_EQ(lan_key_of(ann_, token_of(ann_)), ann);
  const std::string bob = lan_key_of(bob_, bob_token_);
  EXPECT_EQ(bob.size(), 32u);
  EXPECT_NE(bob, ann);
}

// A ping says the account activated as its details do: by an e-mail
// address or a phone number (the engine takes the share commands' right
// from it).
TEST_F(SyncService, PingsSayTheAccountActivatedByAddressOrNumber) {
  const struct {
    const char* seed;
    uint64_t email, phone;
  } cases[] = {{R"({"name":"cy"})", 0, 0},
               {R"({"name":"em","email":"em@x.cn"})", 1, 0},
               {R"({"name":"ph","phone":"13900139000"})", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto seeded = cloud_.control(
        "POST", "/ctl/seed", std::string(R"({"accounts":[)") + c.seed + "]}");
    ASSERT_EQ(seeded.status, 200);
    const uint64_t user = json_number(seeded.body, "user_id");
    const std::string login =
        command(17, 0, str(token_of(user)) + be(0, 4) + str("10001"));
    ASSERT_EQ(read_be(login, 0, 2), 0u);
    const std::string session = login.substr(14, read_be(login, 10, 4));
    const std::string ping = command(5, user, str(session) + be(0, 4));
    ASSERT_GE(ping.size(), 34u);
    EXPECT_EQ(read_be(ping, 0, 2), 0u);
    // status, address, total, used, then the two flags.
    EXPECT_EQ(read_be(ping, 2 + 4 + 8 + 8, 4), c.email);
    EXPECT_EQ(read_be(ping, 2 + 4 + 8 + 8 + 4, 4), c.phone);
  }
}

// A log-in answer a test asks for is given once, to that account's next
// log-in: 10232 with the account block, a live session and the final value;
// 10233 with the offered accounts too. Bad requests are refused.
TEST_F(SyncService, AskedLogInAnswersComeOnceToTheirAccount) {
  const auto ask = [&](const std::string& body) {
    return cloud_.control("POST", "/ctl/login_answer", body).status;
  };
  const auto log_in = [&](const std::string& token) {
    return command(17, 0, str(token) + be(0, 4) + str("10001"));
  };
  // The reply's parts after the status: account id, session, and where the
  // account block ends.
  struct parsed {
    uint64_t status, user;
    std::string session;
    size_t end;
  };
  const auto parse = [&](const std::string& reply) {
    parsed p{read_be(reply, 0, 2), read_be(reply, 2, 8), "", 0};
    size_t at = 10;
    p.session = reply.substr(at + 4, read_be(reply, at, 4));
    at += 4 + p.session.size() + 4 + 8 + 8;
    at += 4 + read_be(reply, at, 4);  // account name
    p.end = at;
    return p;
  };

  const struct {
    const char* body;
    int status;
  } kBad[] = {
      {R"({"status":10232})", 400},
      {R"({"user_id":1,"status":10234})", 400},
      {R"({"user_id":999999,"status":10232})", 400},
      {R"({"user_id":1,"status":10233,"accounts":[{"id":1}]})", 400},
      {R"({"user_id":1,"status":10233,"accounts":[{"id":1,"kind":2,"texts":[1]}]})",
       400},
  };
  for (const auto& c : kBad)
    EXPECT_EQ(ask(c.body), c.status) << c.body;

  // 10232 for ann: once, with a live session the service opening needs.
  ASSERT_EQ(ask("{\"user_id\":" + std::to_string(ann_) +
                ",\"status\":10232,\"value\":9}"),
            200);
  parsed p = parse(log_in(bob_token_));
  EXPECT_EQ(p.status, 0u) << "another account's log-in is not affected";
  const std::string reply = log_in(ann_token_);
  p = parse(reply);
  EXPECT_EQ(p.status, 10232u);
  EXPECT_EQ(p.user, ann_);
  EXPECT_EQ(read_be(reply, p.end, 8), 9u);
  EXPECT_EQ(read_be(command(4, ann_, str(p.session)), 0, 2), 0u)
      << "the answer's session is live";
  EXPECT_EQ(parse(log_in(ann_token_)).status, 0u) << "given once";

  // 10233 with two offered accounts, texts byte for byte.
  ASSERT_EQ(ask("{\"user_id\":" + std::to_string(ann_) +
                R"(,"status":10233,"value":4,"accounts":[)"
                R"({"id":7,"kind":2,"texts":["ann","ann@z.test"]},)"
                R"({"id":8,"kind":1,"texts":["p@l.test","138","lumo"]}]})"),
            200);
  const std::string merge = log_in(ann_token_);
  p = parse(merge);
  EXPECT_EQ(p.status, 10233u);
  size_t at = p.end;
  ASSERT_EQ(read_be(merge, at, 4), 2u);
  at += 4;
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    std::string entry = std::to_string(read_be(merge, at, 8)) + ":" +
                        std::to_string(read_be(merge, at + 8, 4));
    at += 12;
    for (int t = 0; t < 3; ++t) {
      const size_t n = read_be(merge, at, 4);
      entry.append("|").append(merge.substr(at + 4, n));
      at += 4 + n;
    }
    seen.push_back(entry);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"7:2|ann|ann@z.test|",
                                            "8:1|p@l.test|138|lumo"}));
  EXPECT_EQ(read_be(merge, at, 8), 4u);
}

TEST_F(SyncService, WhatASessionAllows) {
  struct row {
    const char* name;
    uint8_t number;
    bool header_ann;  // else the header names bob
    bool no_account;  // the header names nobody
    std::string body;
    uint16_t status;
  };
  const std::string s = str(session_);
  const std::vector<row> rows = {
      {"log-in with a token never issued", 17, false, true,
       str("nope") + be(0, 4) + str(""), 10302},
      {"active site of the session's account", 18, true, false, be(1, 8), 0},
      {"active site naming nobody", 18, false, true, be(1, 8), 10301},
      {"active site of an account without a session", 18, false, false,
       be(1, 8), 10301},
      {"ping", 5, true, false, s + be(0, 4), 0},
      {"ping whose header names another account", 5, false, false, s + be(0, 4),
       10301},
      {"ping with a stale session", 5, true, false, str("stale") + be(0, 4),
       10301},
      {"ping cut short", 5, true, false, s + be(3, 4), 1},
      {"merge into another account", 19, true, false, be(bob_, 8) + be(ann_, 8),
       10301},
      {"merge into its own", 19, true, false, be(ann_, 8) + be(bob_, 8), 0},
      {"adjust with another account's token", 19, true, false,
       be(ann_, 8) + str(bob_token_) + s + "\x01"s + be(10001, 4), 10301},
      {"adjust with its token and session", 19, true, false,
       be(ann_, 8) + str(ann_token_) + s + "\x01"s + be(10001, 4), 0},
      {"tree of a path that does not exist", 13, true, false,
       str("") + str("/nope") + "\x00"s, 10723},
      {"tree naming no session nor account", 13, false, true,
       str("") + str("/") + "\x00"s, 10301},
      {"authcode", 4, true, false, s, 0},
      {"authcode with a stale session", 4, true, false, str("x"), 10301},
  };
  for (const row& r : rows) {
    const uint64_t account = r.no_account ? 0 : r.header_ann ? ann_ : bob_;
    const std::string reply = command(r.number, account, r.body);
    ASSERT_GE(reply.size(), 2u) << r.name;
    EXPECT_EQ(read_be(reply, 0, 2), r.status) << r.name;
  }
}

TEST_F(SyncService, UpdatesReportRemovalsAfterTheVersionSeen) {
  const std::string gcid(40, 'a');
  ASSERT_EQ(
      cloud_
          .control("POST", "/ctl/tree",
                   "{\"user_id\":" + std::to_string(ann_) +
                       R"(,"op":"put","path":"/x.bin","size":4,"gcid":")" +
                       gcid + "\"}")
          .body,
      R"({"result":0})");
  auto update_from = [&](uint32_t from) {
    return command(6, ann_,
                   str(session_) + be(1, 4) + be(1, 4) + be(0, 8) +
                       be(from, 4) + be(from + 10000, 4) + str("") + "\x01"s);
  };
  // status, total, used, one URL base, one namespace record.
  const size_t record = 2 + 16 + 4 + 4 + 28 + 4;
  std::string first = update_from(0);
  ASSERT_EQ(read_be(first, 0, 2), 0u);
  ASSERT_EQ(read_be(first, record - 4, 4), 1u) << "one namespace";
  const uint32_t seen = static_cast<uint32_t>(read_be(first, record + 8, 4));
  EXPECT_EQ(read_be(first, record + 17, 4), 1u) << "one change";
  EXPECT_EQ(first[record + 21], 1) << "live";

  // The client removes it (naming the version it saw); an update after the
  // version it saw reports op 2.
  const std::string item = str("/x.bin") + "\x02\x00"s + str("x.bin") +
                           str(gcid) + str("") + str("") + be(0, 8) + be(0, 8) +
                           be(0, 8) + be(0, 4) + "\x00"s + str("") + str("");
  const std::string removed =
      command(7, ann_, str(session_) + str("") + be(1, 4) + item);
  ASSERT_EQ(read_be(removed, 0, 2), 0u);
  EXPECT_EQ(read_be(removed, 18, 4), 1u);
  EXPECT_EQ(read_be(removed, 22 + 10, 2), 0u) << "the path's result";
  const std::string after = update_from(seen);
  EXPECT_EQ(read_be(after, record + 17, 4), 1u);
  EXPECT_EQ(after[record + 21], 2) << "a tombstone";
  EXPECT_EQ(after.substr(record + 23, 10), str("/x.bin"));
  EXPECT_EQ(read_be(update_from(0), record + 17, 4), 0u)
      << "from the start: live entries only";
}

// An update answers the versions asked for (after `from`, up to `to`), at
// most 2000 changes, and the version it reached: a client pages through a
// large tree until it reaches the latest, each change once, in version order.
TEST_F(SyncService, UpdatesComeInPagesOfTheVersionsAsked) {
  auto put = [&](const std::string& path) {
    return cloud_
        .control("POST", "/ctl/tree",
                 "{\"user_id\":" + std::to_string(ann_) +
                     R"(,"op":"put","path":")" + path +
                     R"(","size":4,"gcid":")" + std::string(40, 'b') + "\"}")
        .body;
  };
  const std::vector<std::string> made = {"/p0.bin", "/p1.bin", "/p2.bin"};
  for (const std::string& path : made)
    ASSERT_EQ(put(path), R"({"result":0})");
  struct page {
    uint32_t reached = 0, latest = 0;
    std::vector<std::string> paths;
  };
  auto update = [&](uint32_t from, uint32_t to) {
    const std::string reply =
        command(6, ann_,
                str(session_) + be(1, 4) + be(1, 4) + be(0, 8) + be(from, 4) +
                    be(to, 4) + str("") + "\x01"s);
    EXPECT_EQ(read_be(reply, 0, 2), 0u);
    size_t at = 2 + 16 + 4 + 4 + 28 + 4 + 8;  // the root's record
    page p;
    p.reached = static_cast<uint32_t>(read_be(reply, at, 4));
    p.latest = static_cast<uint32_t>(read_be(reply, at + 4, 4));
    at += 9;
    uint64_t n = read_be(reply, at, 4);
    at += 4;
    auto text = [&] {
      const size_t size = read_be(reply, at, 4);
      std::string t = reply.substr(at + 4, size);
      at += 4 + size;
      return t;
    };
    for (; n > 0; --n) {
      at += 2;
      p.paths.push_back(text());
      text();
      at += 8 + 1 + 8;
      text();
    }
    EXPECT_EQ(at, reply.size());
    return p;
  };
  const page all = update(0, 10000);
  EXPECT_EQ(all.paths, made);
  EXPECT_EQ(all.reached, all.latest);
  // One version a page.
  std::vector<std::string> paged;
  uint32_t from = 0;
  int pages = 0;
  for (; pages < 100; ++pages) {
    const page p = update(from, from + 1);
    EXPECT_EQ(p.latest, all.latest);
    EXPECT_LE(p.paths.size(), 1u);
    paged.insert(paged.end(), p.paths.begin(), p.paths.end());
    if (p.reached == p.latest)
      break;
    EXPECT_EQ(p.reached, from + 1);
    from = p.reached;
  }
  EXPECT_EQ(paged, made);
  EXPECT_GE(pages + 1, 3);
  // A window that starts past the last change holds nothing and ends there.
  const page past = update(all.latest, all.latest + 10000);
  EXPECT_TRUE(past.paths.empty());
  EXPECT_EQ(past.reached, all.latest);

  // A page carries at most 2000 changes, whatever the window: the rest come
  // from the version it reached.
  for (int i = 3; i < 2001; ++i)
    ASSERT_EQ(put("/p" + std::to_string(i) + ".bin"), R"({"result":0})");
  const page full = update(0, 10000);
  EXPECT_EQ(full.paths.size(), 2000u);
  EXPECT_LT(full.reached, full.latest);
  EXPECT_EQ(full.paths.back(), "/p1999.bin");
  const page rest = update(full.reached, full.reached + 10000);
  EXPECT_EQ(rest.paths, std::vector<std::string>{"/p2000.bin"});
  EXPECT_EQ(rest.reached, rest.latest);
}

// A file of the tree whose content the storage service holds is listed with
// the storage id a client downloads it by.
TEST_F(SyncService, UpdatesNameTheStorageIdOfAStoredFile) {
  const http_reply stored =
      cloud_.control("POST", "/ctl/storage/put?name=s.bin", "abcd");
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string id = json_text(stored.body, "id");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(
      cloud_
          .control("POST", "/ctl/tree",
                   "{\"user_id\":" + std::to_string(ann_) +
                       R"(,"op":"put","path":"/s.bin","size":4,"gcid":")" +
                       json_text(stored.body, "gcid") + "\"}")
          .body,
      R"({"result":0})");
  const std::string reply =
      command(6, ann_,
              str(session_) + be(1, 4) + be(1, 4) + be(0, 8) + be(0, 4) +
                  be(10000, 4) + str("") + "\x01"s);
  ASSERT_EQ(read_be(reply, 0, 2), 0u);
  // The one entry's last field.
  ASSERT_GT(reply.size(), id.size() + 4);
  EXPECT_EQ(reply.substr(reply.size() - id.size() - 4), str(id));
}

// The storage ids of a page are asked together: each file gets its own in
// its place, between folders and files whose content the storage service
// does not hold (listed with none).
TEST_F(SyncService, UpdatesNameEachStoredFilesIdInItsPlace) {
  auto stored = [&](const std::string& bytes) {
    const http_reply r =
        cloud_.control("POST", "/ctl/storage/put?name=x.bin", bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    return std::make_pair(json_text(r.body, "gcid"), json_text(r.body, "id"));
  };
  const auto [first_gcid, first_id] = stored("abcd");
  const auto [second_gcid, second_id] = stored("efghij");
  ASSERT_NE(first_id, second_id);
  struct listed {
    const char* path;
    bool dir;
    std::string gcid;
    std::string id;  // the id the page must name
  };
  const listed tree[] = {{"/d", true, "", ""},
                         {"/a.bin", false, first_gcid, first_id},
                         {"/d/none.bin", false, std::string(40, 'e'), ""},
                         {"/d/b.bin", false, second_gcid, second_id},
                         {"/c.bin", false, first_gcid, first_id}};
  for (const listed& l : tree) {
    const std::string body =
        l.dir ? "{\"user_id\":" + std::to_string(ann_) +
                    R"(,"op":"mkdir","path":")" + l.path + "\"}"
              : "{\"user_id\":" + std::to_string(ann_) +
                    R"(,"op":"put","path":")" + l.path +
                    R"(","size":4,"gcid":")" + l.gcid + "\"}";
    ASSERT_EQ(cloud_.control("POST", "/ctl/tree", body).body,
              R"({"result":0})")
        << l.path;
  }
  const std::string reply =
      command(6, ann_,
              str(session_) + be(1, 4) + be(1, 4) + be(0, 8) + be(0, 4) +
                  be(10000, 4) + str("") + "\x01"s);
  ASSERT_EQ(read_be(reply, 0, 2), 0u);
  size_t at = 2 + 16 + 4 + 4 + 28 + 4 + 8 + 9;  // the root's changes
  uint64_t n = read_be(reply, at, 4);
  at += 4;
  auto text = [&] {
    const size_t size = read_be(reply, at, 4);
    std::string t = reply.substr(at + 4, size);
    at += 4 + size;
    return t;
  };
  std::map<std::string, std::string> ids;
  for (; n > 0; --n) {
    at += 2;
    const std::string path = text();
    text();
    at += 8 + 1 + 8;
    ids[path] = text();
  }
  EXPECT_EQ(at, reply.size());
  ASSERT_EQ(ids.size(), std::size(tree));
  for (const listed& l : tree)
    EXPECT_EQ(ids[l.path], l.id) << l.path;
}

// A commit names the version its change replaces; when another client
// changed the file since, or made it while the change names no version, the
// path is refused as a conflict and the tree keeps the other client's
// version (paths told apart without letter case). A file whose content the
// storage service does not hold whole is refused too, and so is a change
// into a namespace the account does not hold.
TEST_F(SyncService, ACommitOverAnotherClientsVersionIsAConflict) {
  // The content ids of three stored contents, and of one never stored.
  auto stored_id = [&](const std::string& bytes) {
    const http_reply r =
        cloud_.control("POST", "/ctl/storage/put?name=x.bin", bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    return json_text(r.body, "gcid");
  };
  const std::string first = stored_id("abcd"), theirs = stored_id("efgh"),
                    mine = stored_id("ijkl"), missing(40, 'd');
  ASSERT_EQ(first.size(), 40u);
  auto put = [&](const std::string& path, const std::string& gcid) {
    return cloud_
        .control("POST", "/ctl/tree",
                 "{\"user_id\":" + std::to_string(ann_) +
                     R"(,"op":"put","path":")" + path +
                     R"(","size":4,"gcid":")" + gcid + "\"}")
        .body;
  };
  auto held = [&](const std::string& path) {
    const std::string tree =
        cloud_.control("GET", "/ctl/tree?user_id=" + std::to_string(ann_), {})
            .body;
    // The entry's members in any order: from its opening brace.
    const size_t at = tree.find("\"" + path + "\"");
    return at == std::string::npos
               ? std::string("gone")
               : json_text(tree.substr(tree.rfind('{', at)), "gcid");
  };
  struct row {
    const char* name;
    uint8_t op;
    std::string old_id, new_id;
    uint16_t result;
    std::string kept;
    bool held_before = true;
    const char* spelling = "/f";  // the committed path's first letter
    uint64_t nsid = 0;            // the namespace the item names
  };
  const std::vector<row> rows = {
      {"a change of the version held", 1, theirs, mine, 0, mine},
      {"a change of an older version", 1, first, mine, 14301, theirs},
      {"an older version changed into the one held", 1, first, theirs, 0,
       theirs},
      {"a new file where none is", 1, "", mine, 0, mine, false},
      {"a new file over one it does not name", 1, "", mine, 14301, theirs},
      {"the same, spelt in other letter case", 1, "", mine, 14301, theirs, true,
       "/F"},
      {"a new file bringing the content held", 1, "", theirs, 0, theirs},
      {"a removal of the version held", 2, theirs, "", 0, "gone"},
      {"a removal of an older version", 2, first, "", 14301, theirs},
      {"a removal naming no version", 2, "", "", 14301, theirs},
      {"a removal of what is not there", 2, first, "", 10723, "gone", false},
      {"content not stored", 1, theirs, missing, 14302, theirs},
      {"content not stored, new file", 1, "", missing, 14302, "gone", false},
      {"a new file in a namespace the account does not hold", 1, "", mine,
       14303, "gone", false, "/f", 987654},
      {"a change in a namespace the account does not hold", 1, theirs, mine,
       14303, theirs, true, "/f", 987654},
  };
  int n = 0;
  for (const row& r : rows) {
    const std::string name = std::to_string(n++) + ".bin";
    const std::string path = r.spelling + name;
    if (r.held_before) {
      ASSERT_EQ(put("/f" + name, theirs), R"({"result":0})") << r.name;
    }
    const std::string item = str(path) + static_cast<char>(r.op) + "\x00"s +
                             str("f.bin") + str(r.old_id) + str(".bin") +
                             str(r.new_id) + be(4, 8) + be(0, 8) +
                             be(r.nsid, 8) + be(0, 4) + "\x00"s + str("") +
                             str("");
    const std::string reply =
        command(7, ann_, str(session_) + str("") + be(1, 4) + item);
    ASSERT_EQ(read_be(reply, 0, 2), 0u) << r.name;
    ASSERT_EQ(read_be(reply, 18, 4), 1u) << r.name;
    EXPECT_EQ(read_be(reply, 22 + 4 + path.size(), 2), r.result) << r.name;
    EXPECT_EQ(held("/f" + name), r.kept) << r.name;
  }
}

// The removal of a folder takes only what the request removed before it:
// a folder still holding an item (one another client put there, say) is
// refused as a conflict and keeps it; with its items removed first in the
// same request it goes.
TEST_F(SyncService, AFolderHoldingItemsTheRequestDoesNotNameIsKept) {
  auto tree_op = [&](const std::string& op, const std::string& path) {
    return cloud_
        .control("POST", "/ctl/tree",
                 "{\"user_id\":" + std::to_string(ann_) + R"(,"op":")" + op +
                     R"(","path":")" + path + "\"" +
                     (op == "put" ? R"(,"size":4,"gcid":")" +
                                        std::string(40, 'b') + "\""
                                  : "") +
                     "}")
        .body;
  };
  auto removal = [&](const std::string& path, bool dir) {
    return str(path) + "\x02"s + static_cast<char>(dir ? 1 : 0) +
           str("x") + str(dir ? "" : std::string(40, 'b')) + str("") +
           str("") + be(0, 8) + be(0, 8) + be(0, 8) + be(0, 4) + "\x00"s +
           str("") + str("");
  };
  auto results = [&](const std::vector<std::string>& items) {
    std::string body = str(session_) + str("") + be(items.size(), 4);
    for (const std::string& i : items)
      body += i;
    const std::string reply = command(7, ann_, body);
    std::vector<uint64_t> out;
    if (read_be(reply, 0, 2) != 0)
      return out;
    size_t at = 22;
    for (size_t n = read_be(reply, 18, 4); n > 0; --n) {
      at += 4 + read_be(reply, at, 4);
      out.push_back(read_be(reply, at, 2));
      at += 2;
    }
    return out;
  };
  auto live = [&](const std::string& path) {
    return cloud_.control("GET", "/ctl/tree?user_id=" + std::to_string(ann_), {})
               .body.find("\"" + path + "\"") != std::string::npos;
  };
  for (const char* dir : {"/D", "/E"}) {
    ASSERT_EQ(tree_op("mkdir", dir), R"({"result":0})");
    ASSERT_EQ(tree_op("mkdir", std::string(dir) + "/sub"), R"({"result":0})");
    ASSERT_EQ(tree_op("put", std::string(dir) + "/sub/known.bin"),
              R"({"result":0})");
    ASSERT_EQ(tree_op("put", std::string(dir) + "/sub/theirs.bin"),
              R"({"result":0})");
  }
  // /D: the client names what it knew; the other client's file stays.
  EXPECT_EQ(results({removal("/D/sub/known.bin", false),
                     removal("/D/sub", true), removal("/D", true)}),
            (std::vector<uint64_t>{0, 14301, 14301}));
  EXPECT_FALSE(live("/D/sub/known.bin"));
  EXPECT_TRUE(live("/D/sub/theirs.bin"));
  EXPECT_TRUE(live("/D"));
  // /E: everything it holds named first, deepest first: all gone.
  EXPECT_EQ(results({removal("/E/sub/known.bin", false),
                     removal("/E/sub/theirs.bin", false),
                     removal("/E/sub", true), removal("/E", true)}),
            (std::vector<uint64_t>{0, 0, 0, 0}));
  EXPECT_FALSE(live("/E"));
}

// The items of one commit are judged one by one against the tree as the
// commit found it (a path named twice is judged twice against that tree,
// not against the item before it), each change takes one version of the
// namespace, and an item that cannot be placed (its folder missing, a
// folder where a file is or the other way) fails alone: the items beside
// it are kept.
TEST_F(SyncService, ACommitsItemsAreJudgedAgainstTheTreeItFound) {
  auto stored_id = [&](const std::string& bytes) {
    const http_reply r =
        cloud_.control("POST", "/ctl/storage/put?name=x.bin", bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    return json_text(r.body, "gcid");
  };
  const std::string a = stored_id("aaaa"), b = stored_id("bbbb");
  ASSERT_EQ(a.size(), 40u);
  auto tree_op = [&](const std::string& op, const std::string& path) {
    return cloud_
        .control("POST", "/ctl/tree",
                 "{\"user_id\":" + std::to_string(ann_) + R"(,"op":")" + op +
                     R"(","path":")" + path + "\"" +
                     (op == "put" ? R"(,"size":4,"gcid":")" + a + "\"" : "") +
                     "}")
        .body;
  };
  for (const char* path : {"/held.bin", "/file.bin", "/gone.bin"})
    ASSERT_EQ(tree_op("put", path), R"({"result":0})") << path;
  ASSERT_EQ(tree_op("mkdir", "/Folder"), R"({"result":0})");

  auto item = [](const std::string& path, uint8_t op, bool dir,
                 const std::string& old_id, const std::string& new_id) {
    return str(path) + static_cast<char>(op) + static_cast<char>(dir) +
           str("x") + str(old_id) + str("") + str(new_id) +
           be(dir || new_id.empty() ? 0 : 4, 8) + be(77, 8) + be(0, 8) +
           be(0, 4) + "\x00"s + str("") + str("");
  };
  auto put = [&](const std::string& path, const std::string& old_id,
                 const std::string& new_id) {
    return item(path, 1, false, old_id, new_id);
  };
  auto mkdir = [&](const std::string& path) {
    return item(path, 1, true, "", "");
  };
  auto removal = [&](const std::string& path, const std::string& old_id) {
    return item(path, 2, false, old_id, "");
  };
  struct answer {
    std::vector<uint64_t> results;
    uint64_t version = 0;  // the root's, as the reply's pair names it
  };
  auto commit = [&](const std::vector<std::string>& items) {
    std::string body = str(session_) + str("") + be(items.size(), 4);
    for (const std::string& i : items)
      body += i;
    const std::string reply = command(7, ann_, body);
    answer out;
    EXPECT_EQ(read_be(reply, 0, 2), 0u);
    size_t at = 22;
    for (size_t n = read_be(reply, 18, 4); n > 0; --n) {
      at += 4 + read_be(reply, at, 4);
      out.results.push_back(read_be(reply, at, 2));
      at += 2;
    }
    EXPECT_EQ(read_be(reply, at, 4), 1u) << "one namespace touched";
    EXPECT_EQ(read_be(reply, at + 4, 8), 0u) << "the root, as 0";
    out.version = read_be(reply, at + 12, 4);
    return out;
  };
  // What the tree holds at `path`: a file's content id, "folder" or "gone".
  auto held = [&](const std::string& path) -> std::string {
    const auto tree = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/tree?user_id=" + std::to_string(ann_), {})
            .body);
    for (const auto& e : tree["entries"]) {
      if (e["path"] == path)
        return e["is_dir"].get<bool>() ? "folder"
                                       : e["gcid"].get<std::string>();
    }
    return "gone";
  };
  // A commit whose one item fails takes no version: where the rows start.
  uint64_t version = commit({put("/nowhere/x.bin", "", a)}).version;
  ASSERT_GT(version, 0u);

  struct row {
    const char* name;
    std::vector<std::string> items;
    std::vector<uint64_t> results;
    uint64_t versions;  // taken by the commit
    std::vector<std::pair<std::string, std::string>> after;  // path, held
  };
  const std::vector<row> rows = {
      {"a new path put twice, naming no version",
       {put("/twice.bin", "", a), put("/twice.bin", "", b)},
       {0, 0},
       2,
       {{"/twice.bin", b}}},
      {"a held file changed twice from the version held",
       {put("/held.bin", a, b), put("/held.bin", a, a)},
       {0, 0},
       2,
       {{"/held.bin", a}}},
      {"removed, then put again naming no version",
       {removal("/gone.bin", a), put("/gone.bin", "", b)},
       {0, 14301},
       1,
       {{"/gone.bin", "gone"}}},
      {"a folder, then a file in it",
       {mkdir("/New"), put("/New/f.bin", "", a)},
       {0, 0},
       2,
       {{"/New", "folder"}, {"/New/f.bin", a}}},
      {"a file and a folder whose parent is missing, between kept ones",
       {put("/k1.bin", "", a), put("/Missing/f.bin", "", a),
        mkdir("/Missing2/sub"), put("/k2.bin", "", b)},
       {0, 10723, 10723, 0},
       2,
       {{"/k1.bin", a}, {"/Missing/f.bin", "gone"}, {"/k2.bin", b}}},
      {"a folder where a file is, a file where a folder is, a folder held",
       {mkdir("/file.bin"), put("/Folder", "", a), mkdir("/folder")},
       {10724, 10724, 0},
       0,
       {{"/file.bin", a}, {"/Folder", "folder"}}},
  };
  for (const row& r : rows) {
    const answer got = commit(r.items);
    EXPECT_EQ(got.results, r.results) << r.name;
    EXPECT_EQ(got.version, version + r.versions) << r.name;
    version = got.version;
    for (const auto& [path, what] : r.after)
      EXPECT_EQ(held(path), what) << r.name << ": " << path;
  }
}

}  // namespace
}  // namespace cloud_testing
