# SPDX-License-Identifier: MIT
# Tests of the benchmark.

# A small build of the team program: fast tests, block lengths that cross the streaming
# thresholds with four threads, and tails of length mod 8 = 2.
korvex_variant(korvex_test_team OUTPUT_NAME korvex_test_team ARRAY_SIZE 100002
               TEAM HOST_REPORT NEGATIVE_TIME_WARNING)

korvex_gtest(benchmark_unit_test
  SOURCES unit/arrays_test.cpp unit/kernels_test.cpp unit/timer_test.cpp unit/report_test.cpp unit/validate_test.cpp
          unit/results_record_test.cpp unit/vector_width_test.cpp
  LINK korvex_test_team_lib)

# The kind of store each loop runs on blocks at both sides of its streaming threshold, read
# off the instructions that run (stepped through under ptrace): x86-64 Linux only.
if(NOT WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  korvex_gtest(store_kind_test SOURCES unit/store_kind_test.cpp LINK korvex_test_team_lib)
endif()

# korvex_report_test(<name> <program target> <golden file> [ENV <VAR=value...>])
function(korvex_report_test name target golden)
  cmake_parse_arguments(R "" "" "ENV" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/check_report.py
            --golden ${KX_E2E}/golden/${golden} -- ${KX_RUN} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${KX_TEST_FIXTURE}"
    ENVIRONMENT "${R_ENV}")
endfunction()

korvex_report_test(report.team.golden korvex_test_team team_2_threads.txt
  ENV OMP_NUM_THREADS=2 MP_BIND=no)

# The loops' machine code in every deliverable: non-temporal prefetch, streaming stores, fence;
# the classic loops two doubles per store, and natively each wider width's loops with stores
# of that width. (Not in sanitizer builds, whose instrumented code is not what ships.)
set(kx_code_widths classic)
if(NOT WIN32)
  list(APPEND kx_code_widths avx2 avx512)
endif()
foreach(program korvex_omp32 korvex_omp64 korvex_single32 korvex_omp64_sized)
  if(NOT TARGET ${program} OR KORVEX_SANITIZE)
    continue()
  endif()
  foreach(width IN LISTS kx_code_widths)
    set(name codegen.${program}.${width})
    if(width STREQUAL "classic")
      set(name codegen.${program})
    endif()
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/check_codegen.py ${CMAKE_OBJDUMP}
              $<TARGET_FILE:${program}> ${width})
  endforeach()
endforeach()

# The deliverables' arrays on huge pages, seen from outside during a full-size run; and the
# same run, complete, where the system refuses them. Linux only: the Windows builds keep
# ordinary pages.
if(NOT WIN32)
  foreach(program korvex_omp64 korvex_omp32 korvex_single32)
    if(NOT TARGET ${program})
      continue()
    endif()
    get_target_property(defs ${program}_lib INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER defs INCLUDE REGEX "^ARRAY_SIZE=")
    string(REPLACE "ARRAY_SIZE=" "" elements "${defs}")
    math(EXPR array_bytes "3 * 8 * ${elements}")
    add_test(NAME huge_pages.${program}
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/huge_pages.py --array-bytes ${array_bytes}
              -- $<TARGET_FILE:${program}>)
    set_tests_properties(huge_pages.${program} PROPERTIES
      ENVIRONMENT "OMP_NUM_THREADS=2;MP_BIND=no" SKIP_RETURN_CODE 77)
  endforeach()
  # The sized build's block, made at start-up, at the 32-bit builds' size.
  if(TARGET korvex_omp64_sized)
    add_test(NAME huge_pages.korvex_omp64_sized
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/huge_pages.py --array-bytes 240000000
              -- $<TARGET_FILE:korvex_omp64_sized>)
    set_tests_properties(huge_pages.korvex_omp64_sized PROPERTIES
      ENVIRONMENT "OMP_NUM_THREADS=2;MP_BIND=no;KORVEX_ARRAY_SIZE=10000000" SKIP_RETURN_CODE 77)
  endif()

  # The bench harness's own steps that run no program: reading a report, its records on disk,
  # the analysis and the table.
  add_test(NAME bench.harness COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/bench_harness_test.py)
endif()

# The reference's two ways of timing a pass, on small arrays: every loop this processor runs
# leaves the arrays' values right, and the spinning barrier ends (a lost wake-up would hang).
if(TARGET korvex_reference)
  foreach(team region spin)
    add_test(NAME bench.reference.${team}
      COMMAND $<TARGET_FILE:korvex_reference> --elements 20000 --trials 3 --team ${team})
    set_tests_properties(bench.reference.${team} PROPERTIES
      ENVIRONMENT "OMP_NUM_THREADS=3;MP_BIND=no" TIMEOUT 60
      PASS_REGULAR_EXPRESSION "team=${team} .*values: ok"
      FAIL_REGULAR_EXPRESSION "values: WRONG")
  endforeach()
endif()

