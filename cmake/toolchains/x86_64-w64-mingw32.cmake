# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with MinGW-w64 (posix thread model), run under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KX_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
# Debian keeps the 64-bit loader in Wine's lib directory; the "wine" on PATH would start a
# 64-bit program through start.exe, three times slower per process.
find_program(KORVEX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KORVEX_WINE)
  find_program(KORVEX_WINE NAMES wine REQUIRED)
endif()
