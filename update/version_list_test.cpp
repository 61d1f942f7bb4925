// The version list as the update check reads it, and what the controller
// makes of the answer: one table from the reply body to the outcome the
// client hears ((1, 5) nothing to apply, (2, 4) failure, or the version
// offered).
#include "update/version_list.h"

#include <gtest/gtest.h>

#include <string>

namespace zembra_update {

namespace {

// An entry with every member; `extra` replaces or adds members.
std::string entry(const std::string& build,
                  bool force,
                  bool automatic,
                  const std::string& name = "2.1",
                  const std::string& length = "1048576",
                  const std::string& url = "https://h/p.zip") {
  // Build and length go in raw, so the caller decides their JSON type: R"("9")" makes a string and
  // "9" a number. Name and url get their quotes here, so a special character must arrive already
  // escaped for JSON: the C++ literal "a\\\\b" is sent as a\\b and read back as a\b.
  return R"({"build":)" + build + R"(,"name":")" + name +
         R"(","file_length":)" + length + R"(,"force_update":)" +
         (force ? "true" : "false") + R"(,"auto_update":)" +
         (automatic ? "true" : "false") + R"(,"addition_file_url":")" + url +
         R"(","addition_file_md5":"0123456789abcdef0123456789abcdef"})";
}

// The caller puts the commas between entries. An empty argument gives an empty array, which is a
// readable list with nothing in it, not a broken reply.
std::string list(const std::string& entries) {
  return R"({"versions":[)" + entries + "]}";
}

// What the controller reports for a reply: "1,5", "2,4" or the version text
// it offers.
std::string outcome(const std::string& body, int32_t running_build) {
  update_info info;
  const int code = read_version_list(body, running_build, &info);
  // Two different failures end in "2,4": a reply that can't be read, and a chosen entry that
  // usable_update refuses below. A row expecting "2,4" therefore doesn't tell which of them
  // occurred.
  if (code == kCheckUnreadable)
    return "2,4";
  if (code == kCheckNothing)
    return "1,5";
  // This is reached only when an entry was chosen, since only then is the record filled in. The
  // false refuses plain HTTP packages, so the "plain http URL" row fails here although its list
  // reads well.
  if (!usable_update(info, false))
    return "2,4";
  return version_text(info) + (info.force ? " forced" : "");
}

// The rows fix the order of the choice. The highest build above the running one is picked first,
// and the first entry wins a tie; only then are its flags looked at. So a forced 9 followed by a
// 10 with neither flag gives "1,5", with no falling back to the 9.
TEST(VersionList, OutcomeTable) {
  // The names a, b and c differ so that the outcome text shows which entry was taken. The last two
  // share build 9, and "b.9 forced" proves that the later duplicate did not replace the earlier
  // one.
  const std::string e7 = entry(R"("7")", false, true, "a");
  const std::string e9 = entry(R"("9")", true, false, "b");
  const std::string e9b = entry(R"("9")", false, true, "c");
  struct row {
    const char* name;
    std::string body;
    std::string expect;
  } rows[] = {
      {"empty list", list(""), "1,5"},
      {"7, 9, 9 over 5: the first 9", list(e7 + "," + e9 + "," + e9b),
       "b.9 forced"},
      {"automatic newer", list(e7), "a.7"},
      {"equal build", list(entry(R"("5")", true, true)), "1,5"},
      {"older build", list(entry(R"("3")", true, true)), "1,5"},
      {"newer, neither forced nor automatic",
       list(entry(R"("6")", false, false)), "1,5"},
      {"a later unforced entry wins over a forced one",
       list(e9 + "," + entry(R"("10")", false, false)), "1,5"},
      {"build as a number", list(entry("9", true, true)), "2,4"},
      {"build as a number after a chosen entry",
       list(e7 + "," + entry("9", true, true)), "2,4"},
      {"build not a number reads as 0", list(entry(R"("x")", true, true)),
       "1,5"},
      {"file_length past 2^31-1",
       list(entry(R"("9")", true, true, "v", "2147483648")), "2,4"},
      {"file_length 2^31-1",
       list(entry(R"("9")", true, true, "v", "2147483647")), "v.9 forced"},
      {"file_length negative", list(entry(R"("9")", true, true, "v", "-5")),
       "2,4"},
      {"file_length fraction truncated",
       list(entry(R"("9")", true, true, "v", "0.5")), "2,4"},
      {"file_length as text", list(entry(R"("9")", true, true, "v", R"("12")")),
       "2,4"},
      {"empty URL", list(entry(R"("9")", true, true, "v", "10", "")), "2,4"},
      // The package comes over TLS only (plain HTTP with the setting that
      // lets the list come so too, below).
      {"plain http URL",
       list(entry(R"("9")", true, true, "v", "10", "http://h/p.zip")), "2,4"},
      {"https in capitals",
       list(entry(R"("9")", true, true, "v", "10", "HTTPS://h/p.zip")),
       "v.9 forced"},
      {"other scheme",
       list(entry(R"("9")", true, true, "v", "10", "ftp://h/p.zip")), "2,4"},
      {"no scheme", list(entry(R"("9")", true, true, "v", "10", "h/p.zip")),
       "2,4"},
      {"empty name", list(entry(R"("9")", true, true, "", "10")), "2,4"},
      {"name with /", list(entry(R"("9")", true, true, "a/b")), "2,4"},
      {"name ..", list(entry(R"("9")", true, true, "..")), "2,4"},
      {"name holding ..", list(entry(R"("9")", true, true, "1..2")), "2,4"},
      {"name with \\", list(entry(R"("9")", true, true, "a\\\\b")), "2,4"},
      {"name with a control character",
       list(entry(R"("9")", true, true, "a\\u0001")), "2,4"},
      {"missing member",
       list(R"({"build":"9","name":"v","file_length":1,"force_update":true,)"
            R"("auto_update":true,"addition_file_url":"u"})"),
       "2,4"},
      {"not JSON", "<html>404</html>", "2,4"},
      {"no versions", R"({"list":[]})", "2,4"},
      {"versions not an array", R"({"versions":{}})", "2,4"},
      {"entry not an object", list("1"), "2,4"},
      {"root an array", "[]", "2,4"},
  };
  // Every row runs against build 5, so "5" and "3" offer nothing, and "x", read as 0, is older
  // too. One malformed entry spoils the whole list, even after a good one.
  for (const row& r : rows)
    EXPECT_EQ(outcome(r.body, 5), r.expect) << r.name;
}

