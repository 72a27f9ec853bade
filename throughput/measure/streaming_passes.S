# The streaming copies as passes of the suite, called as pass(buffer, words) as every pass is (see
# width_passes.S): the library's streaming kernels behind the same three-instruction tail jump as
# their cached kernels, and the out-of-place limit's candidates with non-temporal stores, without
# which a streaming kernel past the last-level cache would read as beating the limit.
# Each starts with ENDBR64 and the object carries the CET property note, as the library's kernels
# do (kernels/cet_note.inc says why): the suite calls every pass through a pointer, and a kernel's
# pass and the limit it is held to then enter alike.

#include "kernels/cet_note.inc"

        .text

# From the source after the destination: %rsi = buffer + words * 8, %rdx = words << shift.
.macro STREAM_COPY_PASS kernel, shift
        .globl  pass_\kernel
        .type   pass_\kernel, @function
        .p2align 4
pass_\kernel:
        endbr64
        movl    %esi, %edx
        leaq    (%rdi,%rdx,8), %rsi
        shlq    $\shift, %rdx
        jmp     \kernel
        .size   pass_\kernel, .-pass_\kernel
.endm

.irp level, ssse3, avx2, avx512
        STREAM_COPY_PASS copy16_\level\()_stream, 2
        STREAM_COPY_PASS copy32_\level\()_stream, 1
        STREAM_COPY_PASS copy64_\level\()_stream, 0
.endr

# OUTOFPLACE_STREAM name, load, streaming store, register prefix, vector bytes, log2(words per
# iteration)
#
# width_passes.S's OUTOFPLACE_COPY with streaming stores: four aligned vectors per iteration from
# the source after the destination, stored with MOVNTDQ, the rest one word at a time with MOVNTI,
# then an SFENCE. The suite's buffers are 4096-byte aligned, so every vector is aligned.
# Registers: %rdi destination, %rsi source, %ecx block counter, %edx tail count, %rax word.
.macro OUTOFPLACE_STREAM name, mov, movnt, reg, width, shift
        .globl  \name
        .type   \name, @function
        .p2align 12
\name:
        endbr64
        movl    %esi, %edx
        leaq    (%rdi,%rdx,8), %rsi
        movl    %edx, %ecx
        shrl    $\shift, %ecx
        jz      2f
        .p2align 4
1:      \mov    (%rsi), %\reg\()0
        \mov    \width(%rsi), %\reg\()1
        \mov    2*\width(%rsi), %\reg\()2
        \mov    3*\width(%rsi), %\reg\()3
        \movnt  %\reg\()0, (%rdi)
        \movnt  %\reg\()1, \width(%rdi)
        \movnt  %\reg\()2, 2*\width(%rdi)
        \movnt  %\reg\()3, 3*\width(%rdi)
        addq    $4*\width, %rsi
        addq    $4*\width, %rdi
        subl    $1, %ecx
        jnz     1b
2:      andl    $((1 << \shift) - 1), %edx
        jz      4f
3:      movq    (%rsi), %rax
        movnti  %rax, (%rdi)
        addq    $8, %rsi
        addq    $8, %rdi
        subl    $1, %edx
        jnz     3b
4:      sfence
.ifnc \reg, xmm
        vzeroupper
.endif
        ret
        .size   \name, .-\name
.endm

        OUTOFPLACE_STREAM outofplace_copy_16x4_stream, movdqa, movntdq, xmm, 16, 3
        OUTOFPLACE_STREAM outofplace_copy_32x4_stream, vmovdqa, vmovntdq, ymm, 32, 4
        OUTOFPLACE_STREAM outofplace_copy_64x4_stream, vmovdqa64, vmovntdq, zmm, 64, 5

        .section .note.GNU-stack, "", @progbits
