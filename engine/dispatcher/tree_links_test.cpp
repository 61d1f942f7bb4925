// The protocol's tree, ping and update replies turned into the dispatcher's
// own view of them, field by field.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/dispatcher/tree_links.h"
#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/update/update_agent.h"

namespace engine {

namespace {

// The fields a protocol entry carries over into a tree entry.
void expect_entry_fields(const tree_entry& e,
                         int operation,
                         int is_dir,
                         int base,
                         int size,
                         int mtime,
                         const char* hash,
                         const char* extra) {
  EXPECT_EQ(operation, e.operation);
  EXPECT_EQ(is_dir, e.is_dir);
  EXPECT_EQ(base, e.base);
  EXPECT_EQ(size, e.size);
  EXPECT_EQ(mtime, e.mtime);
  EXPECT_EQ(hash, e.hash);
  EXPECT_EQ(extra, e.extra);
}

TEST(TreeReplies, ProtocolRepliesBecomeTheDispatchersView) {
  cmd_plexa_get_tree_resp tree;
  tree.mode = 2;
  tree.names = {"http://base/"};
  tree_directory dir;
  dir.id = 5;
  dir.path = u"/NS";
  tree_item item;
  item.name = u"/f.txt";
  item.time = 9;
  item.first_flag = 1;
  item.hash = "H";
  item.size = 4;
  item.second_flag = 3;
  item.extra = "E";
  dir.items.push_back(item);
  tree.directories.push_back(dir);
  const tree_reply r = tree_reply_from(tree);
  EXPECT_EQ(2, r.sub_kind);
  ASSERT_EQ(1u, r.groups.size());
  EXPECT_EQ(5, r.groups[0].namespace_id);
  EXPECT_EQ(u"/NS", r.groups[0].path);
  expect_entry_fields(r.groups[0].entries[0], 1, 1, 3, 4, 9, "H", "E");

  cmd_plexa_ping_resp ping;
  ping.address = "1.2.3.4";
  ping.first_value = 100;
  ping.second_value = 40;
  ping.first_number = 1;
  ping.second_number = 0;
  ping.third_number = 7;
  ping.states.push_back({8, 3, 3, u"/M"});
  const ping_reply p = ping_reply_from(ping);
  EXPECT_EQ(100, p.total_space);
  EXPECT_EQ(40, p.used_space);
  EXPECT_EQ(7u, p.membership_changed);
  ASSERT_EQ(1u, p.namespaces.size());
  EXPECT_EQ(3, p.namespaces[0].kind);
  EXPECT_EQ(u"/M", p.namespaces[0].path);

  // Two folders, the first with two changes: every field of each change
  // reaches its entry, in the folders' and the changes' order, and the
  // folders are left empty.
  std::map<uint64_t, update_folder_record> folders;
  update_change c;
  c.first_flag = 2;
  c.second_flag = 1;
  c.name = u"/gone";
  c.first_text = "G";
  c.second_text = "X";
  c.third_flag = 3;
  c.value = 77;
  c.time = 99;
  folders[0].reached_version = 12;
  folders[0].entry_map[u"/gone"] = c;
  update_change d;
  d.name = u"/a";
  d.first_text = std::string(40, 'f');
  folders[0].entry_map[u"/a"] = d;
  folders[9].reached_version = 3;
  d.name = u"/n";
  folders[9].entry_map[u"/n"] = d;
  const std::vector<tree_group> groups = tree_groups_from(std::move(folders));
  EXPECT_TRUE(folders.empty());  // NOLINT: left empty, as documented
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ(0, groups[0].namespace_id);
  EXPECT_EQ(12, groups[0].version);
  ASSERT_EQ(2u, groups[0].entries.size());
  EXPECT_EQ(u"/a", groups[0].entries[0].name);
  EXPECT_EQ(std::string(40, 'f'), groups[0].entries[0].hash);
  const tree_entry& gone = groups[0].entries[1];
  expect_entry_fields(gone, 2, 1, 3, 77, 99, "G", "X");
  EXPECT_EQ(u"/gone", gone.name);
  EXPECT_EQ(9, groups[1].namespace_id);
  EXPECT_EQ(3, groups[1].version);
  ASSERT_EQ(1u, groups[1].entries.size());
  EXPECT_EQ(u"/n", groups[1].entries[0].name);
}

}  // namespace

}  // namespace engine
