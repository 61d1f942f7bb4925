// The rule by which named records leave their module, on the host's own
// records: which records it changes, and the properties it gives them.
#include "common/com_utility/record_event.h"

#include <gtest/gtest.h>

#include "common/com_utility/setter.h"
#include "host/CCtData.h"

namespace {

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void; after a
// failure the caller gets whatever pointer was left.
platform::com_ptr<ICtData> new_record() {
  platform::com_ptr<ICtData> r;
  EXPECT_EQ(host::CCtData::CreateInstance(ICtData::iid, r.put_void()), S_OK);
  return r;
}

// Takes the getter as a member pointer, so one helper reads the event, the name, the properties
// and the encoded form. The result code is dropped, so a getter that writes nothing reads as an
// empty text.
std::string text(ICtData* r, HRESULT (ICtData::*get)(IStringSetter*)) {
  std::string out;
  CStringSetter s(out);
  (r->*get)(&s);
  return out;
}

void set_text(ICtData* r, const std::string& k, const std::string& v) {
  r->SetString(static_cast<uint32_t>(k.size()), k.data(),
               static_cast<uint32_t>(v.size()), v.data());
}

TEST(RecordEvent, ANamedRecordGetsItsNameAsEventAndItsMembersAsProperties) {
  platform::com_ptr<ICtData> r = new_record();
  r->SetName(8, "commit01");
  set_text(r.get(), "userid", "100001");
  r->SetInt64(4, "send", 3);
  // A negative value shows whether the integer survives encoding and decoding with its sign.
  r->SetInt64(4, "F_-1", -1);
  // Three bytes forming one UTF-8 character, then quotes: the properties text must keep the former
  // as they are and escape the latter.
  set_text(r.get(), "Channel", "\xE4\xB8\xAD \"q\"");
  platform::com_ptr<ICtData> child = new_record();
  child->SetInt64(1, "a", 1);
  // The child never gets a name, yet its encoded form below carries an empty one (4:name0:).
  r->SetData(5, "inner", child.get());

  EXPECT_TRUE(name_as_event(r.get()));
  EXPECT_EQ(text(r.get(), &ICtData::GetEvent), "commit01");
  EXPECT_EQ(text(r.get(), &ICtData::GetName), "commit01");
  // Same keys and values, in key order; "userid" stays a member too.
  EXPECT_EQ(text(r.get(), &ICtData::GetProperties),
            "{\n"
            "\t\"Channel\" : \"\xE4\xB8\xAD \\\"q\\\"\",\n"
            "\t\"F_-1\" : \"-1\",\n"
            "\t\"inner\" : \"d1:ai1e4:name0:e\",\n"
            "\t\"send\" : \"3\",\n"
            "\t\"userid\" : \"100001\"\n"
            "}");
  std::string user;
  CStringSetter s(user);
  EXPECT_EQ(r->GetString(6, "userid", &s), S_OK);
  EXPECT_EQ(user, "100001");
}

TEST(RecordEvent, RecordsWithAnEventOrWithoutANameStayAsTheyAre) {
  platform::com_ptr<ICtData> evented = new_record();
  evented->SetName(4, "name");
  evented->SetEvent(5, "E1126");
  // The record already has a property, so one lost or added by the call would show in the
  // comparison.
  evented->SetProperty(4, "P110", 5, "V1045");
  // Comparing the whole encoded record catches a change to any encoded member, not just to the
  // event.
  const std::string before = text(evented.get(), &ICtData::Encode);
  EXPECT_FALSE(name_as_event(evented.get()));
  EXPECT_EQ(text(evented.get(), &ICtData::Encode), before);

  platform::com_ptr<ICtData> nameless = new_record();
  // One ordinary member and no name, so the missing name alone must stop the conversion.
  nameless->SetInt64(1, "n", 1);
  EXPECT_FALSE(name_as_event(nameless.get()));
  EXPECT_EQ(text(nameless.get(), &ICtData::GetEvent), "");
  EXPECT_FALSE(name_as_event(nullptr));

  // A name alone gives an event with no properties.
  platform::com_ptr<ICtData> bare = new_record();
  bare->SetName(8, "login_st");
  EXPECT_TRUE(name_as_event(bare.get()));
  EXPECT_EQ(text(bare.get(), &ICtData::GetEvent), "login_st");
  // With no members to copy, the properties text stays empty rather than becoming an empty pair of
  // braces.
  EXPECT_EQ(text(bare.get(), &ICtData::GetProperties), "");
}

}  // namespace
