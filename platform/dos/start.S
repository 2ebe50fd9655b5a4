/* The entry of a .COM program, and the memory routines the compiler calls.

   DOS loads the image at offset 100h of the program segment prefix's segment, with CS, DS, ES
   and SS all holding that segment and SP at the top of the segment (or of the memory it gave,
   when that is smaller). The entry clears the direction flag and the zeroed data, keeps the
   stack where DOS put it with the high half of ESP zero (the compiled code addresses the stack
   through ESP), runs the constructors of any static objects and calls the program.

   The compiled code calls with 32-bit near calls (4-byte return addresses) and passes every
   argument as a doubleword on the stack. */

    .code16

    .section .text.entry, "ax", @progbits
    .globl _start
_start:
    cld
    movw    %sp, %bx
    movw    $dosBssStart, %di
    movw    $dosDataEnd, %cx
    subw    %di, %cx
    xorw    %ax, %ax
    rep stosb
    andw    $0xFFF0, %bx
    movw    %bx, dosStackTop
    movzwl  %bx, %esp
    movw    $dosInitArrayStart, %si
1:  cmpw    $dosInitArrayEnd, %si
    jae     2f
    pushw   %si
    calll   *(%si)
    popw    %si
    addw    $4, %si
    jmp     1b
2:  calll   _ZN2rt7startUpEv
    movw    $0x4C00, %ax            /* the program never comes back here */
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
