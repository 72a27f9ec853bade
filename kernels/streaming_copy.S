# Byte-swapping copies that store with non-temporal (streaming) stores, for data larger than the
# last-level cache: MOVNTDQ / VMOVNTDQ write whole lines to memory through the write-combining
# buffers, so the destination's lines are never read for ownership and the copy moves half the
# bytes over the memory bus of one whose stores go through the caches (which also evicts the
# source). System V AMD64 ABI, the copies' contract: %rdi = destination, %rsi = source, %rdx =
# count (size_t), any byte alignment of either pointer, every element's bytes reversed, no byte
# outside either range touched; %eax = 0 on return, as the other copies return.
#
# A streaming store must be aligned to its width. Where the destination is element-aligned, a
# scalar head of at most one vector's elements brings it to the vector width, and the vector part
# loads the source as it comes and streams aligned vectors; then a scalar tail and an SFENCE, so
# that the streamed stores are ordered before anything the caller stores after the return (the
# last instructions on the only way out). Where the destination is not element-aligned no vector
# boundary meets an element boundary, and the kernel jumps to its level's own copy, which stores
# through the caches.
#
# Each function starts on a page boundary, and with ENDBR64, as swap_bytes_isa.S's do (its comment
# says why).

#include "kernels/cet_note.inc"

        .text

#include "kernels/element_macros.inc"

# STREAM_KERNEL name, cached kernel, bits, log2(element bytes), mask, aligned mov, unaligned mov,
#               streaming store, register prefix, vector bytes, log2(elements per block)
#
# Registers: %rdi destination, %rsi source, %rdx count, %r8 head count, %rcx block counter, %rax
# scalar element; vector registers 0..3 data, 4 the mask.
.macro STREAM_KERNEL name, cached, bits, log2_bytes, mask, mova, movu, movnt, reg, width, shift
        .globl  \name
        .type   \name, @function
        .p2align 12
\name:
        endbr64
        testl   $(\bits / 8 - 1), %edi
        jnz     \cached
        movl    %edi, %r8d
        negl    %r8d
        andl    $(\width - 1), %r8d
        shrl    $\log2_bytes, %r8d
        cmpq    %rdx, %r8
        cmovaq  %rdx, %r8
        subq    %r8, %rdx
        testq   %r8, %r8
        jz      .L\name\()_aligned
        .p2align 4
.L\name\()_head:
        SCALAR_STEP \bits, %rsi
        subq    $1, %r8
        jnz     .L\name\()_head
.L\name\()_aligned:
        cmpq    $(\width * 8 / \bits), %rdx
        jb      .L\name\()_tail
        \mova   \mask(%rip), %\reg\()4
        movq    %rdx, %rcx
        shrq    $\shift, %rcx
        jz      .L\name\()_one
        .p2align 4
.L\name\()_block:
        \movu   (%rsi), %\reg\()0
        \movu   \width(%rsi), %\reg\()1
        \movu   2*\width(%rsi), %\reg\()2
        \movu   3*\width(%rsi), %\reg\()3
        REVERSE_VECTOR \reg, 0
        REVERSE_VECTOR \reg, 1
        REVERSE_VECTOR \reg, 2
        REVERSE_VECTOR \reg, 3
        \movnt  %\reg\()0, (%rdi)
        \movnt  %\reg\()1, \width(%rdi)
        \movnt  %\reg\()2, 2*\width(%rdi)
        \movnt  %\reg\()3, 3*\width(%rdi)
        addq    $4*\width, %rdi
        addq    $4*\width, %rsi
        subq    $1, %rcx
        jnz     .L\name\()_block
        andq    $((1 << \shift) - 1), %rdx
.L\name\()_one:
        cmpq    $(\width * 8 / \bits), %rdx
        jb      .L\name\()_tail
        .p2align 4
.L\name\()_vector:
        \movu   (%rsi), %\reg\()0
        REVERSE_VECTOR \reg, 0
        \movnt  %\reg\()0, (%rdi)
        addq    $\width, %rdi
        addq    $\width, %rsi
        subq    $(\width * 8 / \bits), %rdx
        cmpq    $(\width * 8 / \bits), %rdx
        jae     .L\name\()_vector
.L\name\()_tail:
        testq   %rdx, %rdx
        jz      .L\name\()_done
        .p2align 4
.L\name\()_scalar:
        SCALAR_STEP \bits, %rsi
        subq    $1, %rdx
        jnz     .L\name\()_scalar
.L\name\()_done:
        xorl    %eax, %eax
        sfence
.ifnc \reg, xmm
        vzeroupper
.endif
        ret
        .size   \name, .-\name
.endm

        STREAM_KERNEL copy16_ssse3_stream, copy16_ssse3, 16, 1, BYTE_REVERSAL_MASK_16, movdqa, movdqu, movntdq, xmm, 16, 5
        STREAM_KERNEL copy16_avx2_stream, copy16_avx2, 16, 1, BYTE_REVERSAL_MASK_16, vmovdqa, vmovdqu, vmovntdq, ymm, 32, 6
        STREAM_KERNEL copy16_avx512_stream, copy16_avx512, 16, 1, BYTE_REVERSAL_MASK_16, vmovdqa64, vmovdqu64, vmovntdq, zmm, 64, 7
        STREAM_KERNEL copy32_ssse3_stream, copy32_ssse3, 32, 2, BYTE_REVERSAL_MASK_32, movdqa, movdqu, movntdq, xmm, 16, 4
        STREAM_KERNEL copy32_avx2_stream, copy32_avx2, 32, 2, BYTE_REVERSAL_MASK_32, vmovdqa, vmovdqu, vmovntdq, ymm, 32, 5
        STREAM_KERNEL copy32_avx512_stream, copy32_avx512, 32, 2, BYTE_REVERSAL_MASK_32, vmovdqa64, vmovdqu64, vmovntdq, zmm, 64, 6
        STREAM_KERNEL copy64_ssse3_stream, copy64_ssse3, 64, 3, BYTE_REVERSAL_MASK, movdqa, movdqu, movntdq, xmm, 16, 3
        STREAM_KERNEL copy64_avx2_stream, copy64_avx2, 64, 3, BYTE_REVERSAL_MASK, vmovdqa, vmovdqu, vmovntdq, ymm, 32, 4
        STREAM_KERNEL copy64_avx512_stream, copy64_avx512, 64, 3, BYTE_REVERSAL_MASK, vmovdqa64, vmovdqu64, vmovntdq, zmm, 64, 5

        .section .note.GNU-stack, "", @progbits
