# The library's kernels of other widths and placements as passes of the suite, which calls every
# pass as pass(buffer, words): %rdi = buffer, %esi = count of 64-bit words of the data swapped
# (32-bit, its upper half undefined). In place, the data is the buffer; from a source to a
# destination, the buffer holds the destination and then, just after it, the source. Each pass is
# a tail jump into its kernel after turning the words into elements (and, for a copy, placing the
# source): an ENDBR64 and three or four instructions once per pass, outside the kernel's loops, the same for each
# kernel of a family, so that the kernels' figures differ by their kernels alone.
# Also the limit of a copy from one buffer to another: vector loads from the source and stores to
# the destination, nothing between them.
# Each starts with ENDBR64 and the object carries the CET property note, as the library's kernels
# do (kernels/cet_note.inc says why): the suite calls every pass through a pointer, and a kernel's
# pass and the limit it is held to then enter alike.

#include "kernels/cet_note.inc"

        .text

# In place: elements = words << shift.
.macro SWAP_PASS kernel, shift
        .globl  pass_\kernel
        .type   pass_\kernel, @function
        .p2align 4
pass_\kernel:
        endbr64
        movl    %esi, %esi
        shlq    $\shift, %rsi
        jmp     \kernel
        .size   pass_\kernel, .-pass_\kernel
.endm

# From the source after the destination: %rsi = buffer + words * 8, %rdx = words << shift.
.macro COPY_PASS kernel, shift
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

.irp level, scalar, ssse3, avx2, avx512
        SWAP_PASS swap16_\level, 2
        SWAP_PASS swap32_\level, 1
        COPY_PASS copy16_\level, 2
        COPY_PASS copy32_\level, 1
        COPY_PASS copy64_\level, 0
.endr

# OUTOFPLACE_COPY name, mov, register prefix, vector bytes, log2(words per iteration)
#
# Four aligned vectors per iteration from the source after the destination to the destination,
# then the rest one word at a time: the least a copy between two buffers costs, which no byte
# swap from one to the other can beat. The suite's buffers are 4096-byte aligned and hold a whole
# number of lines, so every vector is aligned.
# Registers: %rdi destination, %rsi source, %ecx block counter, %edx tail count, %rax word.
.macro OUTOFPLACE_COPY name, mov, reg, width, shift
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
        \mov    %\reg\()0, (%rdi)
        \mov    %\reg\()1, \width(%rdi)
        \mov    %\reg\()2, 2*\width(%rdi)
        \mov    %\reg\()3, 3*\width(%rdi)
        addq    $4*\width, %rsi
        addq    $4*\width, %rdi
        subl    $1, %ecx
        jnz     1b
2:      andl    $((1 << \shift) - 1), %edx
        jz      4f
3:      movq    (%rsi), %rax
        movq    %rax, (%rdi)
        addq    $8, %rsi
        addq    $8, %rdi
        subl    $1, %edx
        jnz     3b
4:
.ifnc \reg, xmm
        vzeroupper
.endif
        ret
        .size   \name, .-\name
.endm

        OUTOFPLACE_COPY outofplace_copy_16x4, movdqa, xmm, 16, 3
        OUTOFPLACE_COPY outofplace_copy_32x4, vmovdqa, ymm, 32, 4
        OUTOFPLACE_COPY outofplace_copy_64x4, vmovdqa64, zmm, 64, 5

        .section .note.GNU-stack, "", @progbits
