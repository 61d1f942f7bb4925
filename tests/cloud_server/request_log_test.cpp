// The request log: the control listener's records as the server took them,
// the file's with every secret masked and only its owner let in.
#include "tests/cloud_server/request_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/account_codec.h"

namespace cloud {
namespace {

using json = nlohmann::json;

// Parses strictly: a line that is not whole JSON throws and fails the test.
std::vector<json> file_lines(const std::string& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    out.push_back(json::parse(line));
  return out;
}

// Gives a left-out body a text of its own, so that a row can tell it from a body that was logged
// but empty.
std::string body_of(const json& e) {
  return e.contains("body_b64")
             ? base64_decode_text(e["body_b64"].get<std::string>()).value()
             : "<omitted>";
}

// Appends every row to one log, then compares line i of the file and entry i of the control view
// with row i. The rows cover forms, queries, nested JSON and a body that is neither form nor JSON.
TEST(RequestLog, TheFileMasksSecretsTheControlViewKeepsThem) {
  struct row {
    const char* what;
    std::string target;
    std::vector<header> headers;
    std::string body;
    std::string file_target;
    std::string file_body;
    std::string file_authorization;  // empty: no such header
  } rows[] = {
      {"token grant form",
       "/oauth2/token",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "client_id=c&client_secret=s1&username=ann&password=p%20w&grant_type="
       "password",
       "/oauth2/token",
       "client_id=c&client_secret=***&username=ann&password=***&grant_type="
       "password",
       ""},
      {"refresh grant, keys in any case",
       "/oauth2/token",
       {{"content-type", "Application/X-WWW-Form-Urlencoded; charset=utf-8"}},
       "Refresh_Token=r1&grant_type=refresh_token",
       "/oauth2/token",
       "Refresh_Token=***&grant_type=refresh_token",
       ""},
      {"query tokens and signatures",
       "/rest/1.1/token?key=k&timestamp=5&sign=abc",
       {{"Authorization", "Bearer t0"}},
       "",
       "/rest/1.1/token?key=***&timestamp=5&sign=***",
       "",
       "***"},
      {"push connect, a value holding '='",
       "/buildconnection.do?ctype=login&token=a=b&appId=1",
       {},
       "",
       "/buildconnection.do?ctype=login&token=***&appId=1",
       "",
       ""},
      {"JSON command, nested",
       "/client1",
       {{"Content-Type", "application/json"}},
       R"({"ACTION":"x","PARA":{"SESSIONID":"s2","PATH":"/a"},"l":[{"token":"t"}]})",
       "/client1",
       R"({"ACTION":"x","PARA":{"PATH":"/a","SESSIONID":"***"},"l":[{"token":"***"}]})",
       ""},
      {"binary frame",
       "/?protocoltype=0&type=1",
       {{"Content-Type", "application/octet-stream"}},
       std::string("\x76\x11secret-token\x00", 15),
       "/?protocoltype=0&type=1",
       "<omitted>",
       ""},
  };
  // The line count is compared with the number of rows below, and append adds to an existing file,
  // so the file must not hold earlier lines.
  const std::string file = (fresh_test_folder() / "requests.jsonl").string();
  request_log log(file);
  for (const row& r : rows) {
    log_record rec;
    rec.listener = "https";
    rec.method = "POST";
    rec.target = r.target;
    rec.headers = r.headers;
    rec.body = r.body;
    rec.body_size = r.body.size();
    rec.status = 200;
    // No set_sent follows, so the control view read below comes from the objects still waiting for
    // their answers to end.
    log.append(rec);
  }

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::vector<json> lines = file_lines(file);
  const json control = json::parse(log.describe_since(0))["entries"];
  // Both sizes are asserted before the loop, which indexes the two lists by row.
  ASSERT_EQ(lines.size(), std::size(rows));
  ASSERT_EQ(control.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.what);
    EXPECT_EQ(lines[i]["target"], r.file_target);
    // JSON bodies are parsed and dumped again, which sorts their members: the nested row expects
    // "PATH" before "SESSIONID" although the request had them the other way round.
    EXPECT_EQ(body_of(lines[i]), r.file_body);
    EXPECT_EQ(lines[i]["body_size"], r.body.size());
    std::string authorization;
    // Headers are logged as [name, value] arrays. The text stays empty when no such header is
    // there, which is what most rows expect.
    for (const auto& h : lines[i]["headers"])
      if (h[0] == "Authorization")
        authorization = h[1];
    EXPECT_EQ(authorization, r.file_authorization);
    // What tests read: the request as it came.
    EXPECT_EQ(control[i]["target"], r.target);
    // For the binary row this compares all 15 bytes, the closing NUL included, while the file's
    // line has only "body_omitted".
    EXPECT_EQ(body_of(control[i]), r.body);
  }

  // A file someone made wider is narrowed again when the log next writes it.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // clear opens the existing file, so the mode given to open has no effect on it; the fchmod that
  // follows is what brings 0644 back to 0600.
  log.clear();
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

// A record read before its answer ended is the request as taken; once it
// ended, the same record with the bytes sent and the time it ended, in the
// same order of members as any other record; a number no record has is
// left alone.
TEST(RequestLogTest, AnEndedAnswerAddsItsBytesAndTimeToTheRecord) {
  // An empty file name keeps the log in memory only.
  request_log log("");
  log_record rec;
  rec.listener = "http";
  rec.method = "POST";
  rec.target = "/rest/2.2/file?token=t";
  rec.headers = {{"Host", "127.0.0.1"}};
  // The byte 0xff is never valid in UTF-8, so the record can only carry this body unharmed as
  // base-64.
  rec.body = std::string("part\xff", 5);
  rec.body_size = 5;
  rec.status = 200;
  rec.read_ms = 17;
  const uint64_t seq = log.append(rec);
  // The second record's answer never ends, so it shows whether set_sent touches a neighbour.
  log.append(rec);
  auto entries = [&] { return log.describe_since(0); };
  const json before = json::parse(entries())["entries"];
  ASSERT_EQ(before.size(), 2u);
  EXPECT_FALSE(before[0].contains("sent_bytes"));

  log.set_sent(seq, 123);
  // With two records, 0 and 3 lie just outside the valid numbers 1 and 2; both calls must change
  // nothing.
  log.set_sent(0, 1);
  log.set_sent(3, 1);
  const std::string text = entries();
  const json after = json::parse(text)["entries"];
  EXPECT_EQ(after[0]["sent_bytes"], 123);
  EXPECT_GT(after[0]["ended_ms"].get<int64_t>(), 0);
  // Taking the two added members away must give back the earlier record, which proves that turning
  // the object into text lost nothing.
  json without = after[0];
  without.erase("sent_bytes");
  without.erase("ended_ms");
  EXPECT_EQ(without, before[0]);
  EXPECT_EQ(after[1], before[1]);
  // Dumping a parsed text sorts members by name and drops spaces, so equality holds only if the
  // log's text had that form already. It covers both sources: record 1 is stored text, record 2 a
  // waiting object.
  EXPECT_EQ(text, json::parse(text).dump()) << "members in one order";

  log.clear();
  // The log is empty again, so number 1 is out of range and the call must not bring a record back.
  log.set_sent(seq, 5);
  EXPECT_EQ(entries(), R"({"entries":[],"last":0})");
}

}  // namespace
}  // namespace cloud
