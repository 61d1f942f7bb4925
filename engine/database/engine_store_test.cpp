// What all four engine stores share: access rights of their files, and how a
// damaged file or a file that is no database reaches the failure hook.
#include "engine/database/engine_store.h"

#include <functional>
#include <memory>
#include <string>

#include "engine/database/filecache.h"
#include "engine/database/history.h"
#include "engine/database/sigstore.h"
#include "engine/database/store_test_util.h"
#include "engine/database/usb_import.h"

namespace engine {

namespace {

using store_test::mode_of;
using store_test::raw_db;

struct store_kind {
  const char* file;
  int version;
  std::function<std::unique_ptr<EngineStoreSqlite>()> make;
};

const store_kind kKinds[] = {
    {"historys.db", 1, [] { return std::make_unique<HistorySqlite>(); }},
    {"filecache.db", 5, [] { return std::make_unique<FileCacheSqlite>(); }},
    {"usbimport.db", 1, [] { return std::make_unique<UsbImportSqlite>(); }},
    {"sigstore.db", 1, [] { return std::make_unique<SigStoreSqlite>(); }},
};

class EngineStoreTest : public store_test::StoreTest,
                        public ::testing::WithParamInterface<store_kind> {
 protected:
  std::unique_ptr<EngineStoreSqlite> make(const std::string& path,
                                          bool report = true) {
    auto store = GetParam().make();
    store->set_path(wide(path), report);
    return store;
  }
};

TEST_P(EngineStoreTest, FilesAndFolderAreTheOwnersAlone) {
  std::string folder = file("db");
  std::filesystem::create_directory(folder);
  chmod(folder.c_str(), 0755);
  std::string path = folder + "/" + GetParam().file;

  auto store = make(path);
  ASSERT_TRUE(store->open());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  // The journal of the schema's transaction stays beside the file while the
  // store holds its exclusive lock, with the file's mode.
  EXPECT_EQ(mode_of(path + "-journal"), 0600u);
  store->close();
  {
    raw_db db(path);
    EXPECT_EQ(db.user_version(), GetParam().version);
  }

  // A file that others could read is taken from them on the next opening.
  chmod(path.c_str(), 0644);
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(store->open());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_P(EngineStoreTest, AMissingFolderFailsTheOpening) {
  auto store = make(file("absent") + "/" + GetParam().file);
  EXPECT_FALSE(store->open());
  EXPECT_FALSE(store->is_open());
  EXPECT_FALSE(std::filesystem::exists(file("absent")));
  EXPECT_EQ(reports(), 0);
}

TEST_P(EngineStoreTest, AFileThatIsNoDatabaseIsReportedOnce) {
  for (bool report : {true, false}) {
    SCOPED_TRACE(report);
    store_test::g_reports = 0;
    std::string path = file(GetParam().file);
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 400; ++i)
        f << "this is a text file, not a database\n";
    }
    auto store = make(path, report);
    EXPECT_FALSE(store->open());
    EXPECT_FALSE(store->is_open());
    EXPECT_EQ(reports(), report ? 1 : 0);
    // The file is left as it was for the owner to deal with.
    std::ifstream f(path);
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "this is a text file, not a database");
  }
}

TEST_P(EngineStoreTest, ADamagedSchemaIsReportedOnce) {
  std::string path = file(GetParam().file);
  {
    auto store = make(path);
    ASSERT_TRUE(store->open());
  }
  // Page 1 keeps its 100-byte file header; the table list behind it is gone.
  store_test::overwrite(path, 100, 3996, '\xA5');
  auto store = make(path);
  EXPECT_FALSE(store->open());
  EXPECT_FALSE(store->is_open());
  EXPECT_EQ(reports(), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores,
                         EngineStoreTest,
                         ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<store_kind>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Damage below an intact schema: the opening succeeds, each operation that
// meets the damage fails and reports it once.
class DamagedDataTest : public store_test::StoreTest {};

TEST_F(DamagedDataTest, EachFailingOperationReportsOnce) {
  std::string path = file("historys.db");
  {
    HistorySqlite store;
    store.set_path(wide(path), true);
    ASSERT_TRUE(store.open());
    std::vector<OperatrionHistory> rows(2000);
    for (auto& r : rows)
      r.server_path = u"/some/longer/path/to/fill/pages/with/rows.txt";
    ASSERT_TRUE(store.add_history_list(rows));
  }
  auto size = std::filesystem::file_size(path);
  ASSERT_GT(size, 8 * 4096u);
  store_test::overwrite(path, 4096, size - 4096, '\xA5');

  HistorySqlite store;
  store.set_path(wide(path), true);
  ASSERT_TRUE(store.open());
  EXPECT_EQ(reports(), 0);
  std::vector<tagOPERATRION_HISTORY> items(10);
  tagOPERATRION_HISTORY_SET set;
  set.capacity = 10;
  set.items = items.data();
  EXPECT_FALSE(store.read_history(set, u"/r"));
  EXPECT_EQ(reports(), 1);
  OperatrionHistory r;
  r.server_path = u"/x";
  EXPECT_FALSE(store.add_history(r));
  EXPECT_EQ(reports(), 2);
}

}  // namespace

}  // namespace engine
