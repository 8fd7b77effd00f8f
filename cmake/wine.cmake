# Cross builds run their tests under Wine. Every Wine test belongs to the WINE fixture: one
# X server and one booted Wine session for the whole ctest run, so that each test costs a
# process start (~30 ms) rather than a Wine boot (~2.7 s).
if(NOT (CMAKE_CROSSCOMPILING AND WIN32))
  return()
endif()

set(KX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the tests")
set(KX_DISPLAY ":97" CACHE STRING "X display of the tests' Xvfb")
set(KX_WINE_ENV WINEPREFIX=${KX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    DISPLAY=${KX_DISPLAY})
# A list-valued emulator, so that test discovery at build time runs in the same prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR env ${KX_WINE_ENV} ${WINE_EXECUTABLE})
get_filename_component(KX_WINE_BIN_DIR "${WINE_EXECUTABLE}" DIRECTORY)
find_program(KX_WINESERVER NAMES wineserver PATHS ${KX_WINE_BIN_DIR} /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KX_WINESERVER)
  find_program(KX_WINESERVER NAMES wineserver REQUIRED)
endif()
find_program(KX_WINE32 NAMES wine REQUIRED)

# Call once, after enable_testing(), in the directory that holds the tests.
function(korvex_wine_fixtures)
  add_test(NAME x.up COMMAND sh -c
    "Xvfb ${KX_DISPLAY} -nolisten tcp -screen 0 1024x768x24 </dev/null >/dev/null 2>&1 & echo $! > xvfb.pid; \
     for i in $(seq 100); do DISPLAY=${KX_DISPLAY} xdotool getdisplaygeometry >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1")
  add_test(NAME x.down COMMAND sh -c "kill $(cat xvfb.pid) 2>/dev/null; rm -f xvfb.pid; true")
  set_tests_properties(x.up PROPERTIES FIXTURES_SETUP X)
  set_tests_properties(x.down PROPERTIES FIXTURES_CLEANUP X)
  # The X display must exist before the session boots, or no GUI process gets a window.
  add_test(NAME wine.up COMMAND sh -c
    "${KX_WINESERVER} -p </dev/null >/dev/null 2>&1; ${KX_WINE32} wineboot </dev/null >/dev/null 2>&1")
  add_test(NAME wine.down COMMAND sh -c "${KX_WINESERVER} -k; ${KX_WINESERVER} -w; true")
  set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP WINE FIXTURES_REQUIRED X TIMEOUT 300
                       ENVIRONMENT "${KX_WINE_ENV}")
  set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP WINE FIXTURES_REQUIRED X
                       ENVIRONMENT "${KX_WINE_ENV}")
endfunction()
