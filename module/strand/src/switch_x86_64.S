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

/* int StrandSave(JumpBuffer* save)            save in rdi
 * Returns 0 now, and again (nonzero) each time StrandRestore(save, v) runs. */
        .globl  StrandSave
        .hidden StrandSave
        .type   StrandSave, @function
        .p2align 4
StrandSave:
        .cfi_startproc
        movq    (%rsp), %rax            /* the return address */
        movq    %rax, 32(%rdi)          /* j_ip */
        leaq    8(%rsp), %rax           /* rsp as the caller will see it */
        movq    %rax, 0(%rdi)           /* j_sp */
        movq    %r12, 8(%rdi)           /* j_ss */
        movq    %r13, 24(%rdi)          /* j_cs */
        movq    %rbp, 40(%rdi)          /* j_bp */
        movq    %r14, 48(%rdi)          /* j_di */
        movq    %r15, 56(%rdi)          /* j_es */
        movq    %rbx, 64(%rdi)          /* j_si */
        movq    $0, 72(%rdi)            /* j_ds */
        movq    $0, 16(%rdi)            /* clears the unused top of j_flag */
        stmxcsr 16(%rdi)                /* j_flag bits 0-31 */
        fnstcw  20(%rdi)                /* j_flag bits 32-47 */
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
        movq    0(%rdi), %rsp           /* the saved stack first */
        ldmxcsr 16(%rdi)                /* floating-point control words */
        fldcw   20(%rdi)
        movq    8(%rdi), %r12           /* the callee-saved registers */
        movq    24(%rdi), %r13
        movq    40(%rdi), %rbp
        movq    48(%rdi), %r14
        movq    56(%rdi), %r15
        movq    64(%rdi), %rbx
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
        movq    (%rsp), %rax            /* the return address */
        leaq    8(%rsp), %rcx           /* rsp as the caller will see it */
        movq    %rax, 32(%rdi)          /* j_ip */
        movq    %rcx, 0(%rdi)           /* j_sp */
        movq    %r12, 8(%rdi)           /* j_ss */
        movq    %r13, 24(%rdi)          /* j_cs */
        movq    %rbp, 40(%rdi)          /* j_bp */
        movq    %r14, 48(%rdi)          /* j_di */
        movq    %r15, 56(%rdi)          /* j_es */
        movq    %rbx, 64(%rdi)          /* j_si */
        movq    $0, 72(%rdi)            /* j_ds */
        movq    $0, 16(%rdi)            /* clears the unused top of j_flag */
        stmxcsr 16(%rdi)                /* j_flag bits 0-31 */
        fnstcw  20(%rdi)                /* j_flag bits 32-47 */
        movq    0(%rsi), %rsp           /* the other side's stack */
        ldmxcsr 16(%rsi)
        fldcw   20(%rsi)
        movq    8(%rsi), %r12
        movq    24(%rsi), %r13
        movq    40(%rsi), %rbp
        movq    48(%rsi), %r14
        movq    56(%rsi), %r15
        movq    64(%rsi), %rbx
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
