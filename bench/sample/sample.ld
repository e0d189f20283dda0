/* Link layout of the sample program for an LM3S part with 96 KB of flash. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 96K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}

PHDRS
{
    code PT_LOAD;
    data PT_LOAD;
    config PT_LOAD;
}

ENTRY(Reset_Handler)

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH :code

    /* The initial values of .data follow the code in the same sector, with a
     * gap between them. */
    .data : AT(ALIGN(LOADADDR(.text) + SIZEOF(.text), 0x40) + 0x40) {
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM :data
    _sidata = LOADADDR(.data);

    .config 0x1000 : { KEEP(*(.config)) } > FLASH :config

    .bss (NOLOAD) : {
        _sbss = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM :NONE

    _estack = ORIGIN(RAM) + LENGTH(RAM);

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note.*) }
}
