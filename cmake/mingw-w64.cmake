# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for std::mutex
# and std::thread). The tests run through wine:
#   cmake -S . -B build-win --toolchain cmake/mingw-w64.cmake && cmake --build build-win
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CULLER_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CULLER_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CULLER_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CULLER_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CULLER_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(CULLER_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(CULLER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CULLER_WINE})
endif()
