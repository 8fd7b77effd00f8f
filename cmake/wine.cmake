# SPDX-License-Identifier: MIT
# Cross builds run their tests under Wine. Every Wine test belongs to the WINE fixture: one
# X server and one booted Wine session for the whole ctest run, so that each test costs a
# process start (~30 ms) rather than a Wine boot (~2.7 s). Each build tree has a session of
# its own (prefix, X display, Wine's temporary files), made and run by the generated
# <build>/wine-session/session.sh; nothing runs Wine while the tree is being built.
if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  return()
endif()

set(KORVEX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the tests")
get_filename_component(KX_WINE_BIN_DIR "${KORVEX_WINE}" DIRECTORY)
find_program(KORVEX_WINESERVER NAMES wineserver PATHS ${KX_WINE_BIN_DIR} /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KORVEX_WINESERVER)
  find_program(KORVEX_WINESERVER NAMES wineserver REQUIRED)
endif()
find_program(KORVEX_WINE32 NAMES wine REQUIRED)
find_program(KORVEX_XVFB NAMES Xvfb REQUIRED)
find_program(KORVEX_XDOTOOL NAMES xdotool REQUIRED)

set(KX_SESSION_DIR "${CMAKE_BINARY_DIR}/wine-session")
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine_session.sh.in ${KX_SESSION_DIR}/session.sh @ONLY)
# Runs a command in the session's environment: prefix, temporary directory, X display.
set(KX_SESSION_EXEC sh ${KX_SESSION_DIR}/session.sh exec)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_SESSION_EXEC} ${KORVEX_WINE})

# Call once, after enable_testing(), in the directory that holds the tests.
function(korvex_wine_fixtures)
  set(session sh ${KX_SESSION_DIR}/session.sh)
  add_test(NAME x.up COMMAND ${session} x-up)
  add_test(NAME x.down COMMAND ${session} x-down)
  set_tests_properties(x.up PROPERTIES FIXTURES_SETUP X TIMEOUT 60)
  set_tests_properties(x.down PROPERTIES FIXTURES_CLEANUP X)
  add_test(NAME wine.up COMMAND ${session} wine-up)
  add_test(NAME wine.down COMMAND ${session} wine-down)
  set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP WINE FIXTURES_REQUIRED X TIMEOUT 600)
  set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP WINE FIXTURES_REQUIRED X)
endfunction()
