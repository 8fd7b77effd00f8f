# SPDX-License-Identifier: MIT
# Tests of Pelorun.exe, the launcher dialog, and of its icon.

# The mapping from thread counts to thread buttons, on every platform.
korvex_gtest(launcher_dialog_unit_test
  SOURCES unit/thread_buttons_test.cpp
  LINK pelorun_core)
target_include_directories(launcher_dialog_unit_test PRIVATE ${PROJECT_SOURCE_DIR}/launcher)

# The committed icon is what its script draws from the shape list.
add_test(NAME launcher.icon.reproducible
  COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/dialog_icon_check.py
          ${PROJECT_SOURCE_DIR}/launcher/icon ${CMAKE_CURRENT_BINARY_DIR}/pelorun_regenerated.ico)

# A broken shape list gets a message naming its line, exit status 1 and no icon.
add_test(NAME launcher.icon.bad_input
  COMMAND sh -c "rm -f bad.ico; printf 'rect #12345g navy 1 2 3 4\\n' > bad_icon.txt; \
                 ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/launcher/icon/make_icon.py bad_icon.txt bad.ico 2> bad_icon.err; \
                 status=$?; cat bad_icon.err; [ $status -eq 1 ] && [ ! -e bad.ico ] && \
                 grep -q \"^make_icon.py: line 1: bad colour '#12345g'$\" bad_icon.err"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

if(NOT TARGET Pelorun)
  return()
endif()

# The helper that reads and drives the running dialog from another process.
add_executable(dialog_helper e2e/dialog_helper.cpp e2e/run_console.cpp)
target_link_libraries(dialog_helper PRIVATE version)
# The hook it places into the dialog's thread. Loaded into Pelorun's process, so it carries
# its run time and exports its hook under the plain name.
add_library(dialog_probe MODULE e2e/dialog_probe.cpp)
set_target_properties(dialog_probe PROPERTIES PREFIX "")
target_link_options(dialog_probe PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)

# dialog.<scenario>: one scenario of tests/e2e/dialog_test.py each, under Wine and Xvfb. The GUI
# scenarios share one X display (one pointer, one keyboard, windows found by caption) and so
# run one at a time.
# The scenarios are the keys of the driver's SCENARIOS table, in its order, read from its
# source, so that a scenario added there is a test here.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KX_E2E}/dialog_test.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c [=[
import ast, sys
tree = ast.parse(open(sys.argv[1]).read())
tables = [node.value for node in tree.body if isinstance(node, ast.Assign)
          and any(getattr(t, "id", None) == "SCENARIOS" for t in node.targets)]
if len(tables) != 1 or not isinstance(tables[0], ast.Dict):
    sys.exit("no SCENARIOS table")
print(";".join(key.value for key in tables[0].keys), end="")
]=] ${KX_E2E}/dialog_test.py
  OUTPUT_VARIABLE kx_dialog_scenarios RESULT_VARIABLE kx_status ERROR_VARIABLE kx_error)
if(NOT kx_status EQUAL 0 OR kx_dialog_scenarios STREQUAL "")
  message(FATAL_ERROR "cannot read the scenarios of ${KX_E2E}/dialog_test.py: ${kx_error}")
endif()
foreach(scenario IN LISTS kx_dialog_scenarios)
  add_test(NAME dialog.${scenario}
    COMMAND ${KX_SESSION} ${Python3_EXECUTABLE} ${KX_E2E}/dialog_test.py ${scenario}
            --wine ${KORVEX_WINE32} --helper $<TARGET_FILE:dialog_helper>
            --pelorun $<TARGET_FILE:Pelorun> --probe $<TARGET_FILE:dialog_probe>
            --bin ${CMAKE_BINARY_DIR}/bin
            --work ${CMAKE_CURRENT_BINARY_DIR}/dialog_work)
  set_tests_properties(dialog.${scenario} PROPERTIES FIXTURES_REQUIRED WINE
    RESOURCE_LOCK xdisplay TIMEOUT 300)
endforeach()
