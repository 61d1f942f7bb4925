// Starts the real host (surfload.so) the way the launcher does, for tests of
// the code that runs inside it: from a test folder that holds (links to) the
// modules, with <folder>/base/ as the host's base folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "interfaces/surfload.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/module/module.h"

namespace dll_factory {

// Loads dir/surfload.so into `*module`, makes the host object into `*host`
// and initialises it. A step that fails is a fatal test failure; wrap the
// call in ASSERT_NO_FATAL_FAILURE to stop there.
inline void start_host(const std::filesystem::path& dir,
                       platform::module_handle* module,
                       platform::com_ptr<IDownloadLib>* host) {
  *module = platform::load_module((dir / "surfload.so").string());
  ASSERT_NE(*module, nullptr);
  auto get = reinterpret_cast<DllGetClassObjectFn>(
      platform::module_symbol(*module, "DllGetClassObject"));
  platform::com_ptr<IClassFactory> factory;
  ASSERT_EQ(get(CLSID_DownloadLib, IClassFactory::iid, factory.put_void()),
            S_OK);
  ASSERT_EQ(
      factory->CreateInstance(nullptr, IDownloadLib::iid, host->put_void()),
      S_OK);
  std::string base = (dir / "base").string() + "/";
  ASSERT_EQ((*host)->Init(0, "", static_cast<uint32_t>(base.size()),
                          base.data(), 0, ""),
            S_OK);
}

}  // namespace dll_factory
