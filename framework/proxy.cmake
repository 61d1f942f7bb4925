# Proxies (framework/proxy/): the proxy verifiers, and the frame's creators of
# the TLS and SOCKS5 sockets with its proxy test.
target_sources(framework_core PRIVATE
  proxy/frame_tls_socks.cpp
  proxy/proxy_verifier.cpp
)
zembra_test(framework_proxy_verifier_test
  SOURCES proxy/proxy_verifier_test.cpp
  LIBS framework_core)
zembra_test(framework_frame_tls_socks_test
  SOURCES proxy/frame_tls_socks_test.cpp
  LIBS framework_core)
