/* FLM image layout: the code (with its constants) in PrgCode from address 0,
 * position independent; the device description in DevDscr; no writable data.
 * Any other input section is refused (--orphan-handling=error). */
SECTIONS
{
  PrgCode 0 : {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  PrgData : { *(.data .data.*) *(.bss .bss.* COMMON) *(.got .got.plt .igot.plt) }
  DevDscr : { KEEP(*(DevDscr)) }
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) *(.comment) *(.iplt) *(.rel.*) *(.note.*) }
}
ASSERT(SIZEOF(PrgData) == 0, "an FLM algorithm keeps no writable data")
ASSERT(SIZEOF(DevDscr) == 4256, "DevDscr holds one FlashDevice record")
