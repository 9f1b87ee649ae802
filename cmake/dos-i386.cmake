# MS-DOS in real mode, small model (one code and one data segment of up to
# 64 KiB each, SS = DS), on a 386 or later: the host g++ with -m16 emits
# 32-bit code with operand-size prefixes that runs in real mode. Nothing of
# the host's C or C++ libraries is linked; src/platform/dos/ supplies the
# start-up code, the linker script that writes the MZ header, and the small
# runtime. The programs come out as WALLROT.EXE and BMZ.EXE.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(WALLROT_DOS ON)

if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-threadsafe-statics \
-fno-use-cxa-atexit -ffunction-sections -fdata-sections -fno-common -mregparm=3 -DWALLROT_DOS=1")
# Small code before speed: the code segment holds 64 KiB, which the
# programs fill only with the whole program optimized at the link (and
# arguments in registers, -mregparm=3 above).
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-Os -DNDEBUG" CACHE STRING "")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -Wl,-m,elf_i386 -Wl,--gc-sections")
set(CMAKE_EXECUTABLE_SUFFIX .EXE)
# The link gives an ELF file with the MZ header at its start in the image
# that objcopy takes out.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET>.elf <LINK_LIBRARIES>"
  "objcopy -O binary <TARGET>.elf <TARGET>")
