// The test cloud's account service and web API, run as the program and
// spoken to from plain sockets: token grants with real expiry, the captcha
// road, the web commands on the cloud tree, phone codes and registration,
// share links, SMS, public links and thumbnails. Signatures are written out
// by hand from service.ini's values.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "platform/config/service_ini.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/testing/test_cloud.h"

namespace {

using cloud_testing::http_exchange;
using cloud_testing::http_reply;
using cloud_testing::test_cloud;
using json = nlohmann::json;

// Fixture for the tests below. GoogleTest builds a new object for each test, so accounts, clock
// offsets, captcha demands and fault rules are set up by the test that needs them. Two channels
// reach the program: control() arranges and inspects its state through /ctl targets, while call(),
// and grant(), web() and command() on top of it, speak as a client would on the http listener.
class AccountRoutesTest : public ::testing::Test {
 protected:
  // The order matters: the ini path must be set before any value is read, and the cloud must be
  // running before control() can seed it. A fatal assertion here makes GoogleTest skip the test
  // body, so no test runs without keys or without a server.
  void SetUp() override {
    // ZEMBRA_BIN_DIR must be set in the environment of the test run, as a std::string cannot be
    // built from a null pointer.
    platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                   "/service.ini");
    client_id_ = platform::service_ini_value("app_keys", "kind0", "");
    client_secret_ = platform::service_ini_value("app_keys", "kind1", "");
    ASSERT_FALSE(client_secret_.empty()) << "service.ini beside the program";
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    json seeded = control(
        "POST", "/ctl/seed",
        R"({"accounts":[{"name":"alice","email":"a@x.cn","password":"pw"},)"
        R"({"name":"bob","password":"pw2"}]})");
    // The answer lists the accounts in the order they were posted, so index 0 is alice and index 1
    // is bob. Bob is seeded without an e-mail address.
    alice_ = seeded["accounts"][0]["user_id"].get<uint64_t>();
    bob_ = seeded["accounts"][1]["user_id"].get<uint64_t>();
  }
  // The ini path is set through a free function and not held by the fixture, so it would outlast
  // the test if it were not set back here.
  void TearDown() override { platform::set_service_ini_path(std::string()); }

  // Expects status 200, so it suits operations that the control channel accepts. A test that wants
  // a refusal has to use cloud_.control() directly and read the status itself, as the captcha test
  // does with its bad picture. The check is not fatal: the body is still parsed and returned.
  json control(const std::string& method,
               const std::string& target,
               const std::string& body = {}) {
    http_reply r = cloud_.control(method, target, body);
    EXPECT_EQ(r.status, 200) << target << " " << r.body;
    return read_json_text(r.body);
  }
  // One request on the http listener; the JSON of its body.
  json call(const std::string& method,
            const std::string& target,
            const std::string& body = {},
            const cloud_testing::header_list& headers = {}) {
    // Only the exchange itself is checked here. The HTTP status is kept aside in last_status_ and
    // not judged, because the tests read a refusal from the error fields in the JSON body.
    http_reply r;
    EXPECT_TRUE(
        http_exchange(cloud_.http_port(), method, target, r, body, headers));
    last_status_ = r.status;
    return read_json_text(r.body);
  }
  // Puts the client's keys in front of the caller's form fields. The form is joined on as it
  // stands, so a value holding characters such as & or + must be encoded by the caller.
  json grant(const std::string& form) {
    return call("POST", "/oauth2/token",
                "client_id=" + client_id_ + "&client_secret=" + client_secret_ +
                    "&" + form);
  }
  // Opens a web session for the user through the control channel, with no password grant needed.
  // The JSON value converts to std::string on return, and nlohmann throws if it is not a string,
  // so a failed request ends the test here and not later with a bad sid.
  std::string session(uint64_t user) {
    return control("POST", "/ctl/session",
                   R"({"user_id":)" + std::to_string(user) + "}")["session"];
  }
  // A web command as the client posts it: the multipart "upload" part.
  json web(const std::string& path, const json& command) {
    // The header names the boundary as it is here, with eight dashes. In the body each delimiter
    // line needs two more in front, making ten, and the last one also two behind; without those
    // the multipart body would not end properly.
    const std::string b = "--------0123456789abcdef0123456789abcdef";
    const std::string body =
        "--" + b +
        "\r\nContent-Disposition: form-data; name=\"upload\"; "
        "filename=\"0123456789abcdef0123456789abcdef\"\r\nContent-Type: "
        "application/octet-stream\r\nContent-Transfer-Encoding: "
        "binary\r\n\r\n" +
        command.dump() + "\r\n--" + b + "--\r\n";
    return call("POST", path, body,
                {{"Content-Type", "multipart/form-data; boundary=" + b}});
  }
  // Builds the envelope that web() posts: the action name and a PARA object with the account and
  // its session. The uid goes as a decimal string, so user 7 is sent as "7". Entries of more are
  // merged last and replace a uid or sid of the same key.
  json command(const std::string& action,
               uint64_t user,
               const std::string& sid,
               json more = json::object()) {
    json para = {{"uid", std::to_string(user)}, {"sid", sid}};
    para.update(more);
    return json{{"ACTION", action}, {"PARA", para}};
  }