# The results record (KORVEX_RESULTS): from every build a record that agrees with the report
# of its run, and a file that cannot be written; the team build also without the variable
# (the golden report, no file), with a binding that fails, four runs into one file (also one
# whose last line lacks its end), a report to a broken pipe, a full file system, a file name
# outside ASCII, and a fatal start-up. Natively, a record cut short by a file size limit and a
# computer name with quotes, a backslash and a control character (Wine's server would meet
# the limit itself, and Wine makes its own computer name from the host's).
set(kx_record_windows)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(kx_record_windows --windows)
endif()
# korvex_record_test(<name> <case> <program target> <team> [GOLDEN <file>]
#                    [CLOCK_SHIM <library target>]): a case of tests/e2e/check_record.py, one
# of those it lists, run against one build with one team. The builds and teams each case runs
# with are chosen here, so its tests carry names of their own; natively every case runs with
# one at least (tests/CMakeLists.txt checks it).
korvex_driver_cases(kx_record_cases check_record.py)
function(korvex_record_test name case target team)
  cmake_parse_arguments(T "" "GOLDEN;CLOCK_SHIM" "" ${ARGN})
  if(NOT case IN_LIST kx_record_cases)
    message(FATAL_ERROR "${name}: tests/e2e/check_record.py has no case ${case}")
  endif()
  set_property(GLOBAL APPEND PROPERTY KX_RECORD_CASES_RUN ${case})
  set(options)
  if(T_GOLDEN)
    list(APPEND options --golden ${KX_E2E}/golden/${T_GOLDEN})
  endif()
  if(T_CLOCK_SHIM)
    list(APPEND options --clock-shim $<TARGET_FILE:${T_CLOCK_SHIM}>)
  endif()
  get_target_property(program ${target} OUTPUT_NAME)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/check_record.py ${case} --program ${program}
            --team ${team} ${options} ${kx_record_windows} -- ${KX_RUN} $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${KX_TEST_FIXTURE}"
    SKIP_RETURN_CODE 77)
endfunction()

korvex_record_test(record.team.agrees agree korvex_test_team bound GOLDEN team_2_threads.txt)
korvex_record_test(record.team.binding_failed agree korvex_test_team bind_fails)
korvex_record_test(record.team.absent absent korvex_test_team unbound GOLDEN team_2_threads.txt)
korvex_record_test(record.team.concurrent concurrent korvex_test_team unbound)
korvex_record_test(record.team.no_line_end no_line_end korvex_test_team unbound)
korvex_record_test(record.team.broken_pipe broken_pipe korvex_test_team unbound)
korvex_record_test(record.team.disk_full disk_full korvex_test_team unbound)
korvex_record_test(record.team.non_ascii non_ascii korvex_test_team unbound)
korvex_record_test(record.team.locked locked korvex_test_team unbound)
korvex_record_test(record.team.fifo fifo korvex_test_team unbound)
korvex_record_test(record.team.fatal_start_up fatal korvex_test_team unbound)
if(NOT CMAKE_CROSSCOMPILING)
  korvex_record_test(record.team.cut_short cut_short korvex_test_team unbound)
  korvex_record_test(record.team.hostile_host hostile_host korvex_test_team unbound)
endif()

# Native and Windows writers of one file at once, many lines each (tests/e2e/mixed_writers.py):
# the append probe built for Windows, and for Linux with the host's compiler from the same
# sources (the native platform layer's append).
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(kx_platform "${PROJECT_SOURCE_DIR}/benchmark/platform")
  add_executable(append_probe e2e/append_probe.cpp ${kx_platform}/platform_win32.cpp)
  target_include_directories(append_probe PRIVATE "${PROJECT_SOURCE_DIR}/benchmark")
  find_program(KX_HOST_CXX NAMES g++ c++)
  if(KX_HOST_CXX)
    set(kx_native_probe "${CMAKE_CURRENT_BINARY_DIR}/append_probe_linux")
    add_custom_command(OUTPUT ${kx_native_probe}
      COMMAND ${KX_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -I${PROJECT_SOURCE_DIR}/benchmark
              ${KX_E2E}/append_probe.cpp ${kx_platform}/platform_posix.cpp -o ${kx_native_probe}
      DEPENDS ${KX_E2E}/append_probe.cpp ${kx_platform}/platform_posix.cpp
              ${kx_platform}/platform.h
      COMMENT "Building the native append probe with the host's compiler")
    add_custom_target(append_probe_native ALL DEPENDS ${kx_native_probe})
    add_test(NAME record.mixed_writers
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/mixed_writers.py --native ${kx_native_probe}
              -- ${KX_RUN} $<TARGET_FILE:append_probe>)
  else()
    add_test(NAME record.mixed_writers
      COMMAND ${Python3_EXECUTABLE} -c
              "print('no host C++ compiler for the native writer (scripts/install-deps.sh native)'); raise SystemExit(77)")
  endif()
  set_tests_properties(record.mixed_writers PROPERTIES FIXTURES_REQUIRED "${KX_TEST_FIXTURE}"
    SKIP_RETURN_CODE 77)
endif()

# korvex-compare, on record files made for the test and on the records of two real runs.
# Natively only: the command runs on the machine that keeps the records.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME record.compare
    COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/korvex_compare_test.py
            --program $<TARGET_FILE:korvex_test_team>)
endif()
