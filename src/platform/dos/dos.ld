/* Small-model MZ executable: a 32-byte header, the code segment, then the
   data segment, each starting at offset 0 of its own segment. The loader
   sets CS:IP and SS:SP from the header (no relocations are needed); the
   start-up code sets DS = ES = SS. The data segment is a full 64 KiB:
   .data in the file, then .bss, the heap and the stack at its top. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                         /* "MZ" */
    SHORT(__file_size % 512)              /* bytes in the last page */
    SHORT((__file_size + 511) / 512)      /* pages */
    SHORT(0)                              /* relocations */
    SHORT(2)                              /* header paragraphs */
    SHORT(__extra_paragraphs)             /* minimum allocation */
    SHORT(__extra_paragraphs)             /* maximum: no more than that */
    SHORT(__data_paragraph)               /* SS, relative to the image */
    SHORT(__stack_top)                    /* SP */
    SHORT(0)                              /* checksum */
    SHORT(_start)                         /* IP */
    SHORT(0)                              /* CS */
    SHORT(0x1C)                           /* relocation table */
    SHORT(0)                              /* overlay */
    LONG(0)
  }

  .text 0 : AT(32)
  {
    *(.startup)
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __data_paragraph = __code_size / 16;

  .data 0 : AT(32 + __code_size)
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_file_size = SIZEOF(.data);

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  /* Each program may set its own with --defsym before this script. */
  __stack_size = DEFINED(__stack_size) ? __stack_size : 0x1000;
  __stack_top = 0xFFFE;
  __heap_start = __bss_end;
  __heap_end = 0x10000 - __stack_size;
  __file_size = 32 + __code_size + __data_file_size;
  __extra_paragraphs = (0x10000 - __data_file_size) / 16;

  ASSERT(__code_size <= 0x10000, "the code is larger than one 64 KiB segment")
  ASSERT(__bss_end + 0x2000 <= __heap_end, "the data is larger than one 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors) *(.gnu*) }
}
