SECTIONS {
  PrgCode 0 : { *(.text*) }
  PrgData : { *(.data*) *(.bss*) *(COMMON) }
  DevDscr : { *(DevDscr) }
  /DISCARD/ : { *(.ARM.*) *(.comment) }
}