  test_cloud cloud_;
  std::string client_id_, client_secret_;
  uint64_t alice_ = 0, bob_ = 0;
  // HTTP status of the latest call(), overwritten by every further one, including those made
  // through grant() and web().
  int last_status_ = 0;
};

// Follows one sign-in through its whole life by moving the server's clock instead of waiting. The
// steps build on each other: the refresh uses the token of the first grant, and the last check
// uses the token which that refresh returned.
TEST_F(AccountRoutesTest, PasswordAndRefreshGrantsWithRealExpiry) {
  json t = grant("username=alice&password=pw&grant_type=password&site=11");
  ASSERT_TRUE(t.contains("access_token")) << t;
  EXPECT_EQ(t["expire_in"], 7200);
  EXPECT_EQ(t["re_expire_in"], 2592000);
  EXPECT_EQ(t["username"], "alice");
  EXPECT_EQ(control("GET", "/ctl/state")["credentials"]["access_token"], 1);

  // The client's keys alone authorise nothing, and wrong ones are refused.
  EXPECT_EQ(call("POST", "/oauth2/token",
                 "client_id=x&client_secret=y&grant_type=password"
                 "&username=alice&password=pw")["error_code"],
            40001);
  // A form without a password gets the same code as a wrong password, while an unknown user name
  // gets a code of its own.
  EXPECT_EQ(grant("grant_type=password&username=alice")["error_code"], 20002);
  EXPECT_EQ(
      grant("grant_type=password&username=nobody&password=pw")["error_code"],
      40012);
  EXPECT_EQ(grant("grant_type=client_credentials")["error_code"], 40000);

  // Two hours later the access token is gone; the refresh token rotates.
  control("POST", "/ctl/clock", R"({"offset":7201})");
  // The default of 0 lets this pass whether the state reports a zero count or leaves the kind out.
  // The offset of 7201 is one second past the 7200 that the grant promised.
  EXPECT_EQ(
      control("GET", "/ctl/state")["credentials"].value("access_token", 0), 0);
  const std::string refresh = t["refresh_token"];
  json r = grant("refresh_token=" + refresh + "&grant_type=refresh_token");
  ASSERT_TRUE(r.contains("access_token")) << r;
  // The new refresh token must differ from the old one, or the next check, that the old one is
  // refused, would mean nothing.
  EXPECT_NE(r["refresh_token"], refresh);
  EXPECT_EQ(grant("refresh_token=" + refresh +
                  "&grant_type=refresh_token")["error_code"],
            40024)
      << "a used refresh token is spent";
  // The second refresh token was issued at offset 7201 and lives 2592000 seconds, so it ends at
  // 2599201. An offset of 2600000 is past that; one of 2592001 would only be past the end of the
  // first token.
  control("POST", "/ctl/clock", R"({"offset":2600000})");
  EXPECT_EQ(grant("refresh_token=" + r["refresh_token"].get<std::string>() +
                  "&grant_type=refresh_token")["error_code"],
            40024)
      << "expired after 30 days";
}

