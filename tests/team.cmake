# SPDX-License-Identifier: MIT
# Tests of the thread team: the readers and the start-up decision (unit tables), the Windows
# waits' semaphores, the start-up table against the probe program and the benchmark (natively
# and under Wine), a worker that cannot be created, and the fuzz corpus replayed through the
# fuzz targets' entry points.

korvex_gtest(team_unit_test
  SOURCES unit/team_env_test.cpp unit/team_decide_test.cpp
  LINK korvex_test_team_lib)
# The start-up rows, which tests/e2e/team_startup.py reads too; read when the test runs (a
# Windows build under Wine reaches the file through drive Z:, the root).
set(kx_team_rows "${CMAKE_CURRENT_SOURCE_DIR}/team_startup_rows.json")
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(kx_team_rows "Z:${kx_team_rows}")
endif()
target_compile_definitions(team_unit_test PRIVATE KORVEX_TEAM_STARTUP_ROWS="${kx_team_rows}")

# The Windows waits' own semaphores, through the same link as the team builds. A lost wake-up
# hangs a case, so the cases end by the timeout. The test's link alone also routes the waits'
# kernel calls through the test, which makes them fail on demand; ntdll counts handles under
# Wine.
if(WIN32)
  korvex_gtest(run_time_waits_test SOURCES unit/run_time_waits_test.cpp
    LINK korvex_test_team_lib ntdll TIMEOUT 300)
  target_link_options(run_time_waits_test PRIVATE -Wl,--wrap=kernel_semaphore_make
    -Wl,--wrap=kernel_semaphore_release -Wl,--wrap=kernel_semaphore_wait)
endif()

# The probe: the team's start-up, then per region each thread's OS thread and processors.
add_executable(team_probe e2e/team_probe.cpp)
target_link_libraries(team_probe PRIVATE korvex_test_team_lib)
if(WIN32)
  target_link_libraries(team_probe PRIVATE ntdll)
endif()

set(kx_team_startup ${Python3_EXECUTABLE} ${KX_E2E}/team_startup.py)
set(kx_team_windows)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(kx_team_windows --windows)
endif()

# korvex_team_startup_test(<name> <kind> <program target> [DELIVERABLE])
function(korvex_team_startup_test name kind target)
  cmake_parse_arguments(S "DELIVERABLE" "" "" ${ARGN})
  set(cases all)
  if(S_DELIVERABLE)
    set(cases deliverable)
  endif()
  add_test(NAME ${name}
    COMMAND ${kx_team_startup} --kind ${kind} --cases ${cases} ${kx_team_windows}
            --run ${KX_RUN} -- $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${KX_TEST_FIXTURE}" TIMEOUT 600)
endfunction()

korvex_team_startup_test(team.startup.probe probe team_probe)
korvex_team_startup_test(team.startup.benchmark benchmark korvex_test_team)
foreach(deliverable korvex_omp32 korvex_omp64)
  if(TARGET ${deliverable})
    korvex_team_startup_test(team.startup.${deliverable} benchmark ${deliverable} DELIVERABLE)
  endif()
endforeach()

# A worker that cannot be created: the run ends with the team's message and status 127
# before any output. Natively the limits make every thread stack too large for the address
# space; AddressSanitizer needs more address space than that, so the sanitizer build skips
# it. Under Wine a 32-bit program whose stacks reserve 768 MB each has room for no second
# worker; a 64-bit one has room for thousands, so only the 32-bit build can show it.
set(kx_thr_create_check ${Python3_EXECUTABLE} ${KX_E2E}/check_report.py
    --golden ${KX_E2E}/golden/team_no_output.txt
    --stderr ${KX_E2E}/golden/team_thr_create.txt --status 127)
if(NOT CMAKE_CROSSCOMPILING AND NOT KORVEX_SANITIZE)
  add_test(NAME team.thread_creation_fails
    COMMAND ${kx_thr_create_check} --
            sh -c "ulimit -s 4000000 && ulimit -v 2000000 && exec \"$0\"" $<TARGET_FILE:korvex_test_team>)
  set_tests_properties(team.thread_creation_fails PROPERTIES
    ENVIRONMENT "OMP_NUM_THREADS=4;MP_BIND=no")
elseif(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_executable(team_probe_huge_stacks e2e/team_probe.cpp)
  target_link_libraries(team_probe_huge_stacks PRIVATE korvex_test_team_lib ntdll)
  target_link_options(team_probe_huge_stacks PRIVATE -Wl,--stack,0x30000000)
  add_test(NAME team.thread_creation_fails
    COMMAND ${kx_thr_create_check} -- ${KX_RUN} $<TARGET_FILE:team_probe_huge_stacks>)
  set_tests_properties(team.thread_creation_fails PROPERTIES
    FIXTURES_REQUIRED "${KX_TEST_FIXTURE}" ENVIRONMENT "OMP_NUM_THREADS=4;MP_BIND=no")
endif()

# The fuzz corpus, replayed through each fuzz target's entry point by a plain driver, so the
# normal run (any compiler, the sanitizer build too) checks every kept input. The targets
# compare with the C library's strtoll, whose white space and sign rules are those of the
# native C library, so the replay runs natively only.
if(NOT CMAKE_CROSSCOMPILING)
  foreach(reader integer list)
    file(GLOB kx_corpus CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${reader}/*")
    add_executable(team_${reader}_fuzz_replay fuzz/${reader}_fuzz.cpp fuzz/replay.cpp)
    target_link_libraries(team_${reader}_fuzz_replay PRIVATE korvex_test_team_lib)
    add_test(NAME team.fuzz.${reader}.replay COMMAND team_${reader}_fuzz_replay ${kx_corpus})
  endforeach()
endif()
