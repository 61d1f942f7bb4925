# The USB import's scan worker (engine/usb_import/).
target_sources(plexa_core PRIVATE
  usb_import/advance_usbimport.cpp
)
zembra_test(engine_usb_import_test
  SOURCES usb_import/advance_usbimport_test.cpp
  LIBS plexa_core)
