# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCALLSIFT_TESTS=OFF
# The program is linked statically, so callsift.exe needs no DLL of the compiler.
# Where Wine is installed, it runs the test programs (gtest discovery, ctest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CALLSIFT_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${CALLSIFT_MINGW_PREFIX}-g++-posix ${CALLSIFT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${CALLSIFT_MINGW_PREFIX}-gcc-posix ${CALLSIFT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${CALLSIFT_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CALLSIFT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CALLSIFT_WINE NAMES wine wine64)
  if(CALLSIFT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLSIFT_WINE})
  endif()
endif()
