#include "common/asyn_io_frame/asyn_io_frame.h"

#include "common/dll_factory/BaseComFactory.h"

namespace {
asyn_io_frame* s_instance = nullptr;
}  // namespace

asyn_io_frame* asyn_io_frame::GetInstance() {
  if (!s_instance)
    s_instance =
        new asyn_io_frame(BaseComFactory::GetInstance()->GetAsynFrame());
  return s_instance;
}

void asyn_io_frame::Destroy() {
  delete s_instance;
  s_instance = nullptr;
}
