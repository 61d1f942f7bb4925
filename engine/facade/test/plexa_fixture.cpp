/*
 * Builds the surroundings of one CPlexa, takes them down again, and gives tests helpers to seed
 * files and journal entries. The constructor wires in links_ and sink_ but does not initialize the
 * engine, so a test can prepare state before start(). Each barrier then waits for one worker
 * thread, after which calls() shows what links_ recorded. The sync root and the installed links
 * are set through global functions, so the destructor resets both.
 */
#include "engine/facade/test/plexa_fixture.h"

#include <fstream>

#include "engine/content_manager/comp_tree.h"
#include "engine/core/worker_threads.h"
#include "engine/database/engine_constants.h"
#include "engine/database/file_journal_entry.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace engine_test {

namespace {

class barrier_task : public WaitableTask {
 public:
  void Run() override {}
};

// The search resumes at + 6, the length of "{root}", so text just written is not scanned again.
// With root "/t/Sync", "/t/Sync/a" becomes "{root}/a".
std::string replace_root(std::string line, const std::string& root) {
  for (size_t at = line.find(root); at != std::string::npos;
       at = line.find(root, at + 6))
    line.replace(at, root.size(), "{root}");
  return line;
}

}  // namespace

PlexaTest::PlexaTest() {
  dir_ = fresh_test_folder();
  root_ = dir_ / "Sync";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(dir_ / "config");
  EXPECT_TRUE(
      set_sync_root_path(local_path(platform::utf8_to_utf16(root_.string()))));
  set_plexa_links(&links_);
  plexa_ = new CPlexa();
  sink_ = new recording_sink();
  EXPECT_EQ(plexa_->AddEventSink(sink_.get()), S_OK);
}

// links_ is a member and outlives this body, so the engine can still call it during Uninitialize.
// The links are uninstalled only after the fixture's engine reference is dropped.
PlexaTest::~PlexaTest() {
  plexa_->RemoveEventSink(sink_.get());
  plexa_->Uninitialize();
  plexa_.reset();
  set_plexa_links(nullptr);
  set_sync_root_path(local_path(u"/"));
}

void PlexaTest::start() {
  ASSERT_EQ(plexa_->Initialize(), S_OK);
}

void PlexaTest::sync_barrier() {
  sync_thread::RunWaitableTask(FROM_HERE, std::make_unique<barrier_task>());
}

void PlexaTest::history_barrier() {
  history_db_thread::RunWaitableTask(FROM_HERE,
                                     std::make_unique<barrier_task>());
}

void PlexaTest::open_journal() {
  ASSERT_TRUE(comp_tree::GetInstance()->open(
      platform::utf8_to_utf16((dir_ / "config").string())));
}

void PlexaTest::put_entry(const char16_t* server,
                          uint8_t local_state,
                          uint8_t local_dir,
                          uint8_t updated_state,
                          uint8_t updated_dir) {
  file_journal_entry e;
  e.path = server_path(server);
  e.local.state = local_state;
  e.local.dir = local_dir;
  e.updated.state = updated_state;
  e.updated.dir = updated_dir;
  ASSERT_TRUE(comp_tree::GetInstance()->put_entry(e));
}

std::u16string PlexaTest::local(const std::string& relative) const {
  return platform::utf8_to_utf16((root_ / relative).string());
}

void PlexaTest::make_file(const std::string& relative) const {
  std::filesystem::path p = root_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

std::vector<std::string> PlexaTest::calls() const {
  std::vector<std::string> out;
  for (const std::string& c : links_.calls())
    out.push_back(replace_root(c, root_.string()));
  return out;
}

// The prefix is matched before the path is replaced, so it must hold the real path and not
// "{root}".
std::vector<std::string> PlexaTest::calls_named(
    const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : links_.calls_named(prefix))
    out.push_back(replace_root(c, root_.string()));
  return out;
}

text_list::text_list(std::vector<std::u16string> texts)
    : texts_(std::move(texts)) {
  // The pointers lead into texts_, so they hold only while this object lives. list_.texts is set
  // after the loop because push_back may move the array.
  for (const std::u16string& t : texts_)
    pointers_.push_back(t.c_str());
  list_.count = static_cast<uint32_t>(pointers_.size());
  list_.texts = pointers_.data();
}

}  // namespace engine_test

}  // namespace engine
