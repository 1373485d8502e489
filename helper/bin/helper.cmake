# The privileged helper daemon. The signature carries its identifier (on a Mac the embedded
# information list would); the built file is signed ad hoc, and whoever installs it signs it
# with the developer's identity.
tw_executable(tw_helper_daemon ${CMAKE_CURRENT_LIST_DIR}/main.cpp DEPS tw_helper OUTPUT_NAME app.tidewarden.helper)
# Without symbols it stays small, so copies, signatures and self-updates stay quick.
target_link_options(tw_helper_daemon PRIVATE -s)
add_dependencies(tw_helper_daemon tw_sign)
add_custom_command(TARGET tw_helper_daemon POST_BUILD
  COMMAND tw_sign sign --adhoc --identifier app.tidewarden.helper $<TARGET_FILE:tw_helper_daemon>
  VERBATIM)
