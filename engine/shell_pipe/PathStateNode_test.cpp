#include "engine/shell_pipe/PathStateNode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace engine {

namespace {

using expected_states = std::vector<std::pair<std::u16string, int>>;

void expect_states(PathStateNode& root, const expected_states& want) {
  for (const auto& [path, state] : want)
    EXPECT_EQ(root.GetPathState(path), state)
        << std::string(path.begin(), path.end());
}

TEST(StateCountersTest, FoldAndDelta) {
  EXPECT_EQ(fold_state_counters({1, 0, 2, 0, 1}, 0x07), 0xAF);
  EXPECT_EQ(fold_state_counters({0, 0, 0, 0, 0}, 0xFF), 0x07);
  EXPECT_EQ(fold_state_counters({-1, 0, 0, 0, 0}, 0x08), 0x00);
  EXPECT_EQ(state_counter_delta(0x08, 0x90), (state_counts{-1, 1, 0, 0, 1}));
  EXPECT_EQ(state_counter_delta(0x07, 0x01), (state_counts{}));
}

TEST(PathStateNodeTest, StateOfAFileFoldsUpAndBack) {
  PathStateNode root;
  expect_states(root, {{u"", 1}, {u"/", 1}, {u"/a", 1}});
  ASSERT_TRUE(root.SetPathState(u"/a/b.txt", 0x08));
  // a was made on the way (0x01), then folded, its bit 0 cleared.
  expect_states(root, {{u"/a/b.txt", 0x08},
                       {u"/a", 0x08},
                       {u"/a/", 0x08},
                       {u"/", 0x08},
                       {u"/a/c", 1},
                       {u"/b.txt", 1}});
  ASSERT_TRUE(root.SetPathState(u"/a/b.txt", 0x02));
  expect_states(root, {{u"/a/b.txt", 0x02}, {u"/a", 0x00}, {u"/", 0x00}});
  // Nodes made on the way to a deeper path lose bit 0 even with nothing
  // to carry up.
  ASSERT_TRUE(root.SetPathState(u"/x/y/z.txt", 0x02));
  expect_states(root, {{u"/x", 0x00}, {u"/x/y", 0x00}});
  EXPECT_FALSE(root.SetPathState(u"/", 0x08));
  EXPECT_FALSE(root.SetPathState(u"", 0x08));
  EXPECT_EQ(root.node_count(), 6u);
}

TEST(PathStateNodeTest, OwnStateOfAFolderAgainstItsChildren) {
  PathStateNode root;
  root.SetPathState(u"/a/b.txt", 0x10);
  // Only bits 1 and 2: the children's aggregate stays.
  root.SetPathState(u"/a", 0x02);
  expect_states(root, {{u"/a", 0x12}, {u"/", 0x10}});
  // Any other bit: the state is taken as it is, and the root follows it.
  root.SetPathState(u"/a", 0x80);
  expect_states(root, {{u"/a", 0x80}, {u"/", 0x80}});
  // A change below folds the folder's counters again.
  root.SetPathState(u"/a/c.txt", 0x08);
  expect_states(root, {{u"/a", 0x18}, {u"/", 0x18}});
}

TEST(PathStateNodeTest, CountsOfSeveralChildren) {
  PathStateNode root;
  root.SetPathState(u"/a/b.txt", 0x08);
  root.SetPathState(u"/a/c.txt", 0x08);
  root.SetPathState(u"/a/d/e.txt", 0x20);
  expect_states(root, {{u"/a", 0x28}, {u"/a/d", 0x20}, {u"/", 0x28}});
  root.SetPathState(u"/a/b.txt", 0x02);
  expect_states(root, {{u"/a", 0x28}});  // c.txt still has 0x08
  root.SetPathState(u"/a/c.txt", 0x02);
  expect_states(root, {{u"/a", 0x20}, {u"/", 0x20}});
}

TEST(PathStateNodeTest, Removal) {
  PathStateNode root;
  root.SetPathState(u"/a/b.txt", 0x08);
  root.SetPathState(u"/a/c.txt", 0x02);
  // Missing paths and paths whose folder is missing change nothing.
  root.RemovePath(u"/a/x.txt");
  root.RemovePath(u"/q/b.txt");
  root.RemovePath(u"/");
  expect_states(root, {{u"/a", 0x08}, {u"/", 0x08}});
  EXPECT_EQ(root.node_count(), 4u);

  root.RemovePath(u"/a/b.txt");
  expect_states(root, {{u"/a/b.txt", 1}, {u"/a", 0x00}, {u"/", 0x00}});

  // A whole subtree goes with its folder.
  root.SetPathState(u"/a/d/e.txt", 0x90);
  expect_states(root, {{u"/a", 0x90}, {u"/", 0x90}});
  root.RemovePath(u"/a/d");
  expect_states(root, {{u"/a/d/e.txt", 1}, {u"/a", 0x00}, {u"/", 0x00}});
  EXPECT_EQ(root.node_count(), 3u);
}

// A node that held a state of its own before its first child came, and a
// folder whose children all went, count their children as any folder does.
TEST(PathStateNodeTest, FirstChildOfAStateAndLastChildGone) {
  PathStateNode root;
  root.SetPathState(u"/a", 0x0A);
  expect_states(root, {{u"/a", 0x0A}, {u"/", 0x08}});
  root.SetPathState(u"/a/b", 0x10);
  expect_states(root, {{u"/a", 0x12}, {u"/a/b", 0x10}, {u"/", 0x10}});
  root.SetPathState(u"/a/c", 0x80);
  root.RemovePath(u"/a/b");
  expect_states(root, {{u"/a", 0x82}, {u"/", 0x80}});
  root.RemovePath(u"/a/c");
  expect_states(root, {{u"/a", 0x02}, {u"/", 0x00}, {u"/a/c", 1}});
  EXPECT_EQ(root.node_count(), 2u);
  root.SetPathState(u"/a/d", 0x08);
  expect_states(root, {{u"/a", 0x0A}, {u"/", 0x08}});
  EXPECT_EQ(root.node_count(), 3u);
}

TEST(PathStateNodeTest, LetterCaseTellsNodesApart) {
  PathStateNode root;
  root.SetPathState(u"/Docs/A.txt", 0x08);
  root.SetPathState(u"/docs/a.txt", 0x02);
  expect_states(root, {{u"/Docs/A.txt", 0x08},
                       {u"/docs/a.txt", 0x02},
                       {u"/DOCS/A.TXT", 1},
                       {u"/Docs", 0x08},
                       {u"/docs", 0x00}});
  // Non-ASCII names are keys like any other.
  root.SetPathState(u"/\u6587\u4ef6/\u00c9t\u00e9.txt", 0x10);
  expect_states(root, {{u"/\u6587\u4ef6", 0x10},
                       {u"/\u6587\u4ef6/\u00e9t\u00e9.txt", 1}});
}

}  // namespace

}  // namespace engine
