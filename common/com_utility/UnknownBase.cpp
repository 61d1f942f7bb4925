/*
 * Keeps reference counts and deletes an object with its last reference, through two bases that
 * differ in whether the count is changed plainly or atomically. Construction takes a module lock
 * and destruction gives it back. Both Release paths leave the count at 1 when they delete, and the
 * destructors check for that value; any other goes to vexal_assert_fail with the class and module
 * name.
 */
#include "common/com_utility/UnknownBase.h"

#include "common/base/vexal_assert.h"
#include "platform/com/module_lock.h"
#include "platform/module/module.h"

namespace {

// The source name the destruction check reports, the same in every module.
constexpr char kSourceName[] = ".\\com_utility\\UnknownBase";

// "<class>@<file name of the module that holds this code>".
std::string destruction_detail(const std::string& class_name) {
  // Worked out once, at the first failed check. The function's own address selects the module this
  // code is linked into, which can be a DLL rather than the program.
  static const std::string module_name =
      platform::module_file_name(platform::module_path_of_address(
          reinterpret_cast<const void*>(&destruction_detail)));
  return class_name + "@" + module_name;
}

}  // namespace

CUnknownSingleThread::CUnknownSingleThread(const char* class_name)
    : m_class_name(class_name ? class_name : "") {
  platform::module_lock();
}

CUnknownSingleThread::~CUnknownSingleThread() {
  platform::module_unlock();
  if (m_dwRef != 1) {
    vexal_assert_fail(
        "(\"某 CUnknownSingleThread 派生类析构时引用计数不正确\",m_dwRef == 1)",
        destruction_detail(m_class_name), kSourceName, __LINE__);
  }
}

ULONG CUnknownSingleThread::AddRef() {
  return static_cast<ULONG>(++m_dwRef);
}

ULONG CUnknownSingleThread::Release() {
  if (m_dwRef == 1) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(--m_dwRef);
}

CUnknownMultiThread::CUnknownMultiThread(const char* class_name)
    : m_class_name(class_name ? class_name : ""),
      m_cs(std::make_unique<mutex>()) {
  platform::module_lock();
}

CUnknownMultiThread::~CUnknownMultiThread() {
  m_cs.reset();
  platform::module_unlock();
  if (m_dwRef.load() != 1) {
    vexal_assert_fail(
        "(\"某 CUnknownMultiThread 派生类析构时引用计数不正确\",m_dwRef == 1)",
        destruction_detail(m_class_name), kSourceName, __LINE__);
  }
}

ULONG CUnknownMultiThread::AddRef() {
  return static_cast<ULONG>(m_dwRef.fetch_add(1) + 1);
}

ULONG CUnknownMultiThread::Release() {
  // fetch_sub returns the value before the subtraction, so of two threads releasing at 2 one gets
  // 1, the other 0, and just the latter deletes. Reading m_dwRef again instead could pick up
  // another thread's change.
  LONG left = m_dwRef.fetch_sub(1) - 1;
  if (left == 0) {
    // Back to 1, so that the destruction check sees a clean object.
    m_dwRef.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}
