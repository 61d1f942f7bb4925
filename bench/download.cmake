# download_bench: the engine's storage requests against the test cloud on
# loopback (TLS), beside curl doing the same transfers: 10,000 small files
# downloaded one request each, a 256 MiB file downloaded and uploaded.
# Needs ZEMBRA_BIN_DIR naming the build's bin folder (modules, cloud_server,
# service.ini) when run.
zembra_bench(download_bench
  SOURCES download_bench.cpp
  LIBS plexa_test_kit cloud_server_testing OpenSSL::Crypto)