TEST(VersionList, PlainHttpPackagesOnlyWithTheSetting) {
  update_info info;
  // Reading accepts the http URL; the scheme is judged only by usable_update. ASSERT stops the
  // test here because the checks below need a filled record.
  ASSERT_EQ(read_version_list(list(entry(R"("9")", true, true, "v", "10",
                                         "http://h/p.zip")),
                              5, &info),
            kCheckChosen);
  EXPECT_FALSE(usable_update(info, false));
  EXPECT_TRUE(usable_update(info, true));
  // Only package_url changes, while package_url_copy still holds the http address, so the check
  // passes on package_url alone.
  info.package_url = "https://h/p.zip";
  EXPECT_TRUE(usable_update(info, false));
  // The setting adds plain HTTP and does not open the door to other schemes.
  info.package_url = "file:///etc/passwd";
  EXPECT_FALSE(usable_update(info, true));
}

TEST(VersionList, ChosenEntryFillsTheRecord) {
  update_info info;
  // A value set beforehand shows that a chosen entry overwrites what the record held.
  info.name = "kept";
  ASSERT_EQ(read_version_list(list(entry(R"("12")", true, false)), 5, &info),
            kCheckChosen);
  // The build arrives as the JSON string "12" and is stored as a number.
  EXPECT_EQ(info.build, 12);
  EXPECT_EQ(info.name, "2.1");
  EXPECT_EQ(info.size, 1048576);
  EXPECT_EQ(info.force, 1);
  EXPECT_EQ(info.package_url, "https://h/p.zip");
  EXPECT_EQ(info.package_url_copy, "https://h/p.zip");
  EXPECT_EQ(info.md5, "0123456789abcdef0123456789abcdef");

  // Nothing newer, or an unreadable reply, leaves the record as it was.
  update_info before = info;
  EXPECT_EQ(read_version_list(list(""), 5, &info), kCheckNothing);
  EXPECT_EQ(read_version_list("{", 5, &info), kCheckUnreadable);
  EXPECT_EQ(info.name, before.name);
  EXPECT_EQ(info.build, before.build);
}

// A version needs exactly four dotted parts, and the last is the build. It wraps at 65536, so
// 65541 becomes 5. A last part that isn't a number still succeeds, with build 0.
TEST(VersionList, RunningBuild) {
  struct row {
    const char* version;
    bool ok;
    int32_t build;
  } rows[] = {
      {"1.0.0.5", true, 5},     {"2.3.4.1100", true, 1100},
      {"1.0.0.65541", true, 5},  // kept in 16 bits
      {"1.0.0", false, 0},      {"1.0.0.5.6", false, 0},
      {"", false, 0},           {"5", false, 0},
      {"1.0.0.x", true, 0},
  };
  for (const row& r : rows) {
    // No row expects -1, so a call that reports success without writing the build is caught.
    int32_t build = -1;
    EXPECT_EQ(parse_running_build(r.version, &build), r.ok) << r.version;
    // The build is compared only after success; the 0 in the failing rows is a filler and promises
    // nothing about the output then.
    if (r.ok) {
      EXPECT_EQ(build, r.build) << r.version;
    }
  }
}

}  // namespace

}  // namespace zembra_update
