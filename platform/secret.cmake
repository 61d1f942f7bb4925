# The per-user secret layer that seals values at rest (platform/secret/).
target_sources(platform PRIVATE
  secret/user_secret.cpp
)
target_link_libraries(platform PUBLIC OpenSSL::Crypto)
zembra_test(platform_secret_test
  SOURCES secret/user_secret_test.cpp
  LIBS platform)
