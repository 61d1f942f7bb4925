/*
 * Pins down how the module's singletons behave at the edges of their life: used before they are
 * made, made twice, made without a host, and destroyed or released again.
 */
#include <gtest/gtest.h>

#include "common/dll_factory/BaseComFactory.h"

namespace dll_factory {

namespace {

TEST(FactoryChecksDeathTest, SingletonsMadeTwiceOrUsedUnmadeStop) {
  // Each death statement runs in a child process, so the instance made there does not reach the
  // tests that follow.
  EXPECT_DEATH(CComInstanceFactory::GetInstance(), "NULL != s_Instance");
  EXPECT_DEATH(BaseComFactory::GetInstance(), "NULL != s_Instance");
  EXPECT_DEATH(
      {
        CComInstanceFactory::Create(nullptr);
        CComInstanceFactory::Create(nullptr);
      },
      "NULL == s_Instance");
}

TEST(FactoryChecks, ComInstanceFactoryKeepsTheHostAndMakesAQuietSink) {
  auto* host = reinterpret_cast<IDownloadLib*>(0x1000);  // never called
  CComInstanceFactory::Create(host);
  EXPECT_EQ(CComInstanceFactory::GetInstance()->host(), host);
  IDownloadLibEvents* sink = nullptr;
  ASSERT_EQ(CComInstanceFactory::GetInstance()->CreateDownloadLibEvents(&sink),
            S_OK);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->OnHostStarted(), S_OK);
  IUnknown* same = nullptr;
  // The query adds a reference of its own. It is released first, so that the 0 from the last
  // Release shows the creator's reference was the only one left.
  EXPECT_EQ(sink->QueryInterface(IDownloadLibEvents::iid,
                                 reinterpret_cast<void**>(&same)),
            S_OK);
  EXPECT_EQ(same, sink);
  same->Release();
  EXPECT_EQ(sink->Release(), 0u);
  CComInstanceFactory::Destroy();
  CComInstanceFactory::Destroy();  // nothing left: no effect
}

TEST(FactoryChecks, CreateWithoutAHostFailsWithItsCheckText) {
  EXPECT_FALSE(BaseComFactory::Create(nullptr));
  // A refused Create still leaves an instance behind, which holds the reason and needs Destroy.
  EXPECT_EQ(BaseComFactory::GetInstance()->failure(), "m_spHost != NULL");
  BaseComFactory::Destroy();
}

TEST(FactoryChecks, PeerIdTextStartsEmpty) {
  EXPECT_EQ(peer_id_text_get(), "");
  peer_id_text_set("ABC");
  EXPECT_EQ(peer_id_text_get(), "ABC");
  peer_id_text_release();
  EXPECT_EQ(peer_id_text_get(), "");
  peer_id_text_release();
}

}  // namespace

}  // namespace dll_factory
