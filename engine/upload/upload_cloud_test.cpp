// The upload task manager and the whole upload pipeline against the test
// cloud: a large file in chunks (also after a connection dropped in the
// middle of a chunk), small files in batches, content the cloud holds.
#include <gtest/gtest.h>

#include <map>

#include "engine/upload/upload_cloud_test_util.h"

namespace engine {

namespace upload_cloud {
namespace {

TEST_F(UploadCloudTest, LargeFileInChunksResumesAfterADroppedConnection) {
  const std::string data = random_bytes(9 * 1024 * 1024 + 77, 11);
  auto t = task_for("big.bin", data);

  ASSERT_NO_FATAL_FAILURE(give_file_id(t.get(), "big.bin"));

  // The second chunk's connection drops in the middle of its answer, so
  // the client cannot know whether the chunk was kept. (A drop before any
  // byte of the answer on a kept connection would be taken for the server
  // having closed the idle connection, and the request sent once more.)
  control("POST", "/ctl/rules",
          R"({"match":{"method":"POST","path":"/rest/1.0/file/chunk"},
              "action":"close","when":"after_headers","after":1})");
  on_frame([&] {
    mgr_->OnIoMessage(io_up_task_mgr::kAddTask,
                      reinterpret_cast<uintptr_t>(t.get()));
  });
  ASSERT_TRUE(test_kit::eventually([&] { return count("upload_error") == 1; }));
  on_frame([&] {
    EXPECT_TRUE(mgr_->tasks().empty());
    EXPECT_EQ(t->failure_count, 1u);
    // The dispatcher's retry hands the same task in again.
    mgr_->OnIoMessage(io_up_task_mgr::kAddTask,
                      reinterpret_cast<uintptr_t>(t.get()));
  });
  ASSERT_TRUE(test_kit::eventually([&] { return count("blocks_sent") == 1; }));
  on_frame([&] {
    // Bytes done count what went on the wire (the chunk requests' framing
    // too), but the dropped chunk's bytes only once.
    EXPECT_GE(t->progress().bytes_done, data.size());
    EXPECT_LT(t->progress().bytes_done, data.size() + 3 * 4096)
        << "what the dropped request sent was taken back";
  });

  auto* commit = make<django_post_up_transaction_handler>();
  EXPECT_EQ(run([&] { commit->send(t->storage_file_id); }),
            "commit " + t->storage_file_id);
  EXPECT_TRUE(content(t->storage_file_id) == data) << "byte for byte";
}

// A chunk goes on the connection its head query left kept; when the server
// closes that connection before answering, the chunk is sent once more on a
// new one, and its bytes count once in the file's progress.
TEST_F(UploadCloudTest, AChunkSentAgainOnANewConnectionCountsOnce) {
  const std::string data = random_bytes(9 * 1024 * 1024 + 77, 12);
  auto t = task_for("again.bin", data);
  ASSERT_NO_FATAL_FAILURE(give_file_id(t.get(), "again.bin"));

  control("POST", "/ctl/rules",
          R"({"match":{"method":"POST","path":"/rest/1.0/file/chunk"},
              "action":"close","when":"before_headers","after":1,
              "times":1})");
  on_frame([&] {
    mgr_->OnIoMessage(io_up_task_mgr::kAddTask,
                      reinterpret_cast<uintptr_t>(t.get()));
  });
  ASSERT_TRUE(test_kit::eventually([&] { return count("blocks_sent") == 1; }));
  EXPECT_EQ(count("upload_error"), 0) << "the resend took the cut";
  EXPECT_EQ(logged("POST", "/rest/1.0/file/chunk"), 4u)
      << "three chunks, one of them twice";
  on_frame([&] {
    EXPECT_GE(t->progress().bytes_done, data.size());
    EXPECT_LT(t->progress().bytes_done, data.size() + 3 * 4096)
        << "the bytes of the cut attempt are not counted again";
  });
  auto* commit = make<django_post_up_transaction_handler>();
  EXPECT_EQ(run([&] { commit->send(t->storage_file_id); }),
            "commit " + t->storage_file_id);
  EXPECT_TRUE(content(t->storage_file_id) == data) << "byte for byte";
}

TEST_F(UploadCloudTest, SmallFilesInOneBatch) {
  const std::string data[3] = {random_bytes(1000, 1), random_bytes(20, 2),
                               random_bytes(128 * 1024, 3)};
  std::vector<std::unique_ptr<uploading_file_state>> tasks;
  auto* list = new std::vector<uploading_file_state*>;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(task_for("small" + std::to_string(i) + ".txt", data[i]));
    list->push_back(tasks.back().get());
  }
  on_frame([&] {
    mgr_->OnIoMessage(io_up_task_mgr::kAddBatch,
                      reinterpret_cast<uintptr_t>(list));
  });
  ASSERT_TRUE(
      test_kit::eventually([&] { return count("batch_finished") == 1; }));
  EXPECT_EQ(count("batch_stored"), 3u);
  EXPECT_EQ(count("finished"), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(tasks[i]->storage_file_id.size(), 32u) << i;
    EXPECT_TRUE(content(tasks[i]->storage_file_id) == data[i]) << i;
    const json o =
        control("GET", "/ctl/storage/object?id=" + tasks[i]->storage_file_id);
    EXPECT_EQ(o["name"], "small" + std::to_string(i) + ".txt");
  }
}

