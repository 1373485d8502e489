# The signing tool: creates the simulated Mac's trust anchor and developer identities, signs our
# executables and checks signatures.
tw_executable(tw_sign ${CMAKE_CURRENT_LIST_DIR}/twsign.cpp DEPS tw_platform OUTPUT_NAME twsign)
