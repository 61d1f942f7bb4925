// The component kit's test module (see kit_test_module.h).
#include "common/com_utility/test_module/kit_test_module.h"

#include <string>

#include "common/com_utility/UnknownBase.h"
#include "common/com_utility/module_exports.h"
#include "common/com_utility/module_version.h"
#include "common/com_utility/setter.h"
#include "platform/com/class_factory.h"
#include "platform/com/object.h"

namespace {

// Joins the IUnknown interface to the kit's counter. Both bases have AddRef and Release, so the
// overrides forward to the counter and calls through an IUnknown pointer reach it.
class CCounted : public IUnknown, public CUnknownMultiThread {
 public:
  CCounted() : CUnknownMultiThread("CCounted") {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (riid != IUnknown::iid)
      return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
};

class CKitTest : public platform::com_object_root<IKitTest> {
 public:
  HRESULT CreateCounted(IUnknown** object) override {
    if (!object)
      return E_POINTER;
    *object = new CCounted();
    return S_OK;
  }

  HRESULT CallWithSetter(IKitTestCallback* callback,
                         IStringSetter* result) override {
    // The callback's setter writes here first. It is destroyed at the end of the inner scope, so
    // the callback must have released any reference it added by the time it returns. If it set
    // nothing, `result` receives length 0.
    std::string text;
    {
      CStringSetter setter(text);
      callback->Called(&setter);
    }
    return result->Set(static_cast<uint32_t>(text.size()), text.data());
  }

  void BreakDestruction() override {
    std::string text;
    CStringSetter setter(text);
    // This reference is left unreleased on purpose, so the setter's destructor runs while it is
    // still held.
    setter.AddRef();
  }
};

// CLSID_KitTestAbsent has no entry here, so this table offers no class for it.
const platform::class_entry kClasses[] = {
    {CLSID_KitTestObject, platform::create_class_factory<CKitTest>},
};

}  // namespace

ZEMBRA_MODULE_CLASS_EXPORTS(kClasses)

ZEMBRA_MODULE_VERSION_EXPORT()
