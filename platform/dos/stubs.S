/* The entries of the interrupts the program takes over.

   Each entry saves every register, sets DS and ES to the program's segment and calls
   dosDispatchInterrupt(interrupt, di), which runs the program's handler and answers how to go
   on:
     0              return from the interrupt (IRET), every register as it was;
     100h + value   return from the interrupt with AL = value (the critical-error answer);
     anything else  the far address of the previous handler: the entry restores every register
                    and jumps there, with the interrupt's return frame still on the stack.
   (A far address with segment 0 and an offset below 200h lies in the vector table itself and
   is never a handler, so the codes cannot be mistaken for one.)

   The handler runs on the stack that was interrupted when that is the program's own (the main
   flow, or a BIOS service it called), continuing below it; an interrupt that arrives while DOS
   or another program runs on a stack of its own gets the program's interrupt stack. The divide
   error and overflow handlers leave by the runtime's non-local jump, which puts back the main
   flow's own SP and BP; SS is the program's segment in both cases, so the jump lands on the
   main flow's stack.

   Frame on the interrupted stack, from SP upward after the saves:
     GS 0, FS 2, ES 4, DS 6, EDI 8, ESI 12, EBP 16, ESP 20, EBX 24, EDX 28, ECX 32, EAX 36,
     the far address to go on to 40, then IP 44, CS 46, FLAGS 48 of the interrupt. */

    .code16

    .macro ENTRY number
    .section .text.dosInterrupt\number, "ax", @progbits
    .globl dosInterrupt\number
dosInterrupt\number:
    subw    $4, %sp
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    movw    $0x\number, %ax
    jmp     dosInterruptCommon
    .endm

    ENTRY 00
    ENTRY 02
    ENTRY 03
    ENTRY 04
    ENTRY 09
    ENTRY 24

    .section .text.dosInterruptCommon, "ax", @progbits
dosInterruptCommon:
    movw    %sp, %bp
    movw    %ss, %dx
    movw    %cs, %bx
    movw    %bx, %ds
    movw    %bx, %es
    cld
    cmpw    %bx, %dx
    je      1f
    movw    %bx, %ss
    movl    $dosInterruptStackTop, %esp
1:  pushw   %dx                     /* the interrupted SS:SP, the frame's place */
    pushw   %bp
    pushl   %edi                    /* DI as the interrupt left it */
    movzwl  %ax, %eax
    pushl   %eax
    calll   dosDispatchInterrupt
    addw    $8, %sp
    cli
    popw    %bp
    popw    %dx
    movw    %dx, %ss
    movw    %bp, %sp                /* runs before any interrupt can come in */
    cmpl    $0x1FF, %eax
    ja      3f
    testb   $1, %ah
    jz      2f
    movb    %al, 36(%bp)
2:  movw    $dosReturnFromInterrupt, 40(%bp)
    movw    %cs, 42(%bp)
    jmp     4f
3:  movl    %eax, 40(%bp)
4:  popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    lret                            /* to the IRET below, or on to the previous handler */

dosReturnFromInterrupt:
    iret

    .section .bss.dosInterruptStack, "aw", @nobits
    .balign 16
    .skip 768
dosInterruptStackTop:

    .section .note.GNU-stack, "", @progbits