// A batch that follows another goes on the connection the first left kept;
// cut before its answer, it is sent once more and counted once.
TEST_F(UploadCloudTest, ABatchSentAgainOnANewConnectionCountsOnce) {
  const std::string data[2] = {random_bytes(500, 4), random_bytes(100000, 5)};
  std::vector<std::unique_ptr<uploading_file_state>> tasks;
  for (int i = 0; i < 2; ++i) {
    tasks.push_back(task_for("kept" + std::to_string(i) + ".txt", data[i]));
    if (i == 1) {
      control("POST", "/ctl/rules",
              R"({"match":{"method":"POST","path":"/rest/2.2/file"},
                  "action":"close","when":"before_headers","times":1})");
    }
    auto* list = new std::vector<uploading_file_state*>{tasks.back().get()};
    on_frame([&] {
      mgr_->OnIoMessage(io_up_task_mgr::kAddBatch,
                        reinterpret_cast<uintptr_t>(list));
    });
    ASSERT_TRUE(test_kit::eventually(
        [&] { return count("batch_finished") == static_cast<size_t>(i + 1); }));
  }
  EXPECT_EQ(count("finished"), 2u) << "the resend took the cut";
  EXPECT_EQ(logged("POST", "/rest/2.2/file"), 3u);
  on_frame([&] {
    EXPECT_GE(tasks[1]->progress().bytes_done, data[1].size());
    EXPECT_LT(tasks[1]->progress().bytes_done, data[1].size() + 4096)
        << "the bytes of the cut attempt are not counted again";
  });
  EXPECT_TRUE(content(tasks[1]->storage_file_id) == data[1]);
}

// The whole pipeline: the dispatcher on the sync thread, its task managers on
// the frame, messages through the router as the network command object hands
// them on. The dispatcher is started off the sync thread, so its timers stay
// unarmed and the test runs the steps.
TEST_F(UploadPipelineCloudTest, SmallFilesGoInMultipartBatches) {
  std::vector<std::string> data;
  for (int i = 0; i < 200; ++i) {
    data.push_back(random_bytes(1000 + i * 13, 100 + i));
    const std::string name =
        std::string("s").append(std::to_string(i)).append(".txt");
    hashed_file(name, data.back());
    queued_.push_back(server_path(
        std::u16string(u"/").append(platform::utf8_to_utf16(name))));
  }
  queue(queued_);
  // Every file is asked by hash first (none is held); a batch takes what is
  // ready when it starts, so how many there are depends on the answers'
  // pace, between one for every 50 files and one per file.
  ASSERT_TRUE(run_until_all_in(upload_file_record::UP_STORED, 5));
  const size_t batches = logged("POST", "/rest/2.2/file");
  EXPECT_GE(batches, 4u);
  EXPECT_LE(batches, 200u);
  EXPECT_EQ(0u, logged("POST", "/rest/1.0/file/chunk"));
  for (int i = 0; i < 200; i += 37) {
    std::string id;
    on_sync([&] { id = d_->find(queued_[i])->storage_file_id; });
    EXPECT_TRUE(content(id) == data[i]) << i;
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(queued_[i], &e));
    EXPECT_EQ(id, e.local.django_id);
  }
}

TEST_F(UploadPipelineCloudTest, LargeFileInChunksIsCommittedAndReleased) {
  const std::string data = random_bytes(20 * 1024 * 1024 + 5, 7);
  hashed_file("big.bin", data);
  queued_.push_back(server_path(u"/big.bin"));
  queue(queued_);
  ASSERT_TRUE(run_until_all_in(upload_file_record::UP_STORED, 7));
  EXPECT_EQ(6u, logged("POST", "/rest/1.0/file/chunk"));
  size_t kept = 0;
  on_frame([&] { kept = mgr_->connections()->idle_count(); });
  EXPECT_GE(kept, 1u) << "the chunk requests leave their connections for the "
                         "next ones";
  std::string id;
  upload_dispatcher::released_file out;
  bool filled = false;
  on_sync([&] {
    id = d_->find(queued_[0])->storage_file_id;
    filled = d_->release_committed(queued_[0], &out);
  });
  EXPECT_TRUE(filled);
  EXPECT_GE(out.bytes_sent, data.size());
  EXPECT_TRUE(content(id) == data) << "byte for byte";
}

