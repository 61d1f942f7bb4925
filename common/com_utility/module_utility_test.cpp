/*
 * Runs the module utilities against two real test modules and against hand-made bad pointers. The
 * fixture loads one module and creates its object before each test, so every test body starts with
 * a live object that keeps the module in use. TearDown releases that object before freeing the
 * module handle, because the object's code lives in the module. The second module lacks
 * DllGetClassObject and serves the failure cases.
 */
#include "common/com_utility/module_utility.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/com_utility/setter.h"
#include "common/com_utility/test_module/kit_test_module.h"
#include "platform/com/com.h"

namespace {

// The test modules are built beside this test, not in the install folder;
// the build gives their folder.
std::string bin_path(const char* file) {
  return std::string(ZEMBRA_TEST_MODULE_DIR) + "/" + file;
}

const std::string kModule = "com_utility_test_module.so";
const std::string kBare = "kit_bare_module.so";

// Receives the call that the module makes back into the test. It lives on the test's stack, so
// AddRef and Release return fixed numbers and nothing is ever deleted through them.
class Callback : public IKitTestCallback {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Called(IStringSetter* module_setter) override {
    called = true;
    // The length covers only "from test", nine characters of a longer text. A setter that ignored
    // the length and read up to the terminator would deliver the rest as well.
    return module_setter->Set(9, "from test and more");
  }
  bool called = false;
};

class ModuleUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = load_module_and_create_object(bin_path(kModule.c_str()),
                                            CLSID_KitTestObject, IKitTest::iid,
                                            reinterpret_cast<void**>(&kit_));
    ASSERT_NE(module_, nullptr) << platform::last_module_error();
    ASSERT_NE(kit_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no object, and after a test that
    // released the object itself.
    if (kit_)
      kit_->Release();
    platform::free_module(module_);
  }

  platform::module_handle module_ = nullptr;
  IKitTest* kit_ = nullptr;
};

