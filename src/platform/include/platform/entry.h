// The programs' entry. The platform layer owns main(): it prepares the
// standard streams and hands the command line over as UTF-8, then calls
// program_main(), which each program defines in place of main().
#pragma once

int program_main(int argc, char** argv);
