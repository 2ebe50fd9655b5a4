/* The entry of a .COM program, and the memory routines the compiler calls.

   DOS loads the image at offset 100h of the program segment prefix's segment, with CS, DS, ES
   and SS all holding that segment, and gives the program a memory block that starts at the
   prefix; the prefix's word at offset 2 holds the segment just past the block. DOS may leave SP
   at the top of the 64 KB segment even when the block ends below it, so the entry moves the
   stack to the top of the block (or of the segment, when that comes first) before anything is
   pushed, with interrupts off until it stands there.

   The compiled code is 386 code (operand- and address-size prefixes, 386 opcodes), which an
   8086, 8088 or 80286 cannot run. So the entry, up to dosEntry386, is written with the 8086's
   instructions alone: it places the stack, tells the processor's class by the flags register
   (an 8086 or 8088 keeps bits 12 to 15 of FLAGS set, an 80286 in real mode keeps them clear, a
   386 or later lets them be written, bit 14 at least, in virtual-8086 mode too) and, below a
   386, writes one line through DOS and ends with return code 0, having written nothing but its
   few words of stack at the top of its own block.

   Until the memory check has passed, nothing is written outside the loaded image and that
   stack: the zeroed data may reach beyond a short block. With fewer paragraphs than
   dosCheckedParagraphs (the linker script's) from the prefix, the program ends at once through
   rt::refuseStart, which shows the start-up message and needs no static storage. Otherwise the
   entry clears the zeroed data, records the stack's top for the text store beneath it, runs
   the constructors of any static objects and calls the program. The high half of ESP is zero
   from dosEntry386 on (the compiled code addresses the stack through ESP).

   The compiled code calls with 32-bit near calls (4-byte return addresses) and passes every
   argument as a doubleword on the stack. */

    .code16

    .section .text.entry, "ax", @progbits
    .globl _start
_start:
    cli
    cld
    movw    0x0002, %ax             /* the segment just past the block */
    movw    %cs, %bx
    subw    %bx, %ax                /* paragraphs from the prefix */
    movw    %ax, %dx
    cmpw    $0x0FFF, %dx
    jbe     1f
    movw    $0x0FFF, %dx            /* the stack's top is at most FFF0h */
1:  movb    $4, %cl
    shlw    %cl, %dx
    movw    %dx, %sp
    sti
    /* The processor's class, from what stays of bits 12 to 15 of FLAGS once they are written. */
    pushf
    popw    %bx                     /* FLAGS as found, put back after the test */
    movw    %bx, %cx
    andw    $0x0FFF, %cx            /* bits 12 to 15 cleared */
    pushw   %cx
    popf
    pushf
    popw    %cx
    andw    $0xF000, %cx
    cmpw    $0xF000, %cx
    je      2f                      /* all four still set: an 8086 or 8088 */
    movw    %bx, %cx
    orw     $0xF000, %cx            /* bits 12 to 15 set */
    pushw   %cx
    popf
    pushf
    popw    %cx
    pushw   %bx
    popf
    testw   $0xF000, %cx
    jnz     dosEntry386             /* some stayed set: a 386 or later */
2:  pushw   %bx                     /* below a 386: FLAGS back, the line, return code 0 */
    popf
    movw    $dosProcessorMessage, %dx
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4C00, %ax
    int     $0x21
    int     $0x20                   /* DOS 1, which has no function 4Ch */

/* From here on the processor is a 386 or later. */
    .globl dosEntry386
dosEntry386:
    movzwl  %dx, %esp
    cmpw    $dosCheckedParagraphs, %ax
    jae     2f
    calll   _ZN2rt11refuseStartEv   /* never comes back */
2:  movw    %dx, %bx
    movw    $dosBssStart, %di
    movw    $dosDataEnd, %cx
    subw    %di, %cx
    xorw    %ax, %ax
    rep stosb
    movw    %bx, dosStackTop
    movw    $dosInitArrayStart, %si
3:  cmpw    $dosInitArrayEnd, %si
    jae     4f
    pushw   %si
    calll   *(%si)
    popw    %si
    addw    $4, %si
    jmp     3b
4:  calll   _ZN2rt7startUpEv
    movw    $0x4C00, %ax            /* the program never comes back here */
    int     $0x21

/* Function 09h's text ends at the dollar sign. */
    .section .rodata.dosProcessorMessage, "a", @progbits
dosProcessorMessage:
    .ascii  "This program needs an 80386 or later processor.\r\n$"

    .section .text.refuseStartDefault, "ax", @progbits
    .weak _ZN2rt11refuseStartEv
_ZN2rt11refuseStartEv:
    movw    $0x4CFF, %ax
    int     $0x21

    .section .bss.dosStackTop, "aw", @nobits
    .globl dosStackTop
    .balign 2
dosStackTop:
    .skip 2

/* void* memcpy(void* to, const void* from, size_t count): ES = DS and DF = 0 hold throughout. */
    .section .text.memcpy, "ax", @progbits
    .globl memcpy
memcpy:
    pushl   %esi
    pushl   %edi
    movl    12(%esp), %edi
    movl    16(%esp), %esi
    movl    20(%esp), %ecx
    movl    %edi, %eax
    addr32 rep movsb
    popl    %edi
    popl    %esi
    retl

/* void* memmove(void* to, const void* from, size_t count): backward when the places overlap
   with the target above the source. */
    .section .text.memmove, "ax", @progbits
    .globl memmove
memmove:
    pushl   %esi
    pushl   %edi
    movl    12(%esp), %edi
    movl    16(%esp), %esi
    movl    20(%esp), %ecx
    movl    %edi, %eax
    cmpl    %esi, %edi
    jbe     1f
    leal    -1(%esi,%ecx), %esi
    leal    -1(%edi,%ecx), %edi
    std
    addr32 rep movsb
    cld
    jmp     2f
1:  addr32 rep movsb
2:  popl    %edi
    popl    %esi
    retl

/* void* memset(void* to, int value, size_t count) */
    .section .text.memset, "ax", @progbits
    .globl memset
memset:
    pushl   %edi
    movl    8(%esp), %edi
    movb    12(%esp), %al
    movl    16(%esp), %ecx
    movl    %edi, %edx
    addr32 rep stosb
    movl    %edx, %eax
    popl    %edi
    retl

/* int memcmp(const void* a, const void* b, size_t count): the first differing bytes decide,
   as unsigned values. */
    .section .text.memcmp, "ax", @progbits
    .globl memcmp
memcmp:
    pushl   %esi
    pushl   %edi
    movl    12(%esp), %esi
    movl    16(%esp), %edi
    movl    20(%esp), %ecx
    xorl    %eax, %eax
    testl   %ecx, %ecx
    jz      1f
    addr32 repe cmpsb
    je      1f
    movzbl  -1(%esi), %eax
    movzbl  -1(%edi), %edx
    subl    %edx, %eax
1:  popl    %edi
    popl    %esi
    retl

    .section .note.GNU-stack, "", @progbits
