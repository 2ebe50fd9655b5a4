/* The entry of a .COM program, and the memory routines the compiler calls.

   DOS loads the image at offset 100h of the program segment prefix's segment, with CS, DS, ES
   and SS all holding that segment, and gives the program a memory block that starts at the
   prefix; the prefix's word at offset 2 holds the segment just past the block. DOS may leave SP
   at the top of the 64 KB segment even when the block ends below it, so the entry moves the
   stack to the top of the block (or of the segment, when that comes first) before anything is
   pushed, with interrupts off until it stands there.

   Until the memory check has passed, nothing is written outside the loaded image and that
   stack: the zeroed data may reach beyond a short block. With fewer paragraphs than
   dosCheckedParagraphs (the linker script's) from the prefix, the program ends at once through
   rt::refuseStart, which shows the start-up message and needs no static storage. Otherwise the
   entry clears the zeroed data, records the stack's top for the text store beneath it, runs
   the constructors of any static objects and calls the program. The high half of ESP is zero
   throughout (the compiled code addresses the stack through ESP).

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
1:  shlw    $4, %dx
    movzwl  %dx, %esp
    sti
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

/* A program built without the runtime's start-up (a test helper) ends with return code 255
   when it is given too little memory. */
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
