# One function defines every benchmark build: the library of its modules, compiled with the
# build's settings, and the program that runs it.

set(KORVEX_BENCHMARK_SOURCES
  benchmark/arrays.cpp
  benchmark/host_report.cpp
  benchmark/kernels.cpp
  benchmark/report.cpp
  benchmark/team.cpp
  benchmark/team_env.cpp
  benchmark/timer.cpp
  benchmark/validate.cpp)
if(WIN32)
  list(APPEND KORVEX_BENCHMARK_SOURCES benchmark/platform/platform_win32.cpp)
else()
  list(APPEND KORVEX_BENCHMARK_SOURCES benchmark/platform/platform_posix.cpp)
endif()
list(TRANSFORM KORVEX_BENCHMARK_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

# korvex_variant(<name> OUTPUT_NAME <file name> ARRAY_SIZE <n> [ARRAY_OFFSET <n>]
#                [TRIAL_COUNT <n>] [TEAM] [HOST_REPORT] [PIN_PROCESS]
#                [NEGATIVE_TIME_WARNING] [COPY_WITH_MEMCPY] [M32] [NO_PROGRAM])
# Creates the static library <name>_lib (every module but main) and the program <name>.
function(korvex_variant name)
  cmake_parse_arguments(V
    "TEAM;HOST_REPORT;PIN_PROCESS;NEGATIVE_TIME_WARNING;COPY_WITH_MEMCPY;M32;NO_PROGRAM"
    "OUTPUT_NAME;ARRAY_SIZE;ARRAY_OFFSET;TRIAL_COUNT" "" ${ARGN})
  if(NOT DEFINED V_ARRAY_OFFSET)
    set(V_ARRAY_OFFSET 0)
  endif()
  if(NOT DEFINED V_TRIAL_COUNT)
    set(V_TRIAL_COUNT 40)
  endif()
  set(flags TEAM HOST_REPORT PIN_PROCESS NEGATIVE_TIME_WARNING COPY_WITH_MEMCPY)

  add_library(${name}_lib STATIC ${KORVEX_BENCHMARK_SOURCES})
  target_include_directories(${name}_lib PUBLIC "${PROJECT_SOURCE_DIR}/benchmark")
  target_compile_definitions(${name}_lib PUBLIC
    ARRAY_SIZE=${V_ARRAY_SIZE} ARRAY_OFFSET=${V_ARRAY_OFFSET} TRIAL_COUNT=${V_TRIAL_COUNT})
  foreach(flag IN LISTS flags)
    if(V_${flag})
      target_compile_definitions(${name}_lib PUBLIC KORVEX_${flag}=1)
    else()
      target_compile_definitions(${name}_lib PUBLIC KORVEX_${flag}=0)
    endif()
  endforeach()
  # Exact double arithmetic in every element: SSE2 registers, no x87 excess precision and
  # no fused multiply-add.
  target_compile_options(${name}_lib PUBLIC -msse2 -mfpmath=sse -ffp-contract=off)
  if(V_M32)
    target_compile_options(${name}_lib PUBLIC -m32)
    target_link_options(${name}_lib PUBLIC -m32)
  endif()
  # The OpenMP run time is linked statically everywhere: on Windows so that no DLL ships,
  # on Linux so that the team's start-up can take its variables before the run time reads them.
  if(V_TEAM)
    target_compile_options(${name}_lib PUBLIC -fopenmp)
    # The run time's thread creation passes through the platform layer, so that a worker
    # that cannot be created ends the run with the team's own message.
    target_sources(${name}_lib PRIVATE
      "${PROJECT_SOURCE_DIR}/benchmark/platform/thread_creation_watch.cpp")
    target_link_options(${name}_lib PUBLIC -Wl,--wrap=pthread_create)
    if(WIN32)
      target_link_options(${name}_lib PUBLIC -fopenmp)
      # The run time's waits pass through the platform layer too, which polls before they
      # sleep (winpthreads sleeps in the kernel at once). The C++ run time locks mutexes as
      # well, in every program that links this library, so the wrappers are compiled into
      # each program rather than left in the archive for the linker to find or not.
      target_sources(${name}_lib INTERFACE
        "${PROJECT_SOURCE_DIR}/benchmark/platform/run_time_wait_win32.cpp")
      target_link_options(${name}_lib PUBLIC -Wl,--wrap=sem_wait,--wrap=pthread_mutex_lock)
    else()
      target_link_libraries(${name}_lib PUBLIC -Wl,-Bstatic gomp -Wl,-Bdynamic Threads::Threads)
    endif()
  else()
    target_compile_options(${name}_lib PUBLIC -Wno-unknown-pragmas)
  endif()

  if(NOT V_NO_PROGRAM)
    add_executable(${name} "${PROJECT_SOURCE_DIR}/benchmark/main.cpp")
    target_link_libraries(${name} PRIVATE ${name}_lib)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "${V_OUTPUT_NAME}"
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  endif()
endfunction()
