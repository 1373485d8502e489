# A stranger's Qt platform plugin for "offscreen", which the application must never load: loading
# it (as a plugin or as any library) adds a line to the file TW_TEST_FOREIGN_MARKER names, and to
# "<the file it was loaded from>.loaded".
find_package(Qt6 REQUIRED COMPONENTS Core)
add_library(tw_test_foreign_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/foreign_plugin.cpp)
target_compile_options(tw_test_foreign_plugin PRIVATE ${TW_WARNINGS})
target_link_libraries(tw_test_foreign_plugin PRIVATE Qt6::Core ${CMAKE_DL_LIBS})
set_target_properties(tw_test_foreign_plugin PROPERTIES
  AUTOMOC ON PREFIX "lib" OUTPUT_NAME tw_test_foreign_plugin
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
