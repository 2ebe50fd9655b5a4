/* FILLER.COM and the test helpers: one segment, loaded by DOS at offset 100h behind the
   program segment prefix. The file holds code, constants and data; the zeroed data comes last
   so that it stays out of the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .init_array : {
        dosInitArrayStart = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
        KEEP(*(.init_array .ctors))
        dosInitArrayEnd = .;
    }
    .data : {
        *(.data .data.*)
    }
    dosImageEnd = .;
    .bss (NOLOAD) : {
        dosBssStart = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        dosDataEnd = .;
    }
    /* The memory the program really needs from the prefix on: its image and data, its stack,
       and the smallest text store. The main flow's peak in the store is the typed line (at most
       255 bytes), or the block as the 512 joins build it, the old and the new value side by
       side with their headers: about 1.1 KB. */
    dosStackBytes = 1024;
    dosSmallestTextStore = 2048;
    dosNeededEnd = dosDataEnd + dosStackBytes + dosSmallestTextStore;
    /* The memory the entry checks for, from the prefix: FILLER.COM's fixed figure, given to the
       link (--defsym), or the real need of a program that fixes none. The link fails when the
       real need passes it. */
    PROVIDE(dosCheckedEnd = ALIGN(dosNeededEnd, 16));
    dosCheckedParagraphs = dosCheckedEnd / 16;
    ASSERT(dosNeededEnd <= dosCheckedEnd, "the program needs more memory than it checks for at start")
    ASSERT(dosCheckedEnd % 16 == 0 && dosCheckedEnd <= 0x10000, "the memory checked for is no whole number of paragraphs within the segment")
    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.*)
        *(.dtors .dtors.*)
    }
}
