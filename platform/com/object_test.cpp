/*
 * Exercises the object template, the class factory, the module lock count and BSTRs together. A
 * small test class with two listed interfaces and one answered by query_more is created directly,
 * through create_com_object and through a factory. The tests follow its reference count, its
 * destructor runs and the module lock count, which is shared by the whole process. Each test
 * therefore has to give back every reference and lock it takes, or the checks around the next one
 * fail.
 */
#include "platform/com/object.h"
#include "platform/com/bstr.h"
#include "platform/com/class_factory.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

struct IFirst : IUnknown {
  static constexpr GUID iid =
      platform::guid("{5E0B0F35-1C6E-4E55-9F0B-3C7B6F1D0A01}");
  virtual int First() = 0;
};
struct ISecond : IUnknown {
  static constexpr GUID iid =
      platform::guid("{5E0B0F35-1C6E-4E55-9F0B-3C7B6F1D0A02}");
  virtual int Second() = 0;
};
// Derives from a listed interface; answered through query_more.
struct IFirstMore : IFirst {
  // Redeclared because the inherited IFirst::iid would otherwise be found under this name, and
  // QueryInterface would compare against the wrong id.
  static constexpr GUID iid =
      platform::guid("{5E0B0F35-1C6E-4E55-9F0B-3C7B6F1D0A03}");
  virtual int More() = 0;
};
constexpr GUID kUnknownIid =
    platform::guid("{5E0B0F35-1C6E-4E55-9F0B-3C7B6F1D0AFF}");
constexpr GUID kThingClsid =
    platform::guid("{5E0B0F35-1C6E-4E55-9F0B-3C7B6F1D0B01}");

// Counts CThing destructor runs, so a test can tell when the last reference really deleted the
// object.
int g_destroyed = 0;

// Lists IFirstMore but not its base IFirst, so a request for IFirst misses the listed interfaces
// and falls through to query_more.
class CThing : public platform::com_object_root<IFirstMore, ISecond> {
 public:
  ~CThing() override { ++g_destroyed; }
  int First() override { return 1; }
  int More() override { return 3; }
  int Second() override { return 2; }

 protected:
  void* query_more(REFIID riid) override {
    // The cast happens before the pointer becomes void*, because the caller turns it back into
    // IFirst* with no further adjustment. No AddRef here: QueryInterface adds the reference.
    return riid == IFirst::iid ? static_cast<IFirst*>(this) : nullptr;
  }
};

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A lock leaked by an earlier test would shift every count expected below.
    ASSERT_EQ(platform::module_lock_count(), 0);
    g_destroyed = 0;
  }
  void TearDown() override { EXPECT_EQ(platform::module_lock_count(), 0); }
};

TEST_F(ObjectTest, AnswersItsTableAndLocksTheModuleWhileAlive) {
  platform::com_ptr<CThing> thing = platform::make_com_object<CThing>();
  ASSERT_TRUE(thing);
  EXPECT_EQ(platform::module_lock_count(), 1);
  EXPECT_EQ(platform::can_unload_now(), S_FALSE);

  void* unknown = nullptr;
  // This reference is kept until the end of the test, so the object now has two.
  ASSERT_EQ(thing->QueryInterface(IUnknown::iid, &unknown), S_OK);
  struct {
    GUID iid;
    int answer;  // the interface's own first method's result
  } cases[] = {{IFirstMore::iid, 1}, {ISecond::iid, 2}, {IFirst::iid, 1}};
  for (const auto& c : cases) {
    void* p = nullptr;
    ASSERT_EQ(thing->QueryInterface(c.iid, &p), S_OK);
    // Every interface of the object leads back to the same IUnknown.
    void* again = nullptr;
    // The cast from void* works because each of these interfaces derives singly from IUnknown,
    // whose part sits at the start.
    static_cast<IUnknown*>(p)->QueryInterface(IUnknown::iid, &again);
    EXPECT_EQ(again, unknown);
    // Gives back the reference the nested QueryInterface added; the one held through p goes at the
    // end of the pass.
    static_cast<IUnknown*>(again)->Release();
    if (c.iid == ISecond::iid)
      EXPECT_EQ(static_cast<ISecond*>(p)->Second(), c.answer);
    else
      EXPECT_EQ(static_cast<IFirst*>(p)->First(), c.answer);
    static_cast<IUnknown*>(p)->Release();
  }

  // A non-null start value shows that a failed query clears the output.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(thing->QueryInterface(kUnknownIid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(thing->QueryInterface(IFirst::iid, nullptr), E_POINTER);

  // The com_ptr and the IUnknown each hold one reference.
  EXPECT_EQ(thing->AddRef(), 3u);
  EXPECT_EQ(thing->Release(), 2u);
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
  // The last reference goes here: the count falls from 1 to 0, the object deletes itself and its
  // base destructor drops the module lock.
  thing.reset();
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(platform::module_lock_count(), 0);
  EXPECT_EQ(platform::can_unload_now(), S_OK);
}

