# The DNS client (framework/dns/): message codec, hosts file, address cache
# and host_db.dat, the resolver thread, the lookup objects and the synchronous
# exports.
target_sources(framework_core PRIVATE
  dns/CAsynDns.cpp
  dns/dns_config.cpp
  dns/dns_local_repository.cpp
  dns/dns_package.cpp
  dns/hosts_file.cpp
  dns/dns_resolver.cpp
  dns/profile_file.cpp
  dns/sync_dns.cpp
)

# The exported C functions must be objects of framework.so itself: symbols
# that come from the static core are hidden by --exclude-libs.
target_sources(framework PRIVATE dns/sync_dns_exports.cpp)

zembra_test(framework_dns_test
  SOURCES dns/dns_package_test.cpp dns/hosts_file_test.cpp
          dns/dns_local_repository_test.cpp dns/dns_resolver_test.cpp
          dns/sync_dns_test.cpp dns/CAsynDns_test.cpp dns/dns_connect_test.cpp
          dns/sync_dns_exports.cpp
  LIBS framework_core
  DEPENDS framework)
