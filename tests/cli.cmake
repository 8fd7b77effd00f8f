# SPDX-License-Identifier: MIT
# Tests of the korvex command: its processor list, run plan, message text, rounds'
# statistics, verdict, cache check and records (unit), its
# command lines against a stand-in build that prints what it received, real runs whose
# threads are looked up in /proc, its manual page and scripts/run-native.sh. Its install:
# install.cmake.
if(NOT TARGET korvex)
  return()
endif()

korvex_gtest(cli_unit_test SOURCES unit/cli_run_plan_test.cpp unit/cli_options_test.cpp
  unit/cli_rounds_test.cpp unit/array_size_test.cpp unit/size_check_test.cpp
  unit/cli_sweep_test.cpp LINK korvex_cli_core)
target_include_directories(cli_unit_test PRIVATE ${PROJECT_SOURCE_DIR}/benchmark
                           ${KORVEX_JSON_INCLUDE_DIR})

# Stands in for the three builds: prints its own name and the variables korvex sets.
add_executable(cli_target_probe e2e/cli_target_probe.cpp)

set(kx_cli_test ${Python3_EXECUTABLE} ${KX_E2E}/cli_test.py)
add_test(NAME cli.command_lines
  COMMAND ${kx_cli_test} command-lines --korvex $<TARGET_FILE:korvex>
          --probe $<TARGET_FILE:cli_target_probe> --work ${CMAKE_CURRENT_BINARY_DIR}/cli_lines
          --version ${PROJECT_VERSION})
# Rounds against the stand-in playing the rates, failures and waits it is given.
add_test(NAME cli.rounds
  COMMAND ${kx_cli_test} rounds --korvex $<TARGET_FILE:korvex>
          --probe $<TARGET_FILE:cli_target_probe> --work ${CMAKE_CURRENT_BINARY_DIR}/cli_rounds)
# Three rounds of the real 64-bit build with two threads, their summary and records.
add_test(NAME cli.real_rounds
  COMMAND ${kx_cli_test} real-rounds --korvex $<TARGET_FILE:korvex>
          --work ${CMAKE_CURRENT_BINARY_DIR}/cli_real_rounds)
# The real 64-bit build with two threads at stride 2 and a results record, with all, three
# and two of the processors the test may use.
add_test(NAME cli.real_run
  COMMAND ${kx_cli_test} real-run --korvex $<TARGET_FILE:korvex>
          --work ${CMAKE_CURRENT_BINARY_DIR}/cli_real_run)
set_tests_properties(cli.real_run PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME cli.manual_page
  COMMAND ${kx_cli_test} manual-page --korvex $<TARGET_FILE:korvex>
          --page ${PROJECT_SOURCE_DIR}/cli/korvex.1)
set_tests_properties(cli.manual_page PROPERTIES SKIP_RETURN_CODE 77)
# scripts/run-native.sh in a stand-in repository, with the probe as its build.
add_test(NAME cli.run_native
  COMMAND ${kx_cli_test} run-native --korvex $<TARGET_FILE:korvex>
          --probe $<TARGET_FILE:cli_target_probe> --script ${PROJECT_SOURCE_DIR}/scripts/run-native.sh
          --work ${CMAKE_CURRENT_BINARY_DIR}/cli_run_native)
# korvex sweep: small sweeps of the real sized build, their CSV and records; the picture
# (skipped without matplotlib); Ctrl-C after the first point, against the stand-in.
set(kx_sweep_test ${Python3_EXECUTABLE} ${KX_E2E}/sweep_test.py)
add_test(NAME cli.sweep.real
  COMMAND ${kx_sweep_test} real --korvex $<TARGET_FILE:korvex>
          --work ${CMAKE_CURRENT_BINARY_DIR}/cli_sweep_real)
add_test(NAME cli.sweep.plot
  COMMAND ${kx_sweep_test} plot --korvex $<TARGET_FILE:korvex>
          --work ${CMAKE_CURRENT_BINARY_DIR}/cli_sweep_plot)
set_tests_properties(cli.sweep.plot PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME cli.sweep.interrupt
  COMMAND ${kx_sweep_test} interrupt --korvex $<TARGET_FILE:korvex>
          --probe $<TARGET_FILE:cli_target_probe>
          --work ${CMAKE_CURRENT_BINARY_DIR}/cli_sweep_interrupt)
