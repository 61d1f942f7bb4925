# The DNS client: message codec, hosts file, address cache and host_db.dat,
# the resolver thread, the lookup objects and the synchronous exports.
target_sources(framework_core PRIVATE
  dns/dns_package.cpp
)
zembra_test(framework_dns_test
  SOURCES dns/dns_package_test.cpp
  LIBS framework_core)