// A token the server could not store is never handed out: the grant is
// refused as a server error (an empty access token answered as a grant made
// the client sign in with nothing).
TEST_F(AccountRoutesTest, TokensTheStoreCannotKeepAreNoGrant) {
  // A second connection to the database file the running server uses. The trigger made through it
  // is stored in the schema, so it also applies to inserts made by the server's own connection.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((cloud_.data_dir() + "/cloud.db").c_str(), &db),
            SQLITE_OK);
  // The server may hold a lock on the file at the same moment. With the timeout SQLite retries for
  // up to 60 seconds instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 60000);
  // SQLite allocates the error text, so it has to be released with sqlite3_free. On success the
  // pointer stays null, which sqlite3_free accepts and the message guards against.
  auto exec = [&](const char* sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
  };
  // RAISE(ABORT) in a BEFORE INSERT trigger makes the insert fail and undoes that statement, so no
  // row reaches the credentials table while the trigger exists. Other tables stay writable.
  exec(
      "CREATE TRIGGER refuse_credentials BEFORE INSERT ON credentials "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  json t = grant("username=alice&password=pw&grant_type=password&site=11");
  EXPECT_FALSE(t.contains("access_token")) << t;
  EXPECT_EQ(t.value("error_code", 0), 50000) << t;
  exec("DROP TRIGGER refuse_credentials;");
  sqlite3_close(db);
  // The same form succeeds once the trigger is gone, which shows that the earlier refusal came
  // from the store and left the server able to grant.
  t = grant("username=alice&password=pw&grant_type=password&site=11");
  ASSERT_TRUE(t.contains("access_token")) << t;
  EXPECT_EQ(t["access_token"].get<std::string>().size(), 32u);
}

// The first two wrong passwords get the plain error, and the third gets a captcha demand with
// cc_id and check_code_url. From then on the password alone is not enough until a grant with a
// right answer lifts the demand.
TEST_F(AccountRoutesTest, CaptchaAfterWrongPasswords) {
  const std::string wrong = "grant_type=password&username=alice&password=no";
  EXPECT_EQ(grant(wrong)["error_code"], 20002);
  EXPECT_EQ(grant(wrong)["error_code"], 20002);
  json demand = grant(wrong);
  ASSERT_EQ(demand["error_code"], 20014) << demand;
  const std::string cc_id = demand["cc_id"];
  const std::string url = demand["check_code_url"];
  const std::string prefix =
      platform::service_ini_value("web", "captcha_url_prefix", "");
  ASSERT_EQ(url, prefix + "/captcha/" + cc_id + ".png");
  http_reply picture;
  // The URL carries the prefix configured in service.ini, but the picture is fetched from the
  // local test port. Cutting the prefix off leaves the path, such as /captcha/ID.png.
  ASSERT_TRUE(http_exchange(cloud_.http_port(), "GET",
                            url.substr(prefix.size()), picture));
  EXPECT_EQ(picture.status, 200);
  // The hex escape ends at the P, which is no hex digit, so the literal is the four bytes that
  // open a PNG file.
  EXPECT_EQ(picture.body.substr(0, 4), "\x89PNG");

  // The right password without the answer still meets the captcha.
  json again = grant("grant_type=password&username=alice&password=pw");
  ASSERT_EQ(again["error_code"], 20014);
  const std::string id2 = again["cc_id"];
  // The control channel lists the answers by captcha id, so the test need not read the picture. It
  // must look up the id of the newest demand, as the answer belongs to that captcha.
  const std::string answer = control("GET", "/ctl/codes")["captchas"][id2];
  json t = grant("grant_type=password&username=alice&password=pw&check_code=" +
                 answer + "&cc_id=" + id2);
  EXPECT_TRUE(t.contains("access_token")) << t;
  EXPECT_TRUE(grant("grant_type=password&username=alice&password=pw")
                  .contains("access_token"))
      << "demand lifted";

  // A test's picture for bob's captchas; a wrong answer is told apart
  // from none, and comes with a new captcha.
  control("POST", "/ctl/captcha",
          R"({"user":"bob","require":true,"picture":"AAEC/w=="})");
  // The demand was set through the control channel, so bob meets the captcha on his first try,
  // with the right password and no failures before it.
  json first = grant("grant_type=password&username=bob&password=pw2");
  ASSERT_EQ(first["error_code"], 20014);
  const std::string bob_url = first["check_code_url"];
  ASSERT_TRUE(http_exchange(cloud_.http_port(), "GET",
                            bob_url.substr(prefix.size()), picture));
  // The length must be given because the picture starts with a zero byte; built from the literal
  // alone, the string would end there and be empty.
  EXPECT_EQ(picture.body, std::string("\x00\x01\x02\xff", 4));
  const std::string bob_id = first["cc_id"];
  const std::string bob_answer =
      control("GET", "/ctl/codes")["captchas"][bob_id];
  // Putting an x in front makes the answer longer than the real one, so it is wrong whatever the
  // server chose.
  json wrong_answer =
      grant("grant_type=password&username=bob&password=pw2&check_code=x" +
            bob_answer + "&cc_id=" + bob_id);
  ASSERT_EQ(wrong_answer["error_code"], 40010) << wrong_answer;
  EXPECT_NE(wrong_answer["cc_id"], bob_id);
  // The answer was spent with the wrong try.
  EXPECT_EQ(grant("grant_type=password&username=bob&password=pw2&check_code=" +
                  bob_answer + "&cc_id=" + bob_id)["error_code"],
            40010);
  // Not base64: refused.
  EXPECT_EQ(cloud_
                .control("POST", "/ctl/captcha",
                         R"({"user":"bob","require":true,"picture":"A"})")
                .status,
            400);
}

