# SPDX-License-Identifier: MIT
# Tests of the launcher's binding list, run script, command lines and run operations.

korvex_gtest(launcher_core_test
  SOURCES unit/launcher_binding_list_test.cpp unit/launcher_bounded_copy_test.cpp
          unit/launcher_command_line_test.cpp unit/launcher_run_script_test.cpp
  LINK pelorun_core)

if(NOT KORVEX_WINDOWS_LAUNCHER)
  return()
endif()

# A windowed program without a console, like the launcher, that calls the run operations.
add_executable(launcher_run_driver WIN32 e2e/launcher_run_driver.cpp)
target_link_libraries(launcher_run_driver PRIVATE pelorun_runs)
# Reads and closes the interpreter's console window.
add_executable(console_helper e2e/console_helper.cpp e2e/run_console.cpp)

# The runs end to end, each in a directory of its own that holds copies of the benchmark
# builds. The interpreter's console windows share the X display with the dialog's tests.
foreach(case multi single unwritable no-interpreter deep-directory stale-scripts)
  add_test(NAME launcher.runs.${case}
    COMMAND ${KX_SESSION} ${Python3_EXECUTABLE} ${KX_E2E}/launcher_runs_test.py ${case}
            --wine ${KORVEX_WINE32} --wineserver ${KORVEX_WINESERVER}
            --driver $<TARGET_FILE:launcher_run_driver> --helper $<TARGET_FILE:console_helper>
            --benchmark $<TARGET_FILE:korvex_omp32> $<TARGET_FILE:korvex_single32>
            --work ${CMAKE_CURRENT_BINARY_DIR}/launcher_runs/${case} --prefix ${KORVEX_WINEPREFIX})
  set_tests_properties(launcher.runs.${case} PROPERTIES FIXTURES_REQUIRED WINE TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "Unhandled (page fault|exception)")
endforeach()
set_tests_properties(launcher.runs.multi launcher.runs.single launcher.runs.deep-directory
  launcher.runs.stale-scripts PROPERTIES RESOURCE_LOCK xdisplay)
