# Stand-ins for the application and for an older helper in the installation tests: the first is
# signed as the application and placed as a bundle's executable, the second answers an older
# version and updates itself like the helper.
tw_executable(tw_test_app ${CMAKE_CURRENT_LIST_DIR}/app.cpp DEPS tw_model tw_platform_qt
              tw_platform_testing)
target_link_options(tw_test_app PRIVATE -s)
set_target_properties(tw_test_app PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
tw_executable(tw_test_outdated_helper ${CMAKE_CURRENT_LIST_DIR}/outdated_helper.cpp DEPS tw_helper tw_shared tw_platform)
target_include_directories(tw_test_outdated_helper PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../..)
target_link_options(tw_test_outdated_helper PRIVATE -s)
set_target_properties(tw_test_outdated_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
