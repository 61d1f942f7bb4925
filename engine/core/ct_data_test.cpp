// The analytics record holder against the real host's records (surfload.so),
// and the number settings reader.
#include "engine/core/ct_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/com_utility/setter.h"
#include "common/dll_factory/host_test_util.h"
#include "common/dll_factory/setting.h"
#include "engine/core/engine_plugin_host.h"
#include "engine/test/frame_env.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/module/module.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Gives each test a running host: SetUp links the four modules into a fresh folder, starts the
// host from there and registers it with the engine, because ct_data gets its records through
// get_engine_plugin_host().
class CtDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    fs::create_directories(dir_ / "base");
    const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
    for (const char* m :
         {"surfload.so", "framework.so", "stashwell.so", "tallomark.so"})
      fs::create_symlink(bin / m, dir_ / m);
    ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir_, &module_, &host_));
    set_engine_plugin_host(host_.get());
  }
  void TearDown() override {
    // The engine's reference goes first, so that it does not outlive the host's Uninit and the
    // unloading of its module.
    set_engine_plugin_host(nullptr);
    // TearDown also runs when SetUp stopped at a fatal failure, so the host and the module may
    // both be null.
    if (host_) {
      host_->Uninit();
      host_.reset();
    }
    if (module_)
      platform::free_module(module_);
  }

  static std::string encoded(ICtData* record) {
    std::string text;
    CStringSetter setter(text);
    record->Encode(&setter);
    return text;
  }

  fs::path dir_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
};

TEST_F(CtDataTest, FillsTheHostsRecord) {
  ct_data r;
  ASSERT_NE(r.record(), nullptr);
  r.set_name("n");
  r.set_event("e");
  r.add_text("k", "v");
  r.add_text_pair("p", "q");
  EXPECT_EQ(r.to_text(), "e");
  // Bencoded dictionary: each string follows its length, and the keys come out sorted, not in the
  // order they were set. The properties value is 14 characters long: 3 for the brace, newline and
  // tab, 3 for the quoted p, 3 for the spaced colon, 3 for the quoted q, and 2 for the newline and
  // closing brace.
  EXPECT_EQ(encoded(r.record()),
            "d5:event1:e1:k1:v4:name1:n10:properties14:{\n\t\"p\" : \"q\"\n}"
            "e");
}

TEST_F(CtDataTest, CopiesShareTheHostsRecord) {
  auto first = std::make_unique<ct_data>();
  first->set_event("login01");
  ct_data second(*first);
  EXPECT_EQ(second.record(), first->record()) << "shared, not copied";
  // Destroying the first holder releases its reference; the second must keep the record alive with
  // its own.
  first.reset();
  second.add_text("k", "v");  // still usable
  EXPECT_EQ(second.to_text(), "login01");

  ct_data third;
  // Kept as an address to compare with; the assignment below releases this record, so it must not
  // be used through this pointer afterwards.
  ICtData* own = third.record();
  third = second;
  EXPECT_EQ(third.record(), second.record());
  EXPECT_NE(third.record(), own);
}

// A record made outside the host: attach copies it into a record of the
// host's instead of keeping it.
class foreign_record : public platform::com_object_root<ICtData> {
 public:
  HRESULT SetName(uint32_t, const char*) override { return S_OK; }
  HRESULT GetName(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetInt64(uint32_t, const char*, int64_t) override { return S_OK; }
  HRESULT GetInt64(uint32_t, const char*, int64_t*) override {
    return E_NOTIMPL;
  }
  HRESULT SetString(uint32_t, const char*, uint32_t, const char*) override {
    return S_OK;
  }
  HRESULT GetString(uint32_t, const char*, IStringSetter*) override {
    return E_NOTIMPL;
  }
  HRESULT SetData(uint32_t, const char*, ICtData*) override { return S_OK; }
  HRESULT GetData(uint32_t, const char*, ICtData**) override {
    return E_NOTIMPL;
  }
  HRESULT Encode(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT Decode(uint32_t, const char*) override { return E_NOTIMPL; }
  // Counts the call and writes fixed texts of 3 and 5 characters, so that the test sees both that
  // attach() copied and what reached the target.
  HRESULT CopyTo(ICtData* target) override {
    ++copies;
    target->Clear();
    target->SetName(3, "fgn");
    return target->SetEvent(5, "ev_fg");
  }
  HRESULT Clear() override { return S_OK; }
  HRESULT SetEvent(uint32_t, const char*) override { return S_OK; }
  HRESULT GetEvent(IStringSetter*) override { return E_NOTIMPL; }
  HRESULT SetProperty(uint32_t, const char*, uint32_t, const char*) override {
    return S_OK;
  }
  HRESULT GetProperties(IStringSetter*) override { return E_NOTIMPL; }
  int copies = 0;
};

// foreign_record is compiled into the test program, so its module name is not surfload.so and
// attach() takes the copying branch. The holder must keep its own record, at the same address,
// with the new contents.
TEST_F(CtDataTest, AForeignRecordIsCopiedNotKept) {
  auto foreign = platform::make_com_object<foreign_record>();
  ct_data r;
  ICtData* own = r.record();
  r.attach(foreign.get());
  EXPECT_EQ(foreign->copies, 1);
  EXPECT_EQ(r.record(), own);
  EXPECT_EQ(r.to_text(), "ev_fg");

  r.attach(nullptr);  // empties the record it holds
  EXPECT_EQ(r.record(), own);
  EXPECT_EQ(r.to_text(), "");
}

TEST(CtDataWithoutHost, StaysEmptyAndSendsNothing) {
  engine_test::frame_env env;  // a host that refuses records
  // The null host ends new_record() at its first check; the second host is asked through
  // CreateObject and refuses. Both must leave the holder without a record.
  for (IDownloadLib* host : {static_cast<IDownloadLib*>(nullptr),
                             static_cast<IDownloadLib*>(&env.host())}) {
    set_engine_plugin_host(host);
    ct_data r;
    EXPECT_EQ(r.record(), nullptr);
    r.set_name("n");
    r.set_event("e");
    r.add_text("k", "v");
    r.add_text_pair("a", "b");
    EXPECT_EQ(r.to_text(), "");
    // Copying an empty holder calls attach() with null while nothing is held, so there is not even
    // a record to clear.
    ct_data copy(r);
    EXPECT_EQ(copy.record(), nullptr);
  }
  // env and its host end with this test, so the global holder has to let go of the host before
  // that.
  set_engine_plugin_host(nullptr);
}

// A stored number is cut to its low 32 bits: 0x100000005 reads as 5, 0x100000000 as 0 and -1 as
// 0xFFFFFFFF. A stored value that cuts to 0 is still returned as 0; the default 77 is for a key
// that was not stored.
TEST(NumberSetting, TakesTheLowThirtyTwoBitsOrTheDefault) {
  engine_test::frame_env env;
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  ASSERT_NE(s, nullptr);
  struct number_case {
    const char* key;
    bool stored;
    int64_t value;
    uint32_t read;  // with the default 77
  } cases[] = {
      {"small", true, 5, 5},
      {"above_2_32", true, 0x100000005LL, 5},
      {"exactly_2_32", true, 0x100000000LL, 0},
      {"all_ones", true, 0xFFFFFFFFLL, 0xFFFFFFFFu},
      {"negative", true, -1, 0xFFFFFFFFu},
      {"missing", false, 0, 77},
  };
  for (const auto& c : cases) {
    if (c.stored)
      env.settings().set_number("plexa", c.key, c.value);
    EXPECT_EQ(s->GetNumber("plexa", c.key, 77), c.read) << c.key;
  }
}

}  // namespace

}  // namespace engine
