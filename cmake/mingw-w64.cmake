# What the cross builds for Windows share, with Debian's mingw-w64. The
# toolchain file of each target sets CMAKE_SYSTEM_PROCESSOR (i686, x86_64)
# and includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(DUPSUM_MINGW_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# of this GCC lacks. Its winpthreads is linked in statically like the rest.
set(CMAKE_C_COMPILER ${DUPSUM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUPSUM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DUPSUM_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DUPSUM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes linked in, so that an .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, in a prefix inside the build tree; the
# wrapper takes the wine and the prefix that the program's own kind needs
# (32 or 64 bits).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
