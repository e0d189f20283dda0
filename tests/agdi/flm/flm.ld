/* FLM layout: code from offset 0, data right after it, the device description apart. */
SECTIONS
{
  PrgCode 0x00000000 : { *(.text .text.*) *(.rodata .rodata.*) }
  PrgData : { *(.data .data.*) *(.bss .bss.* COMMON) }
  DevDscr 0x00010000 : { KEEP(*(DevDscr)) }
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