TEST_F(AccountRoutesTest, WebCommandsChangeTheTree) {
  const std::string sid = session(alice_);
  // The whole reply is compared, so DATA must be present as an empty object even when there is
  // nothing to return. ERRNO is a string, here and in the other web replies.
  EXPECT_EQ(web("/client1", command("addDir", alice_, sid,
                                    {{"path", "L2RvY3M="}})),  // /docs
            (json{{"ERRNO", "0"}, {"DATA", json::object()}}));
  // The same folder a second time is an error, not a silent success.
  EXPECT_EQ(web("/client1", command("addDir", alice_, sid,
                                    {{"path", "L2RvY3M="}}))["ERRNO"],
            "10724");
  EXPECT_EQ(web("/client1",
                command("addDir", alice_, "00", {{"path", "L3g="}}))["ERRNO"],
            "10301")
      << "no live session";
  EXPECT_EQ(web("/client1",
                command("addDir", bob_, sid, {{"path", "L3g="}}))["ERRNO"],
            "10301")
      << "another account's session";
  // Adds the file from outside the web commands. Its size and gcid are the values that the search
  // result, the tree listing and the used space are checked against further down.
  control("POST", "/ctl/tree",
          R"({"user_id":)" + std::to_string(alice_) +
              R"(,"op":"put","path":"/docs/report.txt","size":5,"gcid":"ff"})");
  // rename /docs/report.txt to r.txt, then search for it.
  EXPECT_EQ(web("/client1", command("rename", alice_, sid,
                                    {{"path", "L2RvY3MvcmVwb3J0LnR4dA=="},
                                     {"ifDir", "0"},
                                     {"newName", "ci50eHQ="}}))["ERRNO"],
            "0");
  // Keywords are a list of lists, spelled with json::array so that nlohmann cannot read the braces
  // another way. The match ignores case and takes part of a name: R.T finds r.txt, and /docs is
  // left out, giving a total of 1.
  json found = web("/handset_search.php",
                   command("search", alice_, sid,
                           {{"keywords", json::array({json::array({"R.T"})})},
                            {"startNum", "0"},
                            {"lenNum", "4"},
                            {"matchMode", "0"},
                            {"searchScope", "5"},
                            {"basePath", "Lw=="}}));
  EXPECT_EQ(found["DATA"]["totalNum"], "1");
  // A found file is an array of nine values told apart by position. The sixth is copied from the
  // reply itself, so it is left unchecked; the other eight must match exactly.
  EXPECT_EQ(found["DATA"]["fList"][0],
            (json{"r.txt", "0", "0", "/docs/r.txt", "5",
                  found["DATA"]["fList"][0][5], "0", "0", "ff"}));
  EXPECT_EQ(web("/client1", command("search", alice_, sid))["ERRNO"], "10723")
      << "search has its own path";

  // Looks at the stored tree through the control channel, to prove that the rename moved the entry
  // and did not copy it: still two entries, the folder first, with the gcid and the used size
  // unchanged.
  json tree = control("GET", "/ctl/tree?user_id=" + std::to_string(alice_));
  ASSERT_EQ(tree["entries"].size(), 2u);
  EXPECT_EQ(tree["entries"][1]["path"], "/docs/r.txt");
  EXPECT_EQ(tree["entries"][1]["gcid"], "ff");
  EXPECT_EQ(tree["used"], 5);

  // The account details: signed, and only with a live session of that
  // account.
  json details =
      web("/client1", json{{"ACTION", "getUserInfoById"},
                           {"PARA",
                            {{"uid", std::to_string(alice_)},
                             {"sign", "f471a103f5aba3bd55f9569ee9dad352"}}}});
  ASSERT_EQ(details["ERRNO"], "0") << details;
  EXPECT_EQ(details["DATA"]["used"], "5");
  EXPECT_EQ(details["DATA"]["email"], "a@x.cn");
  EXPECT_EQ(details["DATA"]["vipInfo"]["endTime"], "0");
  // Same request, account and live session as before; the sign alone differs, so it must be what
  // causes the refusal. The code is the one also given for a bad session.
  json bad_sign =
      web("/client1",
          json{{"ACTION", "getUserInfoById"},
               {"PARA", {{"uid", std::to_string(alice_)}, {"sign", "0"}}}});
  EXPECT_EQ(bad_sign["ERRNO"], "10301");

  // The command's own reply only says that it was accepted. The flag is then read back through the
  // control channel to show that it was stored for this account.
  EXPECT_EQ(web("/client1", command("setDeRuv", alice_, sid))["ERRNO"], "0");
  EXPECT_TRUE(
      control("GET", "/ctl/tree?user_id=" + std::to_string(alice_))["xp_vip"]
          .get<bool>());

  // Removed as another client removes it: gone from the listing, then
  // nothing left to remove.
  const std::string remove = R"({"user_id":)" + std::to_string(alice_) +
                             R"(,"op":"delete","path":"/docs/r.txt"})";
  // The control channel answers 200 in both cases, as control() expects, and tells success from
  // failure in result: zero for the first removal, something else for the second.
  EXPECT_EQ(control("POST", "/ctl/tree", remove)["result"], 0);
  EXPECT_NE(control("POST", "/ctl/tree", remove)["result"], 0);
  EXPECT_EQ(
      control("GET", "/ctl/tree?user_id=" + std::to_string(alice_))["entries"]
          .size(),
      1u);
}

