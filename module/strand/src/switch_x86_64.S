/* The register save, restore and stack hand-over of the thread engine, for
 * x86-64 under the System V calling convention.
 *
 * JumpBuffer (include/strand/strand.hpp), 8 bytes per slot:
 *
 *   offset  field      saved
 *     0     j_sp       rsp after StrandSave returns (its return address popped)
 *     8     j_ss       r12
 *    16     j_flag     MXCSR (bytes 16-19), x87 control word (bytes 20-21), 0 (22-23)
 *    24     j_cs       r13
 *    32     j_ip       StrandSave's return address
 *    40     j_bp       rbp
 *    48     j_di       r14
 *    56     j_es       r15
 *    64     j_si       rbx
 *    72     j_ds       0
 *    80     j_excep    not touched
 *    88     j_context  not touched
 *
 * Everything else a caller may find changed after a call (the other general
 * registers, the vector registers, the status flags) is caller-saved, so a
 * switch that looks like a call to the code on both sides saves exactly this.
 */
#if !defined(__x86_64__)
#error "switch_x86_64.S is the x86-64 System V context switch"
#endif

        .text

/* SAVE_INTO buffer: the caller's side into the JumpBuffer at the register
 * `buffer`, as a routine called from there sees it (rax and rcx are used). */
        .macro  SAVE_INTO buffer
        movq    (%rsp), %rax            /* the return address */
        leaq    8(%rsp), %rcx           /* rsp as the caller will see it */
        movq    %rax, 32(%\buffer)      /* j_ip */
        movq    %rcx, 0(%\buffer)       /* j_sp */
        movq    %r12, 8(%\buffer)       /* j_ss */
        movq    %r13, 24(%\buffer)      /* j_cs */
        movq    %rbp, 40(%\buffer)      /* j_bp */
        movq    %r14, 48(%\buffer)      /* j_di */
        movq    %r15, 56(%\buffer)      /* j_es */
        movq    %rbx, 64(%\buffer)      /* j_si */
        movq    $0, 72(%\buffer)        /* j_ds */
        movq    $0, 16(%\buffer)        /* clears the unused top of j_flag */
        stmxcsr 16(%\buffer)            /* j_flag bits 0-31 */
        fnstcw  20(%\buffer)            /* j_flag bits 32-47 */
        .endm

/* LOAD_FROM buffer: the saved side's stack, floating-point control words and
 * callee-saved registers from the JumpBuffer at the register `buffer`; the
 * jump to its j_ip is the caller's. */
        .macro  LOAD_FROM buffer
        movq    0(%\buffer), %rsp       /* the saved stack first */
        ldmxcsr 16(%\buffer)            /* floating-point control words */
        fldcw   20(%\buffer)
        movq    8(%\buffer), %r12       /* the callee-saved registers */
        movq    24(%\buffer), %r13
        movq    40(%\buffer), %rbp
        movq    48(%\buffer), %r14
        movq    56(%\buffer), %r15
        movq    64(%\buffer), %rbx
        .endm

/* int StrandSave(JumpBuffer* save)            save in rdi
 * Returns 0 now, and again (nonzero) each time StrandRestore(save, v) runs. */
        .globl  StrandSave
        .hidden StrandSave
        .type   StrandSave, @function
        .p2align 4
StrandSave:
        .cfi_startproc
        SAVE_INTO rdi
        xorl    %eax, %eax              /* first return: 0 */
        ret
        .cfi_endproc
        .size   StrandSave, .-StrandSave

/* [[noreturn]] void StrandRestore(const JumpBuffer* save, int value)
 * [[noreturn]] void StrandResume(const JumpBuffer* save, int value)
 *                                 save in rdi, value in esi
 * Make the StrandSave that filled save return again, with value (0 is
 * delivered as 1).  The two are the same code at two addresses: StrandResume
 * always jumps into a thread, StrandRestore (nearly) always back to the
 * host, so each final indirect jump keeps one predictable target. */
        .macro  RESTORE name
        .globl  \name
        .hidden \name
        .type   \name, @function
        .p2align 4
\name:
        .cfi_startproc
        movl    %esi, %eax              /* the value StrandSave returns */
        movl    $1, %edx
        testl   %eax, %eax
        cmovzl  %edx, %eax              /* 0 becomes 1 */
        LOAD_FROM rdi
        jmpq    *32(%rdi)               /* back after the saving call */
        .cfi_endproc
        .size   \name, .-\name
        .endm

        RESTORE StrandRestore
        RESTORE StrandResume

/* int StrandSwitchIn(JumpBuffer* save, const JumpBuffer* target, int value)
 * int StrandSwitchOut(JumpBuffer* save, const JumpBuffer* target, int value)
 *                    save in rdi, target in rsi, value in edx
 * StrandSave into save and StrandRestore of target in one call, with
 * nothing between them: to both sides it is an ordinary call (the
 * callee-saved registers come back as they were), so its caller needs no
 * returns_twice care.  It returns when another switch or a StrandRestore
 * names save as its target, with that one's value (not changed: the caller
 * chooses it).  target may have been filled by either routine.
 *
 * The two are the same code at two addresses, for the same reason as
 * StrandRestore and StrandResume: In always jumps into a thread, Out back
 * to the host.
 *
 * The floating-point control words go across as StrandSave and
 * StrandRestore take them: each thread keeps its own rounding mode.  (Loading
 * them only when they differ costs more than it saves: reading back what
 * stmxcsr stored waits for the store.) */
        .macro  SWITCH name
        .globl  \name
        .hidden \name
        .type   \name, @function
        .p2align 4
\name:
        .cfi_startproc
        SAVE_INTO rdi
        LOAD_FROM rsi                   /* the other side */
        movl    %edx, %eax              /* what its call returns */
        jmpq    *32(%rsi)
        .cfi_endproc
        .size   \name, .-\name
        .endm

        SWITCH  StrandSwitchIn
        SWITCH  StrandSwitchOut

/* [[noreturn]] void StrandStart(void* top, void (*entry)(void))
 *                               top in rdi, entry in rsi
 * Moves onto a new stack whose highest address is top and enters entry as
 * if it had been called from a frame with return address 0, which ends
 * every unwind and backtrace there. */
        .globl  StrandStart
        .hidden StrandStart
        .type   StrandStart, @function
        .p2align 4
StrandStart:
        .cfi_startproc
        andq    $-16, %rdi              /* the ABI's 16-byte alignment at a call */
        movq    %rdi, %rsp              /* the new stack */
        .cfi_undefined rip
        xorl    %ebp, %ebp              /* no outer frame */
        pushq   $0                      /* the fake return address */
        jmpq    *%rsi                   /* entry sees rsp = 8 mod 16, as after a call */
        .cfi_endproc
        .size   StrandStart, .-StrandStart

        .section .note.GNU-stack,"",@progbits
