/*
 * Checks that the setting_view calls pass names, values and answers to the store's slots
 * unchanged. A recording store stands in for the real one: its slots, apart from Save, go through
 * note(), which logs the call and returns a preset answer. The first test compares the whole log
 * with an expected list. The second expects an empty log, since a view that is too long must be
 * refused before any slot is reached.
 */
#include "common/com_utility/setting_view.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/com_utility/setter.h"
#include "platform/com/object.h"

namespace {

// Writes down every slot call as "slot|section|key|value" (the texts as the
// slot's lengths delimit them) and answers `answer`; reads hand out "out".
class recording_store : public platform::com_object_root<IStatDat2> {
 public:
  HRESULT SetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t value) override {
    return note("SetInt64", section_length, section, key_length, key,
                std::to_string(value));
  }
  // Writes 64 where GetInt writes 32, so that a test can tell which slot filled its variable. The
  // logged value stays empty, as a read is given none.
  HRESULT GetInt64(uint32_t section_length,
                   const char* section,
                   uint32_t key_length,
                   const char* key,
                   int64_t* value) override {
    *value = 64;
    return note("GetInt64", section_length, section, key_length, key, "");
  }
  HRESULT SetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t value) override {
    return note("SetInt", section_length, section, key_length, key,
                std::to_string(value));
  }
  HRESULT GetInt(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key,
                 int32_t* value) override {
    *value = 32;
    return note("GetInt", section_length, section, key_length, key, "");
  }
  HRESULT SetString(uint32_t section_length,
                    const char* section,
                    uint32_t key_length,
                    const char* key,
                    uint32_t value_length,
                    const char* value) override {
    // Built from the length received, so a wrong length would show up in the log.
    return note("SetString", section_length, section, key_length, key,
                std::string(value, value_length));
  }
  HRESULT GetString(uint32_t section_length,
                    const char* section,
                    uint32_t key_length,
                    const char* key,
                    IStringSetter* setter) override {
    // Hands the text back through the caller's setter, as a real store would, before the call is
    // logged.
    setter->Set(3, "out");
    return note("GetString", section_length, section, key_length, key, "");
  }
  HRESULT Remove(uint32_t section_length,
                 const char* section,
                 uint32_t key_length,
                 const char* key) override {
    return note("Remove", section_length, section, key_length, key, "");
  }
  // Not reached by any setting_view call, so it is not logged.
  HRESULT Save() override { return E_NOTIMPL; }

  // What the logged slots return; a test sets it to see whether the code comes back unchanged.
  HRESULT answer = S_OK;
  std::vector<std::string> calls;

 private:
  HRESULT note(const char* slot,
               uint32_t section_length,
               const char* section,
               uint32_t key_length,
               const char* key,
               const std::string& value) {
    // A slot may read from its pointers whatever the length.
    EXPECT_NE(section, nullptr);
    EXPECT_NE(key, nullptr);
    // The lengths delimit section and key here, so text beyond a view's end would appear in the
    // entry.
    calls.push_back(std::string(slot) + "|" +
                    std::string(section, section_length) + "|" +
                    std::string(key, key_length) + "|" + value);
    return answer;
  }
};

TEST(SettingViewTest, EachCallReachesItsSlotWithTheViewsOwnLengths) {
  auto store = platform::make_com_object<recording_store>();
  // S_FALSE differs from the default S_OK, so a wrapper that made up its own success code would
  // fail the checks below.
  store->answer = S_FALSE;
  // Views that end before their text does, and views made without text.
  const std::string_view section = std::string_view("envXX").substr(0, 3);
  // The text goes on with "XX" after the 9 characters of the view. Code that looked for the
  // terminator instead of using the length would log "user_nameXX".
  const std::string_view key = std::string_view("user_nameXX").substr(0, 9);
  // A default view has a null data pointer, which must reach the slot as a pointer to an empty
  // text.
  const std::string_view none;
  int64_t number = 0;
  int32_t flag = 0;
  std::string text;
  CStringSetter setter(text);

  EXPECT_EQ(setting_view::set_int64(store.get(), section, key, -5), S_FALSE);
  EXPECT_EQ(setting_view::get_int64(store.get(), section, key, &number),
            S_FALSE);
  EXPECT_EQ(setting_view::set_int(store.get(), section, key, 7), S_FALSE);
  EXPECT_EQ(setting_view::get_int(store.get(), section, key, &flag), S_FALSE);
  // Only 4 of the 6 characters belong to the view, so the log must show "abcd".
  EXPECT_EQ(setting_view::set_string(store.get(), section, key,
                                     std::string_view("abcdef", 4)),
            S_FALSE);
  EXPECT_EQ(setting_view::get_string(store.get(), section, key, &setter),
            S_FALSE);
  EXPECT_EQ(setting_view::remove(store.get(), section, key), S_FALSE);
  // Three empty views give "SetString|||", and note() checks that the section and key pointers are
  // not null.
  EXPECT_EQ(setting_view::set_string(store.get(), none, none, none), S_FALSE);

  const std::vector<std::string> expected = {
      "SetInt64|env|user_name|-5",    "GetInt64|env|user_name|",
      "SetInt|env|user_name|7",       "GetInt|env|user_name|",
      "SetString|env|user_name|abcd", "GetString|env|user_name|",
      "Remove|env|user_name|",        "SetString|||",
  };
  // Compares the entire list, so a missing, repeated or reordered call fails as well.
  EXPECT_EQ(store->calls, expected);
  EXPECT_EQ(number, 64);
  EXPECT_EQ(flag, 32);
  EXPECT_EQ(text, "out");
}

// Tries the oversized view as a value, as a section and as a key, because each call has to check
// every view it is given.
TEST(SettingViewTest, AViewLongerThanASlotLengthIsRefusedUncut) {
  // An address range one byte longer than a 32-bit length can count, reserved
  // but never readable: the refusal must come before anything reads it.
  const size_t size = (size_t{1} << 32) + 1;
  // PROT_NONE makes any read of the range fault, and MAP_NORESERVE avoids setting aside swap space
  // for more than 4 GiB.
  void* range = mmap(nullptr, size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(range, MAP_FAILED);
  // Building the view from a pointer and a size reads no bytes. Cut to 32 bits, its size of
  // 4294967297 would become 1, which a slot would take for a valid length.
  const std::string_view huge(static_cast<const char*>(range), size);
  auto store = platform::make_com_object<recording_store>();
  int64_t number = 0;
  EXPECT_EQ(setting_view::set_string(store.get(), "env", "k", huge),
            E_INVALIDARG);
  EXPECT_EQ(setting_view::get_int64(store.get(), huge, "k", &number),
            E_INVALIDARG);
  EXPECT_EQ(setting_view::remove(store.get(), "env", huge), E_INVALIDARG);
  // Shows that the refusals came from the wrappers and not from the store.
  EXPECT_TRUE(store->calls.empty());
  munmap(range, size);
}

}  // namespace
