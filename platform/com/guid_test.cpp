/*
 * Checks that GUID parsing and printing agree on field order and letter case, that malformed text
 * is refused, and that Win32 error numbers map to the expected HRESULT values.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

TEST(Guid, ParsesAndPrintsRegistryForm) {
  struct Case {
    const char* text;
    bool ok;
    const char* printed;
  } cases[] = {
      {"{77D078F6-2B33-419A-9C01-CFB075971FBF}", true,
       "{77D078F6-2B33-419A-9C01-CFB075971FBF}"},
      {"{77d078f6-2b33-419a-9c01-cfb075971fbf}", true,
       "{77D078F6-2B33-419A-9C01-CFB075971FBF}"},
      {"77D078F6-2B33-419A-9C01-CFB075971FBF", false, nullptr},
      {"{77D078F6-2B33-419A-9C01-CFB075971FB}", false, nullptr},
      {"{77D078F6+2B33-419A-9C01-CFB075971FBF}", false, nullptr},
      {"{77D078G6-2B33-419A-9C01-CFB075971FBF}", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    // Starting from GUID_NULL lets the refused cases show that the output was left alone.
    GUID g = GUID_NULL;
    EXPECT_EQ(platform::parse_guid(c.text, &g), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(platform::guid_to_string(g), c.printed);
    else
      EXPECT_EQ(g, GUID_NULL);
  }
}

TEST(Guid, FieldOrderMatchesRegistryForm) {
  // Being constexpr, this also proves that the literal parses at compile time.
  constexpr GUID g = platform::guid("{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(g.Data1, 1u);
  EXPECT_EQ(g.Data4[0], 0xC0);
  EXPECT_EQ(g.Data4[7], 0x46);
  EXPECT_EQ(g, IClassFactory::iid);
  // Data1 decides the order here, 0 against 1.
  EXPECT_TRUE(IUnknown::iid < IClassFactory::iid);
}

TEST(Hresult, Win32Mapping) {
  // 5 becomes 0x80070005, while 0 passes through unchanged.
  EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}
