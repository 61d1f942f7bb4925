# INI texts, INI files shared by path between processes (locked, replaced
# atomically), the registry layer kept in INI files per hive, and the reader
# of the deployment constants in service.ini, which the build writes into the
# modules' folder for the owner alone.
target_sources(platform PRIVATE
  config/ini_file.cpp
  config/profile_file.cpp
  config/service_ini.cpp
  registry/registry.cpp
)
configure_file(config/service.ini.in ${ZEMBRA_BIN_DIR}/service.ini COPYONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
zembra_test(platform_config_test
  SOURCES config/ini_file_test.cpp config/profile_file_test.cpp
    config/service_ini_test.cpp
    registry/registry_test.cpp
  LIBS platform)