TEST_F(AccountRoutesTest, SharedFoldersBetweenTwoAccounts) {
  const std::string a = session(alice_), b = session(bob_);
  web("/client1", command("addDir", alice_, a, {{"path", "L3RlYW0="}}));
  // One unknown name does not fail the command. ERRNO stays 0, and the status list says for each
  // invitee whether it was found, with "0" for bob and "1" for nobody.
  json made = web("/client1", command("createShareGroup", alice_, a,
                                      {{"spath", "L3RlYW0="},
                                       {"snote", ""},
                                       {"userlist", {"bob", "nobody"}}}));
  ASSERT_EQ(made["ERRNO"], "0") << made;
  EXPECT_EQ(
      made["DATA"]["userstatuslist"],
      json::array({json::array({"bob", "0"}), json::array({"nobody", "1"})}));
  // The nsid ties the steps together: alice gets it on creation, bob sees it in his list of
  // invitations and must send it back to accept.
  const std::string nsid = made["DATA"]["nsid"];
  json invited = web("/client1", command("getSharedInfoList", bob_, b));
  ASSERT_EQ(invited["DATA"]["sharedlist"].size(), 1u);
  EXPECT_EQ(invited["DATA"]["sharedlist"][0]["invitename"], "alice");
  EXPECT_EQ(invited["DATA"]["sharedlist"][0]["nsid"], nsid);
  EXPECT_EQ(
      web("/client1", command("acceptShareGroup", bob_, b,
                              {{"nsid", nsid}, {"actiontype", "1"}}))["ERRNO"],
      "0");
  // Bob writes into the share; alice sees it.
  EXPECT_EQ(web("/client1", command("addDir", bob_, b,
                                    {{"path", "L3RlYW0vYg=="}}))["ERRNO"],
            "0");  // /team/b
  json tree = control("GET", "/ctl/tree?user_id=" + std::to_string(alice_));
  // Bob's command carried his own uid and session, yet the folder lands in alice's tree. The
  // shared folder itself is not among the entries, so /team/b is the only one.
  ASSERT_EQ(tree["entries"].size(), 1u);
  EXPECT_EQ(tree["entries"][0]["path"], "/team/b");
}

