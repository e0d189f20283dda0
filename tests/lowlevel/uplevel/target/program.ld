/* Flash at 0 and RAM at 0x20000000, as the simulator's plain Cortex-M chip. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(Reset_Handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM
  /* RAM code on a page of its own: stores to the data above never touch it. */
  _siramfunc = LOADADDR(.ramfunc);
  .ramfunc ORIGIN(RAM) + 0x2000 : { _sramfunc = .; *(.ramfunc*) . = ALIGN(4); _eramfunc = .; } > RAM AT > FLASH
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
