# Cross build of the same sources as a 64-bit Windows console program: the
# build that the Windows suites run on under wine64 where the host runs no
# 32-bit code (scripts/windows-road). Not shipped.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