TEST_F(ObjectTest, CreateDestroysAnObjectThatLacksTheInterface) {
  void* p = reinterpret_cast<void*>(1);
  // The new object goes to one reference, fails the query and is deleted by the balancing Release,
  // hence one destructor run.
  EXPECT_EQ(platform::create_com_object<CThing>(kUnknownIid, &p),
            E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_destroyed, 1);
  ASSERT_EQ(platform::create_com_object<CThing>(ISecond::iid, &p), S_OK);
  EXPECT_EQ(static_cast<ISecond*>(p)->Second(), 2);
  // The creating reference was already released inside create_com_object, so the caller's is the
  // only one left and this returns 0.
  EXPECT_EQ(static_cast<ISecond*>(p)->Release(), 0u);
  EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ObjectTest, ClassFactoryCreatesAndLocksTheServer) {
  const platform::class_entry classes[] = {
      {kThingClsid, platform::create_class_factory<CThing>}};
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(
      platform::get_class_object(classes, kUnknownIid, IClassFactory::iid, &p),
      CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);

  platform::com_ptr<IClassFactory> factory;
  ASSERT_EQ(platform::get_class_object(classes, kThingClsid, IClassFactory::iid,
                                       factory.put_void()),
            S_OK);
  // A factory held by a caller keeps the module.
  EXPECT_EQ(platform::can_unload_now(), S_FALSE);

  // A stand-alone outer object with fixed counts; the factory refuses any non-null outer before
  // creating anything, so its methods need no real behaviour.
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&outer, ISecond::iid, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, kUnknownIid, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(factory->CreateInstance(nullptr, ISecond::iid, &p), S_OK);
  // One lock belongs to the factory and one to the object just created.
  EXPECT_EQ(platform::module_lock_count(), 2);

  // Raises the count to 3. The two releases below take it to 1, which shows that the server lock
  // outlives both the factory and the object.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory.reset();
  static_cast<ISecond*>(p)->Release();
  EXPECT_EQ(platform::module_lock_count(), 1);
  EXPECT_EQ(platform::can_unload_now(), S_FALSE);

  // Unlock through a new factory: its own lock and the server lock both go.
  ASSERT_EQ(platform::get_class_object(classes, kThingClsid, IClassFactory::iid,
                                       factory.put_void()),
            S_OK);
  // The new factory had raised the count to 2; this brings it to 1 and the reset to 0. LockServer
  // works on the module's count, not on a factory, so any factory can undo the lock.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(platform::can_unload_now(), S_OK);
}

TEST(ModuleLockTest, NeverGoesBelowZero) {
  ASSERT_EQ(platform::module_lock_count(), 0);
  // With the count at 0 the exchange loop is never entered, so the stray unlock must not make the
  // next lock return 0.
  EXPECT_EQ(platform::module_unlock(), 0);
  EXPECT_EQ(platform::module_lock_count(), 0);
  EXPECT_EQ(platform::module_lock(), 1);
  EXPECT_EQ(platform::module_unlock(), 0);
}

TEST(BstrTest, LengthPrefixAndTerminator) {
  struct {
    const char16_t* text;  // null: SysAllocStringLen's zero-filled form
    UINT length;
    bool counted;  // made with SysAllocStringLen
  } cases[] = {
      {u"abc", 3, false},   {u"", 0, false},    {u"a\0b", 3, true},
      {u"abcdef", 2, true}, {nullptr, 4, true},
  };
  // The cases cover an embedded zero that must be kept, a copy cut short at two characters, an
  // empty but non-null string and the zero-filled form.
  for (const auto& c : cases) {
    BSTR b = c.counted ? SysAllocStringLen(c.text, c.length)
                       : SysAllocString(c.text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), c.length);
    uint32_t prefix;
    // Reads the raw prefix, independently of SysStringLen; it counts bytes, so three characters
    // give 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, c.length * 2);
    for (UINT i = 0; i < c.length; ++i)
      EXPECT_EQ(b[i], c.text ? c.text[i] : u'\0') << i;
    EXPECT_EQ(b[c.length], u'\0');
    SysFreeString(b);
  }
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // 0x7FFFFFFF characters take 0xFFFFFFFE bytes, which leaves no room for the prefix and
  // terminator within 32 bits. The length is refused before the one-character text is read.
  EXPECT_EQ(SysAllocStringLen(u"x", 0x7FFFFFFFu), nullptr);
  SysFreeString(nullptr);
}

}  // namespace
