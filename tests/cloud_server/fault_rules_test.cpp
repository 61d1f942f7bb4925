/*
 * Checks the fault rules through their public calls, without a server or a socket. Requests are
 * made by parsing a request line, and rules are added as JSON text. The tests cover which
 * descriptions are refused and with which message, which requests a match selects, and how the
 * counts and the order of rules decide between several that fit.
 */
#include "tests/cloud_server/fault_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/cloud_server/json_text.h"

namespace cloud {
namespace {

// Goes through the real head parser, so path and query are split and decoded as that parser does
// it. The head holds only the request line, and a target it refuses fails the calling test.
request make_request(const char* method, const char* target) {
  request r;
  std::string head = std::string(method) + " " + target + " HTTP/1.1\r\n";
  EXPECT_TRUE(parse_request_head(head, r, nullptr));
  return r;
}

// Most refused cases sit beside an accepted one that differs in a detail, so a failure points at
// one check. "after_bytes:12" and "after_bytes:x", for example, differ only in the count.
TEST(CloudFaultRules, DescriptionsAreCheckedStrictly) {
  struct {
    const char* rule;
    bool ok;
  } cases[] = {
      {R"({"action":"status","http":503,"body":"x"})", true},
      {R"({"action":"status"})", false},
      {R"({"action":"status","http":99})", false},
      {R"({"action":"explode"})", false},
      {R"({"action":"drop","colour":"red"})", false},
      {R"({"action":"drop","match":{"pth":"/x"}})", false},
      {R"({"action":"drop","match":{"listener":"control"}})", false},
      {R"({"action":"drop","match":{"path_regex":"("}})", false},
      {R"({"action":"close","when":"after_bytes:12"})", true},
      {R"({"action":"close"})", false},
      {R"({"action":"close","when":"accept"})", false},
      {R"({"action":"close","when":"after_bytes:x"})", false},
      {R"({"action":"reset","when":"accept","match":{"listener":"http"}})",
       true},
      {R"({"action":"reset","when":"accept","match":{"path":"/"}})", false},
      {R"({"action":"tls_fail","match":{"listener":"https"}})", true},
      {R"({"action":"tls_fail","match":{"listener":"http"}})", false},
      {R"({"action":"tls_fail","match":{"method":"GET"}})", false},
      {R"({"action":"bad_length","delta":-2})", true},
      {R"({"action":"bad_length","missing":true})", true},
      {R"({"action":"bad_length","delta":0})", false},
      {R"({"action":"bad_length","delta":1,"missing":true})", false},
      {R"({"action":"throttle","bytes_per_s":0})", false},
      {R"({"action":"throttle","bytes_per_s":9,"send_buffer":65536})", true},
      {R"({"action":"throttle","bytes_per_s":9,"send_buffer":0})", false},
      {R"({"action":"throttle","bytes_per_s":9,"send_buffer":"big"})", false},
      {R"({"action":"corrupt","offsets":[]})", false},
      {R"({"action":"corrupt","offsets":[0,7]})", true},
      {R"({"action":"corrupt","offsets":[3],"bytes_per_s":1000})", true},
      {R"({"action":"corrupt","offsets":[3],"bytes_per_s":0})", false},
      {R"({"action":"delay","ms":20,"times":0,"after":2})", true},
      {R"({"action":"delay","ms":-1})", false},
      {R"([1,2])", false},
  };
  // A fresh rule set per case keeps the cases independent, and the printed `error` shows the
  // reason when a rule was refused unexpectedly.
  for (const auto& c : cases) {
    fault_rules rules;
    std::string error;
    EXPECT_EQ(rules.add(c.rule, &error) != 0, c.ok) << c.rule << " " << error;
  }
}

// All but the first rule carry a second slip after the bad match key, and the first lacks an
// action. Each must still report the match key, which holds only while `add` parses the match
// before anything else.
TEST(CloudFaultRules, AnUnknownMatchKeyIsReportedBeforeAnyActionError) {
  const char* rules[] = {
      R"({"match":{"pth":"/x"}})",
      R"({"match":{"pth":"/x"},"action":"explode"})",
      R"({"match":{"pth":"/x"},"action":"status","http":1})",
      R"({"match":{"pth":"/x"},"action":"drop","colour":"red"})",
      R"({"match":{"pth":"/x"},"action":"drop","times":-1})",
  };
  for (const char* rule : rules) {
    fault_rules added;
    std::string error;
    EXPECT_EQ(added.add(rule, &error), 0) << rule;
    EXPECT_EQ(error, "unknown match key: pth") << rule;
  }
}

// Text nested past the depth limit is refused while it is read, before any
// deep value is built.
TEST(CloudFaultRules, DeeplyNestedTextIsRefused) {
  // A depth of 2 gives "[[]]": as many opening brackets as closing ones, so the text is valid JSON
  // and only its depth can get it refused.
  auto nest = [](int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The two depths on either side of the limit pin it exactly: the limit itself is accepted and
  // one more is not.
  EXPECT_FALSE(read_json_text(nest(kJsonTextMaxDepth)).is_discarded());
  EXPECT_TRUE(read_json_text(nest(kJsonTextMaxDepth + 1)).is_discarded());
  fault_rules rules;
  std::string error;
  // The unknown key "x" would be refused anyway. The message checked below shows that the text
  // already failed at reading, before the keys were looked at.
  EXPECT_EQ(rules.add(R"({"action":"drop","x":)" + nest(100000) + "}", &error),
            0);
  EXPECT_EQ(error, "rule is not a JSON object");
}

// The query cases show that "+" stands for itself: "t=a+b" fits a request with "a%2Bb", but not
// one with "a%20b", which decodes to a space. The first query case also has a parameter the rule
// does not name, and still fits.
TEST(CloudFaultRules, MatchKeysSelectRequests) {
  struct {
    const char* match;
    const char* listener;
    const char* method;
    const char* target;
    bool applies;
  } cases[] = {
      {R"({})", "https", "PUT", "/any", true},
      {R"({"listener":"https"})", "http", "GET", "/", false},
      {R"({"method":"POST"})", "http", "GET", "/", false},
      {R"({"path":"/dl/"})", "http", "GET", "/dl/a.bin", true},
      {R"({"path":"/dl/"})", "http", "GET", "/dlx", false},
      {R"({"path_regex":"^/dl/.*\\.bin$"})", "http", "GET", "/dl/x/a.bin",
       true},
      {R"({"path_regex":"^/dl/.*\\.bin$"})", "http", "GET", "/dl/a.txt", false},
      {R"({"query":"type=1&t=a+b"})", "http", "POST",
       "/?protocoltype=0&type=1&t=a+b", true},
      {R"({"query":"t=a+b"})", "http", "POST", "/?t=a%2Bb", true},
      {R"({"query":"t=a+b"})", "http", "POST", "/?t=a%20b", false},
      {R"({"query":"type=1"})", "http", "POST", "/?type=2", false},
  };
  for (const auto& c : cases) {
    fault_rules rules;
    std::string rule =
        std::string(R"({"action":"drop","match":)") + c.match + "}";
    // A rule that fails to parse ends the test here; otherwise the cases that expect no fault
    // would pass for the wrong reason.
    ASSERT_NE(rules.add(rule, nullptr), 0) << rule;
    EXPECT_EQ(rules.on_request(c.listener, make_request(c.method, c.target))
                  .has_value(),
              c.applies)
        << c.match << " " << c.target;
  }
}

// Two rules that both fit every request, so only the counts and the order of adding decide which
// one answers.
TEST(CloudFaultRules, TimesAfterAndOrderAreHonoured) {
  fault_rules rules;
  int skip_two =
      rules.add(R"({"action":"delay","ms":1,"after":2,"times":2})", nullptr);
  int always = rules.add(R"({"action":"chunked","times":0})", nullptr);
  ASSERT_NE(skip_two, 0);
  ASSERT_NE(always, 0);
  request r = make_request("GET", "/");
  // Requests 1-2 pass the first rule by ("after") and fall to the second;
  // requests 3-4 take the first; from then on only the second applies.
  const int want[] = {always, always, skip_two, skip_two, always, always};
  for (int expected : want) {
    auto f = rules.on_request("http", r);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->rule_id, expected);
  }
  // The first rule stops at `seen` 4 because requests 5 and 6 find it exhausted. The second is not
  // looked at for requests 3 and 4, so it sees and applies 1, 2, 5 and 6.
  auto d = read_json_text(rules.describe());
  ASSERT_EQ(d["rules"].size(), 2u);
  EXPECT_EQ(d["rules"][0]["seen"], 4);
  EXPECT_EQ(d["rules"][0]["applied"], 2);
  EXPECT_EQ(d["rules"][0]["active"], false);
  EXPECT_EQ(d["rules"][1]["seen"], 4);
  EXPECT_EQ(d["rules"][1]["applied"], 4);
  EXPECT_EQ(d["rules"][1]["active"], true);
  // Accept-time rules do not see requests, and request rules not connections.
  EXPECT_FALSE(rules.on_accept("http", false).has_value());
  ASSERT_NE(rules.add(R"({"action":"tls_fail"})", nullptr), 0);
  // The tls_fail rule names no listener, so it is `tls` being false that makes it pass here. That
  // miss is not counted, and its single application is left for the next line.
  EXPECT_FALSE(rules.on_accept("http", false).has_value());
  EXPECT_TRUE(rules.on_accept("https", true).has_value());
  EXPECT_FALSE(rules.on_accept("https", true).has_value());  // times 1
  rules.clear();
  // The chunked rule has no limit and would still apply, so an empty answer shows that it is gone.
  EXPECT_FALSE(rules.on_request("http", r).has_value());
}

}  // namespace
}  // namespace cloud
