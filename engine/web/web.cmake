# The account, web and storage requests (engine/web/): the web command
# family, share links and SMS, thumbnails, access tokens, captcha and phone
# requests, public links, the connectivity test, the storage service's JSON
# base and the application keys.
target_sources(plexa_core PRIVATE
  web/access_token_handlers.cpp
  web/app_key_store.cpp
  web/django_cmd.cpp
  web/http_tester.cpp
  web/json_fields.cpp
  web/phone_handlers.cpp
  web/public_link_handlers.cpp
  web/share_link_handlers.cpp
  web/thumbnail_handler.cpp
  web/web_command_handlers.cpp
  web/web_commands.cpp
  web/web_transport.cpp
)

zembra_test(engine_web_test
  SOURCES
    web/access_token_handlers_test.cpp
    web/web_command_handlers_test.cpp
    web/web_commands_test.cpp
    web/web_requests_test.cpp
  LIBS plexa_test_kit)

# Against the test cloud on the real frame (a later folder: its targets
# resolve at generation).
zembra_test(engine_web_cloud_test
  SOURCES web/web_cloud_test.cpp
  LIBS plexa_test_kit cloud_server_testing
  DEPENDS surfload framework stashwell tallomark cloud_server)
