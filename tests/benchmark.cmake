# Tests of the benchmark.

# A small build of the team program: fast tests, block lengths that cross the streaming
# thresholds with four threads, and tails of length mod 8 = 2.
korvex_variant(korvex_test_team OUTPUT_NAME korvex_test_team ARRAY_SIZE 100002
               TEAM HOST_REPORT NEGATIVE_TIME_WARNING)

korvex_gtest(benchmark_unit_test
  SOURCES unit/arrays_test.cpp unit/kernels_test.cpp unit/timer_test.cpp unit/report_test.cpp unit/validate_test.cpp
  LINK korvex_test_team_lib)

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

# The loops' machine code in every deliverable: non-temporal prefetch, streaming stores, fence.
# (Not in sanitizer builds, whose instrumented code is not what ships.)
foreach(program korvex_omp32 korvex_omp64 korvex_single32)
  if(TARGET ${program} AND NOT KORVEX_SANITIZE)
    add_test(NAME codegen.${program}
      COMMAND ${Python3_EXECUTABLE} ${KX_E2E}/check_codegen.py ${CMAKE_OBJDUMP}
              $<TARGET_FILE:${program}>)
  endif()
endforeach()