TEST_F(UploadPipelineCloudTest, ContentTheCloudHoldsIsNotSent) {
  const std::string data = random_bytes(3 * 1024 * 1024, 9);
  control("POST", "/ctl/storage/put?name=held.bin", data);
  hashed_file("again.bin", data);
  queued_.push_back(server_path(u"/again.bin"));
  queue(queued_);
  ASSERT_TRUE(run_until_all_in(upload_file_record::UP_STORED, 7));
  bool without_transfer = false;
  std::string id;
  on_sync([&] {
    without_transfer = d_->find(queued_[0])->stored_without_transfer;
    id = d_->find(queued_[0])->storage_file_id;
  });
  EXPECT_TRUE(without_transfer);
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(0u, logged("POST", "/rest/1.0/file/chunk"));
  EXPECT_EQ(0u, logged("POST", "/rest/2.2/file"));
  EXPECT_EQ(0u, logged("GET", "/rest/1.0/file/transaction"));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(queued_[0], &e));
  EXPECT_EQ(id, e.local.django_id);
}

// Files asked by hash together, answered held or not, one request failing
// or files changing while asked: each ends as asking one at a time ended. A
// file the cloud holds is never sent and takes the held object's id; every
// other file is stored byte for byte with the content it has at the end;
// a request carries up to a request's worth of files.
TEST_F(UploadPipelineCloudTest, FilesAskedTogetherEndAsAskedAlone) {
  enum fault { kNone, kAskFails, kChangedWhileAsked };
  struct {
    const char* name;
    fault f;
    size_t asks;  // requests by hash in all
  } cases[] = {
      {"held and not held", kNone, 3},
      {"the first ask fails", kAskFails, 4},
      {"files changed while asked", kChangedWhileAsked, 3},
  };
  const size_t files = 2 * upload_dispatcher::kInstantBatchFiles + 20;
  uint32_t seed = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "c" + std::to_string(c.f) + "_";
    queued_.clear();
    std::vector<std::string> data;
    std::map<size_t, std::string> held_ids;  // file -> the held object's id
    for (size_t i = 0; i < files; ++i) {
      data.push_back(random_bytes(900 + i * 7, ++seed));
      const std::string name = prefix + std::to_string(i) + ".txt";
      if (i % 3 == 0) {
        const json held =
            control("POST", "/ctl/storage/put?name=held_" + name, data[i]);
        held_ids[i] = held.value("id", std::string());
        ASSERT_FALSE(held_ids[i].empty());
      }
      hashed_file(name, data[i]);
      queued_.push_back(server_path(
          std::u16string(u"/").append(platform::utf8_to_utf16(name))));
    }
    const size_t asks_before = logged("POST", "/rest/1.2/file/head");
    if (c.f == kAskFails) {
      ASSERT_GT(cloud_.add_rule(R"({"match":{"path":"/rest/1.2/file/head"},)"
                                R"("action":"status","http":500,"times":1})"),
                0)
          << cloud_.last_error();
    }
    queue(queued_);
    if (c.f == kChangedWhileAsked) {
      // The first request goes out and, before its answer can be taken,
      // a held file and a file the cloud lacks get new content the cloud
      // lacks, and a held file is saved again unchanged.
      on_sync([&] {
        d_->on_instant_upload_timer();
        for (size_t i : {size_t{0}, size_t{1}}) {
          data[i] = random_bytes(800 + i, ++seed);
          held_ids.erase(i);
        }
        const std::string n0 = prefix + "0.txt", n1 = prefix + "1.txt",
                          n3 = prefix + "3.txt";
        hashed_file(n0, data[0], "v2");
        hashed_file(n1, data[1], "v2");
        hashed_file(n3, data[3], "v2");
        std::vector<server_path> changed{queued_[0], queued_[1], queued_[3]};
        d_->drop_changed_files(&changed);
        d_->add_files(&changed);
      });
    }
    ASSERT_TRUE(run_until_all_in(upload_file_record::UP_STORED, 5));
    EXPECT_EQ(c.asks, logged("POST", "/rest/1.2/file/head") - asks_before);
    for (size_t i = 0; i < files; ++i) {
      SCOPED_TRACE(i);
      std::string id;
      bool without_transfer = false;
      on_sync([&] {
        const upload_file_record* r = d_->find(queued_[i]);
        id = r->storage_file_id;
        without_transfer = r->stored_without_transfer;
      });
      auto held = held_ids.find(i);
      if (held != held_ids.end()) {
        EXPECT_TRUE(without_transfer);
        EXPECT_EQ(held->second, id);
      } else {
        EXPECT_FALSE(without_transfer);
        EXPECT_TRUE(content(id) == data[i]) << "byte for byte";
      }
      file_journal_entry e;
      ASSERT_TRUE(tree_.get_entry(queued_[i], &e));
      EXPECT_EQ(id, e.local.django_id);
    }
    cloud_.clear_rules();
  }
}

}  // namespace
}  // namespace upload_cloud
}  // namespace engine
