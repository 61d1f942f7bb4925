/*
 * Checks the tag lookups with their fallbacks, the sharing of one map between tables, and the
 * prefix test for skipped links.
 */
#include "p2sp/tag_table.h"

#include <gtest/gtest.h>

namespace p2sp {

namespace {

TEST(TagTable, Lookups) {
  // The map belongs to the process, so this holds only while no other tag_table has been made in
  // it; this test has to run first and once.
  EXPECT_FALSE(tag_table::built()) << "built on first use only";
  tag_table tags;
  EXPECT_TRUE(tag_table::built());
  struct row {
    const char* name;
    int32_t id;
    const char* attribute;
    const char* extra;
  } rows[] = {
      {"a", 0, "href", "default"},  {"iframe", 4, "src", "default"},
      {"meta", 22, "url", ""},      {"object", 15, "codebase", ""},
      {"script", 20, "step", ""},   {"option", 14, "trace", ""},
      {"title", 10, "", "default"}, {"th", 18, "", ""},
      {"!--", 25, "", ""},          {"", 28, "", ""},
      {"xyz", 28, "", ""},          {"A", 28, "", ""},  // exact bytes
      {"/a", 24, "", ""},           {"/", 24, "", ""},
  };
  for (const row& r : rows) {
    const tag_record& t = tags.lookup(r.name);
    EXPECT_EQ(t.id, r.id) << r.name;
    EXPECT_EQ(t.attribute, r.attribute) << r.name;
    EXPECT_EQ(t.extra, r.extra) << r.name;
  }
  // A second table finds the map built and answers the same.
  tag_table again;
  EXPECT_EQ(again.lookup("").id, 28);
  // Equal addresses show that both tables read one map instead of a copy each.
  EXPECT_EQ(&again.lookup("th"), &tags.lookup("th"));
}

TEST(TagTable, SkippedLinkPrefixesIgnoreCase) {
  EXPECT_TRUE(is_skipped_link("javascript:void(0)"));
  EXPECT_TRUE(is_skipped_link("JavaScript:go()"));
  EXPECT_TRUE(is_skipped_link("MAILTO:someone"));
  // Ten characters against a prefix of eleven: without the colon the text is too short to match.
  EXPECT_FALSE(is_skipped_link("javascript"));
  EXPECT_FALSE(is_skipped_link("http://x/javascript:"));
  EXPECT_FALSE(is_skipped_link(""));
}

}  // namespace

}  // namespace p2sp
