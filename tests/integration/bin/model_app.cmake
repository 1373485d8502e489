# The application model on its production runtime, for the headless end-to-end test: signed as
# the application and placed as a bundle's executable.
tw_executable(tw_test_model_app ${CMAKE_CURRENT_LIST_DIR}/model_app.cpp
              DEPS tw_model tw_platform_qt tw_test_support_model)
target_link_options(tw_test_model_app PRIVATE -s)
set_target_properties(tw_test_model_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
# The notification server of that test, on its private session bus.
tw_executable(tw_test_notification_server ${CMAKE_CURRENT_LIST_DIR}/notification_server.cpp
              DEPS tw_platform_qt tw_test_support)
set_target_properties(tw_test_notification_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
