# Cross-builds the Windows programs (x86-64) with Debian's MinGW-w64, in
# its POSIX thread flavour (g++-mingw-w64-x86-64-posix): the default win32
# flavour of GCC 12 has no std::mutex, std::condition_variable or
# std::thread.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything static: with only -static-libstdc++ -static-libgcc the program
# still needs libwinpthread-1.dll, and without it fails to start (exit 53,
# silently).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