TEST_F(AccountRoutesTest, InviteesByNameAddressOrNumberAndTheMembersListed) {
  // This second seed adds to the accounts made in SetUp. Dave is at index 1 of this reply; carol's
  // id is not needed, because she never answers the invitation.
  json more = control(
      "POST", "/ctl/seed",
      R"({"accounts":[{"name":"carol","phone":"13900139000","password":"p"},)"
      R"({"name":"dave","email":"d@x.cn","password":"p"}]})");
  const uint64_t dave = more["accounts"][1]["user_id"].get<uint64_t>();
  const std::string a = session(alice_), b = session(bob_), d = session(dave);
  web("/client1", command("addDir", alice_, a, {{"path", "L3RlYW0="}}));
  // By name, e-mail address, phone number; unknown ones and the owner
  // herself are not invited.
  const struct {
    const char* invitee;
    const char* status;
  } cases[] = {{"bob", "0"},          {"d@x.cn", "0"},  {"13900139000", "0"},
               {"nobody@x.cn", "1"}, {"a@x.cn", "1"}};
  json users = json::array();
  for (const auto& c : cases)
    users.push_back(c.invitee);
  json made = web("/client1", command("createShareGroup", alice_, a,
                                      {{"spath", "L3RlYW0="},
                                       {"snote", ""},
                                       {"userlist", users}}));
  ASSERT_EQ(made["ERRNO"], "0") << made;
  const json statuses = made["DATA"]["userstatuslist"];
  // Fatal on purpose: statuses is const, and indexing a const JSON array past its end is
  // undefined, so the loop must not run on a shorter list.
  ASSERT_EQ(statuses.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(statuses[i], json::array({cases[i].invitee, cases[i].status}))
        << cases[i].invitee;
  }
  const std::string nsid = made["DATA"]["nsid"];
  // Gives a null value unless alice has exactly one share, so a missing or doubled share fails the
  // comparison instead of the test reading the wrong one.
  auto members = [&] {
    json tree = control("GET", "/ctl/tree?user_id=" + std::to_string(alice_));
    return tree["shared"].size() == 1 ? tree["shared"][0]["members"] : json();
  };
  auto member = [](const char* name, const char* state) {
    return json{{"name", name}, {"state", state}};
  };
  // The owner comes first and counts as accepted from the start. The rest follow the order of the
  // invitation and not that of the seed, where carol came before dave, and they appear under their
  // account names whatever form was used to invite them.
  EXPECT_EQ(members(), json::array({member("alice", "accepted"),
                                    member("bob", "invited"),
                                    member("dave", "invited"),
                                    member("carol", "invited")}));
  // The answers as the client sends them: bob accepts (201), dave refuses
  // (202), carol has not answered.
  EXPECT_EQ(web("/client1", command("acceptShareGroup", bob_, b,
                                    {{"nsid", nsid}, {"actiontype", "201"}}))
                ["ERRNO"],
            "0");
  EXPECT_EQ(web("/client1", command("acceptShareGroup", dave, d,
                                    {{"nsid", nsid}, {"actiontype", "202"}}))
                ["ERRNO"],
            "0");
  // A refusal does not drop the member from the list: dave stays in his place with the state
  // removed, and carol's open invitation is untouched.
  EXPECT_EQ(members(), json::array({member("alice", "accepted"),
                                    member("bob", "accepted"),
                                    member("dave", "removed"),
                                    member("carol", "invited")}));
}

TEST_F(AccountRoutesTest, PhoneCodeRegistrationAndSms) {
  // 13800138000: tail 00138000 mod 9973 = 8351.
  json bad = call("POST",
                  "/interface/client/websms.php?phone=13800138000&busitype=5"
                  "&act=send&ip=&sign=00");
  EXPECT_EQ(bad["status"], "10002");
  json sent = call("POST",
                   "/interface/client/websms.php?phone=13800138000&busitype=5"
                   "&act=send&ip=&sign=0A71DA0914B3C481BB47AB866D1BB7DB");
  EXPECT_EQ(sent["status"], "0");
  // The code would reach a real user by SMS; the test reads it from the control channel, where
  // codes are listed by phone number.
  const std::string code =
      control("GET", "/ctl/codes")["phone_codes"]["13800138000"];
  json reg = {{"ACTION", "phoneReg"},
              {"PARA",
               {{"user", "13800138000"},
                {"pwd", "33e1b232a4e6fa0028a6670753749a17"},  // MD5 of s3cret
                {"v", "10001"},
                {"p", "PEER"},
                {"s", "a5076a68e5f5aefbeb6cdcaaeb6aee08"},
                {"phoneCode", "wrong"},
                {"busiType", "5"}}}};
  // A wrong code does not use up the real one: the next try, with only phoneCode changed, still
  // registers the account.
  EXPECT_EQ(web("/client1", reg)["ERRNO"], "2");
  reg["PARA"]["phoneCode"] = code;
  EXPECT_EQ(web("/client1", reg)["ERRNO"], "0");
  EXPECT_EQ(web("/client1", reg)["ERRNO"], "2") << "the code is spent";
  // The new account signs in with the password whose digest it sent.
  EXPECT_TRUE(grant("grant_type=password&username=13800138000&password=s3cret")
                  .contains("access_token"));

  json sms = call("GET",
                  "/interface/client/websms.php?phone=13800138000&busitype=21"
                  "&act=install&ip=&sign=28954B0079476BFDB4866FB2C75308A9");
  EXPECT_EQ(sms, (json{{"message", "ok"}, {"status", "0"}}));
  json log = control("GET", "/ctl/sms");
  // The log holds the two accepted requests, oldest first. The one refused for its signature left
  // no entry, or there would be three.
  ASSERT_EQ(log["sms"].size(), 2u);
  EXPECT_EQ(log["sms"][1]["act"], "install");
}

