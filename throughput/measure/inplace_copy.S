# In-place copy baselines: every byte loaded and stored back to the same address with aligned
# vector moves, unchanged. This is what the memory system allows an in-place pass, against
# which the byte-swap kernels are compared. Which width and unrolling is fastest depends on the
# core and on the level of the memory hierarchy the buffer sits in (on a Zen 5, two zmm moves per
# iteration beat four by 2% in L2, and ymm moves beat zmm in L3), so there is one copy for each
# vector width and 2, 4 or 8 vectors per iteration, and the suite takes the fastest at each size.
# System V AMD64 ABI: %rdi = elements, %esi = count of 64-bit elements.
# Registers: %ecx block counter, %esi tail count, %rax tail element, vector registers 0..8 (4: the
# shuffling copies' mask).
# Each function starts on a page boundary, as the kernels of swap_bytes_isa.S do and for the same
# reason: with 64-byte alignment alone a kernel's cycles moved by 5% with its offset in the page.
# Each starts with ENDBR64 and the object carries the CET property note, as the library's kernels
# do (kernels/cet_note.inc says why): the suite calls every pass through a pointer, and a kernel's
# pass and the limit it is held to then enter alike.

#include "kernels/cet_note.inc"

# All loads of a block first, then all stores, so that the loads are in flight together.
.macro LOAD_VECTORS mov, reg, width, vectors
        \mov    (%rdi), %\reg\()0
        \mov    \width(%rdi), %\reg\()1
.if \vectors > 2
        \mov    2*\width(%rdi), %\reg\()2
        \mov    3*\width(%rdi), %\reg\()3
.endif
.if \vectors > 4
        \mov    4*\width(%rdi), %\reg\()4
        \mov    5*\width(%rdi), %\reg\()5
        \mov    6*\width(%rdi), %\reg\()6
        \mov    7*\width(%rdi), %\reg\()7
.endif
.endm

.macro STORE_VECTORS mov, reg, width, vectors
        \mov    %\reg\()0, (%rdi)
        \mov    %\reg\()1, \width(%rdi)
.if \vectors > 2
        \mov    %\reg\()2, 2*\width(%rdi)
        \mov    %\reg\()3, 3*\width(%rdi)
.endif
.if \vectors > 4
        \mov    %\reg\()4, 4*\width(%rdi)
        \mov    %\reg\()5, 5*\width(%rdi)
        \mov    %\reg\()6, 6*\width(%rdi)
        \mov    %\reg\()7, 7*\width(%rdi)
.endif
.endm

# Four vectors at \at(%rdi), registers \r0..\r3, loaded, shuffled in place by the mask in register 4
# (the legacy two-operand PSHUFB for xmm, VEX/EVEX VPSHUFB for ymm and zmm) and stored back, as the
# kernels' block loop does each of its two groups.
.macro SHUFFLED_FOUR mov, reg, width, at, r0, r1, r2, r3
        \mov    \at(%rdi), %\reg\r0
        \mov    \at+\width(%rdi), %\reg\r1
        \mov    \at+2*\width(%rdi), %\reg\r2
        \mov    \at+3*\width(%rdi), %\reg\r3
.irp r, \r0, \r1, \r2, \r3
.ifc \reg, xmm
        pshufb  %xmm4, %xmm\r
.else
        vpshufb %\reg\()4, %\reg\r, %\reg\r
.endif
.endr
        \mov    %\reg\r0, \at(%rdi)
        \mov    %\reg\r1, \at+\width(%rdi)
        \mov    %\reg\r2, \at+2*\width(%rdi)
        \mov    %\reg\r3, \at+3*\width(%rdi)
.endm

# INPLACE_COPY name, mov, register prefix, vector bytes, vectors per iteration,
#              log2(elements per iteration), shuffled
#
# With shuffled = 1, the PSHUFB kernels' block loop, instruction for instruction, with a mask that
# keeps every byte where it is: two groups of four loads, four shuffles, four stores back. A plain copy issues
# each store right behind its load; there, as in the kernels, the shuffle sits between them. On a
# Zen 5 guest, at 64 KiB (just past L1d), passes of zmm moves ran 10-25% slower in some runs than in
# others, so the limit also tries the copy that moves data exactly as the kernels do. Its mask is
# loaded once, before the loop, and only when there is a block; register 4 holds it, so the data
# is in registers 0-3 and 5-8, eight vectors per iteration.
.macro INPLACE_COPY name, mov, reg, width, vectors, shift, shuffled=0
.if \shuffled && (\vectors != 8)
        .error "a shuffling copy moves eight vectors per iteration, as the kernels do"
.endif
        .globl  \name
        .type   \name, @function
        .p2align 12
\name:
        endbr64
        movl    %esi, %ecx
        shrl    $\shift, %ecx
        jz      2f
.if \shuffled
        \mov    IDENTITY_SHUFFLE(%rip), %\reg\()4
.endif
        .p2align 4
.if \shuffled
1:      SHUFFLED_FOUR \mov, \reg, \width, 0, 0, 1, 2, 3
        SHUFFLED_FOUR \mov, \reg, \width, 4*\width, 5, 6, 7, 8
.else
1:      LOAD_VECTORS \mov, \reg, \width, \vectors
        STORE_VECTORS \mov, \reg, \width, \vectors
.endif
        addq    $\vectors*\width, %rdi
        subl    $1, %ecx
        jnz     1b
        # The tail is less than one iteration: whole elements, one at a time.
2:      andl    $((1 << \shift) - 1), %esi
        jz      4f
3:      movq    (%rdi), %rax
        movq    %rax, (%rdi)
        addq    $8, %rdi
        subl    $1, %esi
        jnz     3b
4:
.ifnc \reg, xmm
        vzeroupper
.endif
        ret
        .size   \name, .-\name
.endm

        .text
        INPLACE_COPY inplace_copy_16x2, movdqa, xmm, 16, 2, 2
        INPLACE_COPY inplace_copy_16x4, movdqa, xmm, 16, 4, 3
        INPLACE_COPY inplace_copy_16x8, movdqa, xmm, 16, 8, 4
        INPLACE_COPY inplace_copy_32x2, vmovdqa, ymm, 32, 2, 3
        INPLACE_COPY inplace_copy_32x4, vmovdqa, ymm, 32, 4, 4
        INPLACE_COPY inplace_copy_32x8, vmovdqa, ymm, 32, 8, 5
        INPLACE_COPY inplace_copy_64x2, vmovdqa64, zmm, 64, 2, 4
        INPLACE_COPY inplace_copy_64x4, vmovdqa64, zmm, 64, 4, 5
        INPLACE_COPY inplace_copy_64x8, vmovdqa64, zmm, 64, 8, 6
        INPLACE_COPY inplace_copy_16x8_pshufb, movdqa, xmm, 16, 8, 4, 1
        INPLACE_COPY inplace_copy_32x8_pshufb, vmovdqa, ymm, 32, 8, 5, 1
        INPLACE_COPY inplace_copy_64x8_pshufb, vmovdqa64, zmm, 64, 8, 6, 1

# PSHUFB control that leaves every byte in place, for all three widths (xmm and ymm read its first
# 16 or 32 bytes). Local to this file, so that the RIP-relative loads need no relocation.
        .section .rodata
        .balign 64
        .type   IDENTITY_SHUFFLE, @object
        .size   IDENTITY_SHUFFLE, 64
IDENTITY_SHUFFLE:
        .rept 4
        .byte   0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .endr

        .section .note.GNU-stack, "", @progbits