TEST_F(ModuleUtilityTest, LockCountDrivesDllCanUnloadNow) {
  EXPECT_FALSE(module_can_unload(module_));  // the object is alive
  IUnknown* counted = nullptr;
  ASSERT_EQ(kit_->CreateCounted(&counted), S_OK);
  // With the fixture's object gone, `counted` is the only thing left that can hold the module. The
  // pointer is nulled so that TearDown does not release it a second time.
  kit_->Release();
  kit_ = nullptr;
  // A base-derived object of the module keeps it too.
  EXPECT_FALSE(module_can_unload(module_));
  EXPECT_EQ(counted->Release(), 0u);
  EXPECT_TRUE(module_can_unload(module_));

  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(
      platform::module_symbol(module_, "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object(CLSID_KitTestObject, IClassFactory::iid,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock has to outlast the factory it was made through: the factory is released next, and the
  // module must still refuse to unload.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_FALSE(module_can_unload(module_));
  ASSERT_EQ(get_class_object(CLSID_KitTestObject, IClassFactory::iid,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // A newly fetched factory can undo the earlier lock, because the count belongs to the module and
  // not to one factory.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_TRUE(module_can_unload(module_));
}

TEST_F(ModuleUtilityTest, SettersCrossTheModuleBoundary) {
  Callback callback;
  // Starts with a text of its own, so a setter that was never called would show up in the
  // comparison.
  std::string result = "stale";
  {
    CStringSetter setter(result);
    EXPECT_EQ(kit_->CallWithSetter(&callback, &setter), S_OK);
  }
  EXPECT_TRUE(callback.called);
  EXPECT_EQ(result, "from test");
}

TEST_F(ModuleUtilityTest, CreationFailsForMissingExportClassOrInterface) {
  platform::module_handle bare = platform::load_module(bin_path(kBare.c_str()));
  ASSERT_NE(bare, nullptr) << platform::last_module_error();
  // A well-formed interface id that the test object does not answer, so creation gets as far as
  // the factory and fails there.
  const GUID kNoSuchIid =
      platform::guid("{0C6A61E2-5B0C-4C57-8D0B-7F2A3E6B9199}");
  // The first two rows succeed, through the object's own interface and through IUnknown. In the
  // others one link is missing at a time: the class, the interface, the export and finally the
  // module.
  struct {
    platform::module_handle module;
    GUID clsid;
    GUID iid;
    bool made;
  } cases[] = {
      {module_, CLSID_KitTestObject, IKitTest::iid, true},
      {module_, CLSID_KitTestObject, IUnknown::iid, true},
      {module_, CLSID_KitTestAbsent, IKitTest::iid, false},
      {module_, CLSID_KitTestObject, kNoSuchIid, false},
      {bare, CLSID_KitTestObject, IKitTest::iid, false},
      {nullptr, CLSID_KitTestObject, IKitTest::iid, false},
  };
  for (const auto& c : cases) {
    // A non-null start value shows that a failed call really clears the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(create_object_from_module(c.module, c.clsid, c.iid, &object),
              c.made);
    EXPECT_EQ(object != nullptr, c.made);
    if (object)
      static_cast<IUnknown*>(object)->Release();
  }
  EXPECT_FALSE(module_can_unload(bare));
  platform::free_module(bare);
}

TEST_F(ModuleUtilityTest, LoadAndCreateFreesTheModuleWhenNoObjectIsMade) {
  const std::string bare_path = bin_path(kBare.c_str());
  // The bare module must not be loaded yet, or the same check at the end would prove nothing. The
  // other module cannot show this, since the fixture holds it loaded throughout.
  ASSERT_EQ(platform::find_loaded_module(bare_path), nullptr);
  struct {
    std::string path;
    GUID clsid;
  } cases[] = {
      {bare_path, CLSID_KitTestObject},  // no DllGetClassObject
      {bin_path(kModule.c_str()), CLSID_KitTestAbsent},
      {bin_path("no_such_module.so"), CLSID_KitTestObject},
      {kModule, CLSID_KitTestObject},  // not an absolute path
  };
  for (const auto& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        load_module_and_create_object(c.path, c.clsid, IKitTest::iid, &object),
        nullptr)
        << c.path;
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(platform::find_loaded_module(bare_path), nullptr);
}

// An object whose first slot leads to memory no module holds.
struct FakeObject {
  // The only member, so it sits where a COM object keeps the address of its slot table.
  const void* const* table;
};

TEST_F(ModuleUtilityTest, ModuleNameOfAnInterface) {
  EXPECT_EQ(get_module_name_of_interface(kit_), kModule);
  std::string s;
  CStringSetter local(s);
  // The setter's code for this local object is part of the test program, so the program's own file
  // name is expected.
  EXPECT_EQ(get_module_name_of_interface(static_cast<IStringSetter*>(&local)),
            "com_utility_test");

  // Can be read as an object, but its value taken as a table address leads nowhere readable.
  static uintptr_t data_word = 0x1234;
  const void* heap_code = std::malloc(16);
  const void* table_to_heap[] = {heap_code};
  const void* table_to_garbage[] = {reinterpret_cast<const void*>(16)};
  FakeObject null_table{nullptr};
  FakeObject bad_table{reinterpret_cast<const void* const*>(32)};
  FakeObject heap_target{table_to_heap};
  FakeObject garbage_target{table_to_garbage};
  // The pointers fail at successive steps: null and 8 as objects, null_table, bad_table and
  // data_word at the table, garbage_target at the code. heap_target passes every read check and
  // fails because no module holds its code.
  const void* bad[] = {nullptr,         reinterpret_cast<const void*>(8),
                       &null_table,     &bad_table,
                       &garbage_target, &heap_target,
                       &data_word};
  for (const void* p : bad)
    EXPECT_EQ(get_module_name_of_interface(p), "") << p;
  EXPECT_EQ(describe_interface_module(nullptr, 0), "Bad IUnknown:0x00000000");
  EXPECT_EQ(
      describe_interface_module(&heap_target, 0), "Bad IUnknown:0x" + [&] {
        // The address differs from run to run, so the expected text is built here with the same
        // padded format.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%08" PRIXPTR,
                      reinterpret_cast<uintptr_t>(&heap_target));
        return std::string(buf);
      }());
  EXPECT_EQ(describe_interface_module_with_version(
                reinterpret_cast<const void*>(16), 3),
            "Bad IUnknown:0x00000010");
  // Freed only now, because the calls above read through table_to_heap to this block.
  std::free(const_cast<void*>(heap_code));
}

std::string hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08" PRIXPTR, v);
  return buf;
}

TEST_F(ModuleUtilityTest, DescriptionsNameModuleBaseVersionAndSlot) {
  platform::module_info info;
  // The base is found through an exported function, independently of the object's table that the
  // descriptions start from.
  ASSERT_TRUE(platform::module_of_address(
      platform::module_symbol(module_, "DllGetClassObject"), &info));
  const std::string base = hex(info.base);

  std::string slot3 = describe_interface_module(kit_, 3);
  EXPECT_THAT(slot3, testing::StartsWith(kModule + ":0x" + base + "["));
  EXPECT_THAT(slot3, testing::MatchesRegex(".*\\[[0-9A-F]+\\]"));
  // Slot 4 is a different method, so its offset must differ while module and base stay the same.
  EXPECT_NE(describe_interface_module(kit_, 4), slot3);

  // Another object of the same class shares its code.
  IKitTest* other = nullptr;
  ASSERT_TRUE(create_object_from_module(module_, CLSID_KitTestObject,
                                        IKitTest::iid,
                                        reinterpret_cast<void**>(&other)));
  EXPECT_EQ(describe_interface_module(other, 3), slot3);
  other->Release();

  // The version goes between the file name and the colon, so the rest of the expected text is
  // slot3 with its name cut off.
  EXPECT_EQ(describe_interface_module_with_version(kit_, 3),
            kModule + "[" ZEMBRA_TEST_PROJECT_VERSION "]" +
                slot3.substr(kModule.size()));
  // The test program has no version export.
  std::string s;
  CStringSetter local(s);
  EXPECT_THAT(describe_interface_module_with_version(
                  static_cast<IStringSetter*>(&local), 3),
              testing::StartsWith("com_utility_test[0.0.0.0]:0x"));
}

TEST_F(ModuleUtilityTest, DestructionCheckNamesTheModuleThatHoldsTheCode) {
  // In this style the child process runs the test program afresh up to the death statement,
  // instead of continuing from a fork that may have lost threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The destruction happens in the child process only, so kit_ is still intact here when TearDown
  // releases it.
  EXPECT_DEATH(
      kit_->BreakDestruction(),
      testing::HasSubstr(
          "(\"某 CUnknownSingleThread 派生类析构时引用计数不正确\",m_dwRef == "
          "1) not true, detail: CStringSetter@com_utility_test_module.so "
          "file: .\\com_utility\\UnknownBase line: "));
}

}  // namespace
