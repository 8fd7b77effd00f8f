# SPDX-License-Identifier: MIT
# Tests of the korvex command: its processor list, run plan, message text, rounds'
# statistics, verdict, cache check and records, the latency commands' chase, traffic, plan
# and lines (unit), its
# command lines against a stand-in build that prints what it received, real runs whose
# threads are looked up in /proc, its manual page and scripts/run-native.sh. Its install:
# install.cmake.
if(NOT TARGET korvex)
  return()
endif()

korvex_gtest(cli_unit_test SOURCES unit/cli_run_plan_test.cpp unit/cli_options_test.cpp
  unit/cli_rounds_test.cpp unit/array_size_test.cpp unit/size_check_test.cpp
  unit/cli_sweep_test.cpp unit/cli_latency_test.cpp LINK korvex_cli_core)
target_include_directories(cli_unit_test PRIVATE ${PROJECT_SOURCE_DIR}/benchmark
                           ${KORVEX_JSON_INCLUDE_DIR})
# The statistics' rows, which tests/e2e/korvex_compare_test.py reads too, and the point times
# of real sweeps.
target_compile_definitions(cli_unit_test PRIVATE
  KORVEX_STATISTICS_ROWS="${CMAKE_CURRENT_SOURCE_DIR}/statistics_rows.json"
  KORVEX_SWEEP_TIMES_ROWS="${CMAKE_CURRENT_SOURCE_DIR}/sweep_times_rows.json")

# statistics.rows: the statistics' rows against scipy, and korvex-compare's module against the
# rows (Debian's python3, which has python3-scipy; skipped without it).
add_test(NAME statistics.rows COMMAND /usr/bin/python3 ${KX_E2E}/statistics_test.py)
set_tests_properties(statistics.rows PROPERTIES SKIP_RETURN_CODE 77)

# Stands in for the three builds: prints its own name and the variables korvex sets.
add_executable(cli_target_probe e2e/cli_target_probe.cpp)

# cli.<case>: each case of tests/e2e/cli_test.py (its docstring says what each one runs), the
# stand-in builds' runs against the probe, the real runs with the 64-bit build.
set(kx_cli_test ${Python3_EXECUTABLE} ${KX_E2E}/cli_test.py)
korvex_driver_cases(kx_cli_cases cli_test.py)
foreach(case IN LISTS kx_cli_cases)
  add_test(NAME cli.${case}
    COMMAND ${kx_cli_test} ${case} --korvex $<TARGET_FILE:korvex>
            --probe $<TARGET_FILE:cli_target_probe>
            --script ${PROJECT_SOURCE_DIR}/scripts/run-native.sh
            --page ${PROJECT_SOURCE_DIR}/cli/korvex.1
            --work ${CMAKE_CURRENT_BINARY_DIR}/cli_${case} --version ${PROJECT_VERSION})
endforeach()
# Where man is missing, or no processor below 32 may be used.
set_tests_properties(cli.real_run cli.manual_page PROPERTIES SKIP_RETURN_CODE 77)

# cli.sweep.<case>: each case of tests/e2e/sweep_test.py, small sweeps of the real sized
# build, their CSV and records; the picture (skipped without matplotlib); Ctrl-C after the
# first point, against the stand-in.
set(kx_sweep_test ${Python3_EXECUTABLE} ${KX_E2E}/sweep_test.py)
korvex_driver_cases(kx_sweep_cases sweep_test.py)
foreach(case IN LISTS kx_sweep_cases)
  add_test(NAME cli.sweep.${case}
    COMMAND ${kx_sweep_test} ${case} --korvex $<TARGET_FILE:korvex>
            --probe $<TARGET_FILE:cli_target_probe>
            --work ${CMAKE_CURRENT_BINARY_DIR}/cli_sweep_${case})
endforeach()
set_tests_properties(cli.sweep.plot PROPERTIES SKIP_RETURN_CODE 77)

# cli.latency.<case>: each case of tests/e2e/latency_test.py, short real runs of korvex latency
# and loaded-latency, their CSV, records and pictures (skipped without matplotlib), their
# refusals and Ctrl-C.
set(kx_latency_test ${Python3_EXECUTABLE} ${KX_E2E}/latency_test.py)
korvex_driver_cases(kx_latency_cases latency_test.py)
foreach(case IN LISTS kx_latency_cases)
  add_test(NAME cli.latency.${case}
    COMMAND ${kx_latency_test} ${case} --korvex $<TARGET_FILE:korvex>
            --work ${CMAKE_CURRENT_BINARY_DIR}/cli_latency_${case})
endforeach()
set_tests_properties(cli.latency.plot PROPERTIES SKIP_RETURN_CODE 77)

# cli.faults.<case>: each case of tests/e2e/faults_test.py, korvex under the faults a user
# meets (a held lock, a stopped build, a missing loader, a FIFO, a full TMPDIR, a memory
# cgroup), against the stand-in build.
set(kx_faults_test ${Python3_EXECUTABLE} ${KX_E2E}/faults_test.py)
korvex_driver_cases(kx_faults_cases faults_test.py)
foreach(case IN LISTS kx_faults_cases)
  add_test(NAME cli.faults.${case}
    COMMAND ${kx_faults_test} ${case} --korvex $<TARGET_FILE:korvex>
            --probe $<TARGET_FILE:cli_target_probe>
            --work ${CMAKE_CURRENT_BINARY_DIR}/cli_faults_${case})
  set_tests_properties(cli.faults.${case} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# cli.ab.<case>: each case of tests/e2e/ab_test.py, korvex ab against the stand-in build
# playing a drift, a step and a difference between the sides, and korvex-compare on its
# records.
set(kx_ab_test ${Python3_EXECUTABLE} ${KX_E2E}/ab_test.py)
korvex_driver_cases(kx_ab_cases ab_test.py)
foreach(case IN LISTS kx_ab_cases)
  add_test(NAME cli.ab.${case}
    COMMAND ${kx_ab_test} ${case} --korvex $<TARGET_FILE:korvex>
            --probe $<TARGET_FILE:cli_target_probe>
            --work ${CMAKE_CURRENT_BINARY_DIR}/cli_ab_${case})
endforeach()
