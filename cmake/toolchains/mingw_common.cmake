# SPDX-License-Identifier: MIT
# What both MinGW-w64 cross builds share; each toolchain file sets KX_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR, includes this, then finds its Wine loader.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${KX_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KX_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KX_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Ship no DLLs: the C++ run time, winpthreads and libgomp are linked into each program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