// The web site's sign-in by the client's web session: the GET a signed
// page sends the browser with (email, uid, sessionid, rid, jump).
TEST_F(AccountRoutesTest, TheSignedSignInPage) {
  const std::string sid = session(alice_);
  // Returns the raw reply, since the tests look at its status and page text and not at JSON. The
  // e-mail address is always alice's; only the uid and the session vary.
  const auto get = [&](uint64_t uid, const std::string& session_id) {
    http_reply r;
    EXPECT_TRUE(http_exchange(
        cloud_.http_port(), "GET",
        "/loginbyclient.php?email=a%40x.cn&uid=" + std::to_string(uid) +
            "&sessionid=" + session_id + "&rid=r%202&jump=login",
        r));
    return r;
  };
  http_reply ok = get(alice_, sid);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("signed in " + std::to_string(alice_)),
            std::string::npos)
      << ok.body;
  // The session is live but belongs to alice, so being live is not enough: it must be that of the
  // uid in the request.
  EXPECT_EQ(get(bob_, sid).status, 403) << "another user's id";
  EXPECT_EQ(get(alice_, "nosuchsession").status, 403);
}

TEST_F(AccountRoutesTest, ShareAndPublicLinks) {
  const std::string sid = session(alice_);
  control("POST", "/ctl/tree",
          R"({"user_id":)" + std::to_string(alice_) +
              R"(,"op":"mkdir","path":"/docs"})");
  // Asks for a new code on each call. One code serves a single request, so every query that should
  // get past that check needs its own.
  auto authcode = [&] {
    return control("POST", "/ctl/authcode",
                   R"({"user_id":)" + std::to_string(alice_) + "}")["authcode"]
        .get<std::string>();
  };
  const std::string rid = authcode();
  const std::string query =
      "/interface/client/clientInteract.php?email=a%40x.cn&uid=" +
      std::to_string(alice_) + "&sessionid=" + sid + "&rid=" + rid +
      "&protocol=get_share_link&ifjump=0&PLATFORM=pc&PATH=/docs&SHAREID=0"
      "&IFFORCENEW=0&SIGN=b5fa667da3c6d162416dac7e8c63bf8a";
  json link = call("GET", query);
  ASSERT_EQ(link["succ"], true) << link;
  EXPECT_EQ(link["creator"], "alice");
  EXPECT_TRUE(link["shareId"].is_number());
  EXPECT_EQ(call("GET", query)["errno"], 10302) << "the authcode is spent";
  // Starts from the query that worked and changes two things. The fresh authcode gets it past the
  // 10302 check, so that the changed SIGN is what gets refused, with 10303. The offset of 5 skips
  // the text SIGN= and replaces the 32 digits behind it.
  std::string other = query;
  other.replace(other.find(rid), rid.size(), authcode());
  other.replace(other.find("SIGN=") + 5, 32, std::string(32, '0'));
  EXPECT_EQ(call("GET", other)["errno"], 10303);

  const std::string open =
      "/interface/sharelink.php?m=open&userid=" + std::to_string(alice_) +
      "&sid=" + sid +
      "&ip=127.0.0.1&userName=alice&gcid=0FA0&django_id=d1"
      "&filePath=/home/a%20b&fileHost=h&fileSize=12&updateTime=1700000000"
      "&platform=pc&platformVersion=3&protocolVersion=2";
  json opened = call("POST", open);
  ASSERT_EQ(opened["ret"], true) << opened;
  const std::string key = opened["res"]["shareKey"];
  // Opening the same file again must return the existing key instead of making a second link.
  EXPECT_EQ(call("POST", open)["res"]["shareKey"], key) << "one link a file";
  EXPECT_EQ(call("POST", "/interface/sharelink.php?m=cancel&userid=" +
                             std::to_string(alice_) + "&sid=" + sid +
                             "&ip=127.0.0.1&shareKey=" + key),
            (json{{"ret", true}, {"res", json::object()}}));
  EXPECT_EQ(
      call("POST", "/interface/sharelink.php?m=cancel&userid=" +
                       std::to_string(alice_) + "&sid=" + sid +
                       "&ip=127.0.0.1&shareKey=" + key)["res"]["errorcode"],
      "10723");
  // By now the key is cancelled, which gave 10723 to alice just above. Bob's uid with alice's
  // session gets 10301 instead, so the session is judged before the key is looked up.
  EXPECT_EQ(
      call("POST", "/interface/sharelink.php?m=cancel&userid=" +
                       std::to_string(bob_) + "&sid=" + sid +
                       "&ip=127.0.0.1&shareKey=" + key)["res"]["errorcode"],
      "10301");
}

