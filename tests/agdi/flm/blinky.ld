ENTRY(Reset_Handler)
SECTIONS
{
  .vectors 0x00000000 : { KEEP(*(.vectors)) }
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  .bss 0x20004000 (NOLOAD) : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
