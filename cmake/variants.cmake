# SPDX-License-Identifier: MIT
include(${CMAKE_CURRENT_LIST_DIR}/run_time.cmake)

# One function defines every benchmark build: the library of its modules, compiled with the
# build's settings, and the program that runs it.

set(KORVEX_BENCHMARK_SOURCES
  benchmark/arrays.cpp
  benchmark/host_report.cpp
  benchmark/platform/processor_brand_x86.cpp
  benchmark/kernels.cpp
  benchmark/report.cpp
  benchmark/report_written.cpp
  benchmark/results_record.cpp
  benchmark/start_up.cpp
  benchmark/team.cpp
  benchmark/team_env.cpp
  benchmark/timer.cpp
  benchmark/validate.cpp
  benchmark/vector_width.cpp)
# The native builds' loops also come in wider store widths, chosen at start-up; the Windows
# builds keep their one loop.
if(WIN32)
  list(APPEND KORVEX_BENCHMARK_SOURCES benchmark/platform/platform_win32.cpp)
  set(KORVEX_VECTOR_WIDTHS 0)
else()
  list(APPEND KORVEX_BENCHMARK_SOURCES benchmark/platform/platform_posix.cpp
       benchmark/platform/processor_vector_x86.cpp benchmark/vector_kernels.cpp
       benchmark/vector_calibration.cpp)
  set(KORVEX_VECTOR_WIDTHS 1)
endif()
list(TRANSFORM KORVEX_BENCHMARK_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/")

# The benchmark's modules that the native tools beside the builds (korvex) use as the builds
# do, compiled without any build's settings: the team's variables read and decided, the array
# size and the memory room, the store widths and what the processor offers, its brand, the
# platform layer. A tool links this library rather than choosing benchmark sources of its own.
if(NOT WIN32)
  add_library(korvex_tool_modules STATIC
    benchmark/team_env.cpp benchmark/array_size.cpp benchmark/vector_width.cpp
    benchmark/platform/platform_posix.cpp benchmark/platform/memory_room_linux.cpp
    benchmark/platform/processor_vector_x86.cpp benchmark/platform/processor_brand_x86.cpp)
  target_include_directories(korvex_tool_modules PUBLIC "${PROJECT_SOURCE_DIR}/benchmark")
endif()

# The JSON library of the results record: Debian's header-only nlohmann-json3-dev. Its
# headers sit in /usr/include, which a cross build must not search (the host's C headers
# would shadow MinGW's), so every build includes them through a directory that holds only
# a link to the library's own directory.
find_path(KORVEX_JSON_HEADER_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH)
if(NOT KORVEX_JSON_HEADER_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: bash scripts/install-deps.sh native")
endif()
set(KORVEX_JSON_INCLUDE_DIR "${CMAKE_BINARY_DIR}/json_include")
file(MAKE_DIRECTORY "${KORVEX_JSON_INCLUDE_DIR}")
file(CREATE_LINK "${KORVEX_JSON_HEADER_DIR}/nlohmann" "${KORVEX_JSON_INCLUDE_DIR}/nlohmann"
     SYMBOLIC)

# korvex_variant(<name> OUTPUT_NAME <file name> ARRAY_SIZE <n> [ARRAY_OFFSET <n>]
#                [TRIAL_COUNT <n>] [TEAM] [HOST_REPORT] [PIN_PROCESS]
#                [NEGATIVE_TIME_WARNING] [COPY_WITH_MEMCPY] [SIZED] [M32] [NO_PROGRAM])
# Creates the static library <name>_lib (every module but main) and the program <name>.
# SIZED (native builds): the arrays are made at start-up, of KORVEX_ARRAY_SIZE elements
# (ARRAY_SIZE where the variable is absent), instead of being static.
function(korvex_variant name)
  cmake_parse_arguments(V
    "TEAM;HOST_REPORT;PIN_PROCESS;NEGATIVE_TIME_WARNING;COPY_WITH_MEMCPY;SIZED;M32;NO_PROGRAM"
    "OUTPUT_NAME;ARRAY_SIZE;ARRAY_OFFSET;TRIAL_COUNT" "" ${ARGN})
  if(NOT DEFINED V_ARRAY_OFFSET)
    set(V_ARRAY_OFFSET 0)
  endif()
  if(NOT DEFINED V_TRIAL_COUNT)
    set(V_TRIAL_COUNT 40)
  endif()
  set(flags TEAM HOST_REPORT PIN_PROCESS NEGATIVE_TIME_WARNING COPY_WITH_MEMCPY)

  set(sources ${KORVEX_BENCHMARK_SOURCES})
  if(V_SIZED)
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/benchmark/arrays.cpp")
    list(APPEND sources "${PROJECT_SOURCE_DIR}/benchmark/sized_arrays.cpp"
         "${PROJECT_SOURCE_DIR}/benchmark/array_size.cpp"
         "${PROJECT_SOURCE_DIR}/benchmark/platform/memory_room_linux.cpp")
    set(size_definitions KORVEX_SIZED_ARRAYS=1 KORVEX_DEFAULT_ARRAY_SIZE=${V_ARRAY_SIZE})
  else()
    set(size_definitions ARRAY_SIZE=${V_ARRAY_SIZE})
  endif()

  add_library(${name}_lib STATIC ${sources})
  target_include_directories(${name}_lib PUBLIC "${PROJECT_SOURCE_DIR}/benchmark")
  target_include_directories(${name}_lib PUBLIC "${KORVEX_JSON_INCLUDE_DIR}")
  target_compile_definitions(${name}_lib PUBLIC
    ${size_definitions} ARRAY_OFFSET=${V_ARRAY_OFFSET} TRIAL_COUNT=${V_TRIAL_COUNT}
    KORVEX_PROGRAM_NAME="${V_OUTPUT_NAME}" KORVEX_VECTOR_WIDTHS=${KORVEX_VECTOR_WIDTHS})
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
  if(V_TEAM)
    target_sources(${name}_lib PRIVATE "${PROJECT_SOURCE_DIR}/benchmark/run_time/start_up_variables.cpp")
    korvex_link_run_time(${name}_lib)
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
