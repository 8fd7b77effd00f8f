# SPDX-License-Identifier: MIT
# Tests of korvex-fleet: the printout's pieces (unit tests) and a simulated fleet of three
# ranks under mpirun on this machine (tests/e2e/fleet_test.py).

if(NOT TARGET korvex_fleet)
  # Configured without MPI: say so in the test run rather than pass in silence.
  add_test(NAME fleet.mpi_missing
    COMMAND ${Python3_EXECUTABLE} -c
            "print('korvex-fleet not built: no MPI found (scripts/install-deps.sh native)'); raise SystemExit(77)")
  set_tests_properties(fleet.mpi_missing PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

# A small fleet build for the tests: arrays of 2,000,000 elements, and the fault a test can
# ask for (KORVEX_FLEET_SPOIL).
set(kx_fleet_test_size 2000000)
korvex_variant(korvex_fleet_test OUTPUT_NAME korvex-fleet-test ARRAY_SIZE ${kx_fleet_test_size}
               TEAM COPY_WITH_MEMCPY NO_PROGRAM)
korvex_fleet_program(korvex_fleet_test korvex_fleet_test OUTPUT_NAME korvex-fleet-test TEST_FAULTS)

korvex_gtest(fleet_unit_test
  SOURCES unit/fleet_report_test.cpp unit/fleet_record_test.cpp unit/fleet_rank_run_test.cpp
          unit/fleet_processors_test.cpp unit/fleet_options_test.cpp unit/fleet_checks_test.cpp
          unit/fleet_bounds_test.cpp
  LINK korvex_fleet_test_modules)

# The cases share the machine's processors by design (each binds three ranks over all of
# them), so they run one at a time. In the sanitizer build the ranks run without leak
# detection: Open MPI's components, loaded and unloaded by MPI_Init and MPI_Finalize, leave
# allocations that LeakSanitizer reports from an unloaded module, which no suppression can
# name. (The unit tests above, without MPI, keep it.)
set(kx_fleet_env)
if(KORVEX_SANITIZE)
  set(kx_fleet_env ASAN_OPTIONS=detect_leaks=0)
endif()
# fleet.<case>: each case of tests/e2e/fleet_test.py with the test build.
set(kx_fleet_test ${Python3_EXECUTABLE} ${KX_E2E}/fleet_test.py)
korvex_driver_cases(kx_fleet_cases fleet_test.py)
foreach(case IN LISTS kx_fleet_cases)
  add_test(NAME fleet.${case}
    COMMAND ${kx_fleet_test} ${case} --program $<TARGET_FILE:korvex_fleet_test>
            --array-size ${kx_fleet_test_size} --other-program $<TARGET_FILE:korvex_fleet>
            --version ${PROJECT_VERSION})
endforeach()
# The deliverable itself, with the 64-bit team build's arrays (2.9 GB for the three ranks).
add_test(NAME fleet.deliverable.run
  COMMAND ${kx_fleet_test} run --program $<TARGET_FILE:korvex_fleet>
          --array-size ${KORVEX_64BIT_ARRAY_SIZE} --version ${PROJECT_VERSION})
list(TRANSFORM kx_fleet_cases PREPEND fleet.)
set_tests_properties(${kx_fleet_cases} fleet.deliverable.run PROPERTIES TIMEOUT 900
  SKIP_RETURN_CODE 77 RESOURCE_LOCK fleet_processors ENVIRONMENT "${kx_fleet_env}")