TEST_F(AccountRoutesTest, ThumbnailsNeedTokenAndSignature) {
  const std::string token =
      control("POST", "/ctl/storage_token",
              R"({"user_id":)" + std::to_string(alice_) + "}")["token"];
  // The image is stored under thumb/ plus the file id, and the route must return these bytes
  // unchanged. The assertion is fatal, as the checks below need the content to exist.
  ASSERT_TRUE(cloud_.put_content("thumb/F1D", "JPEGDATA"));
  // Timestamp, zoom and cookies are the same in every request, so the token, the file id and the
  // acl are the only things that can change the outcome.
  auto get = [&](const std::string& t, const std::string& ids,
                 const std::string& acl) {
    http_reply r;
    EXPECT_TRUE(http_exchange(
        cloud_.http_port(), "GET",
        "/rest/1.0/image?token=" + t + "&fileIds=" + ids +
            "&timestamp=13348540800000000&acl=" + acl + "&zoom=100x100",
        r, {}, {{"Cookie", "DJANGO_UID=uid;DJANGO_ACL=acl"}}));
    return r;
  };
  http_reply ok = get(token, "F1D", "9eba1626b8f66532f18a7a96ca4d0376");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "JPEGDATA");
  // This and the next check each change one thing from the request that worked, first the acl and
  // then the token, to show that neither is enough without the other.
  EXPECT_EQ(get(token, "F1D", "22efdc29b6d8d09586543bc7b1ee9f62").status, 403);
  EXPECT_EQ(get("nope", "F1D", "9eba1626b8f66532f18a7a96ca4d0376").status, 403);
  EXPECT_EQ(get(token, "F2", "whatever").status, 403);
}

// Every route of these services answers its fault rules.
TEST_F(AccountRoutesTest, FaultRulesReachEveryRoute) {
  // The paths are listed by hand, so a new route is covered only once it is added here.
  // SCOPED_TRACE puts the path into a failure message, which would otherwise not say which round
  // failed.
  for (const char* path :
       {"/oauth2/token", "/client1", "/handset_search.php",
        "/interface/client/clientInteract.php", "/interface/client/websms.php",
        "/interface/sharelink.php", "/rest/1.0/image", "/captcha/x.png", "/"}) {
    SCOPED_TRACE(path);
    // add_rule gives a non-zero value when the rule is taken. The path is pasted into the JSON
    // unescaped, which is fine as long as the listed paths hold no quotes or backslashes.
    ASSERT_NE(cloud_.add_rule(std::string(R"({"match":{"path":")") + path +
                              R"("},"action":"status","http":503})"),
              0);
    // The rule answers in place of the service, whatever the method.
    http_reply r;
    ASSERT_TRUE(http_exchange(cloud_.http_port(), "GET", path, r));
    EXPECT_EQ(r.status, 503);
    // Removes the rule before the next round, so the next path is answered by its own rule and not
    // by a leftover one.
    cloud_.clear_rules();
  }
}

}  // namespace
