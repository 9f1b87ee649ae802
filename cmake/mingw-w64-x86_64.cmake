# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WALLROT_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${WALLROT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WALLROT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WALLROT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WALLROT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The one static-link setting of the Windows build: every executable, the
# programs and the test suites that run under Wine, stands alone, with no
# DLL of the compiler's beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine; the suites set up its prefix.
find_program(WALLROT_WINE wine)
if(WALLROT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WALLROT_WINE})
endif()
