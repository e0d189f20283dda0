/*
 * Link layout of a toolkit-format flash algorithm.
 *
 * The host copies .text, .rodata, .data, .got and .bss back to back into target
 * RAM in this order, so they are linked from address 0, contiguous, each a
 * multiple of 4 bytes long. .driver_info keeps its bytes in the file but is
 * never loaded. Any other input section is refused (--orphan-handling=error).
 */
ENTRY(ExecFunction)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.ExecFunction))
        KEEP(*(.text.BreakHere))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    }
    .rodata : { *(.rodata .rodata.*) . = ALIGN(4); }
    .data : { *(.data .data.*) . = ALIGN(4); }
    .got : { *(.got.plt) *(.igot.plt) *(.got) . = ALIGN(4); }
    .bss : { *(.bss .bss.* COMMON) . = ALIGN(4); }

    .driver_info 0 (INFO) : { KEEP(*(.driver_info)) }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) *(.comment) *(.iplt) *(.rel.*) *(.note.*) }
}

ASSERT(SIZEOF(.driver_info) == 4264, "an algorithm holds exactly one FlashAlgorithm in .driver_info")
