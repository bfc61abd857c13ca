# Cross-builds for 64-bit Windows on Debian with MinGW-w64 (the POSIX-threads
# flavour, so that std::thread works).  Packages: g++-mingw-w64-x86-64-posix
# and libz-mingw-w64-dev; scripts/checks/windows installs them and builds
# GoogleTest with this same file.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Libraries and packages are looked up only below the MinGW tree and below the
# folders in CMAKE_PREFIX_PATH (a GoogleTest built for Windows, say), never
# among the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVA_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A program that needs no DLL beside it: the C++ and GCC run-time libraries
# and the threads library are linked in; only system DLLs remain.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# The tests link zlib, their oracle: its static archive rather than its
# import library, so that they too run without a DLL beside them.
set(ZLIB_USE_STATIC_LIBS ON)

# 64-bit file offsets: without this, off_t and the C library's fseeko/ftello
# are 32 bits wide here, and files from 2 GiB on could not be sized.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
