# In-place copy baselines: every byte loaded and stored back to the same address with aligned
# vector moves and no arithmetic, four vectors per iteration. This is what the memory system
# allows an in-place pass, against which the byte-swap kernels are compared.
# System V AMD64 ABI: %rdi = elements, %esi = count of 64-bit elements.
# Registers: %ecx block counter, %esi tail count, %rax tail element, vector registers 0..3.
# Each function starts on a 64-byte boundary, so that its loops keep their place within a
# cache line however the program is linked: a link that moved them by 16 or 32 bytes changed a
# kernel's cycles by up to 2%.

# INPLACE_COPY name, mov, register prefix, vector bytes, log2(elements per block)
.macro INPLACE_COPY name, mov, reg, width, shift
        .globl  \name
        .type   \name, @function
        .p2align 6
\name:
        movl    %esi, %ecx
        shrl    $\shift, %ecx
        jz      2f
        .p2align 4
1:      \mov    (%rdi), %\reg\()0
        \mov    \width(%rdi), %\reg\()1
        \mov    2*\width(%rdi), %\reg\()2
        \mov    3*\width(%rdi), %\reg\()3
        \mov    %\reg\()0, (%rdi)
        \mov    %\reg\()1, \width(%rdi)
        \mov    %\reg\()2, 2*\width(%rdi)
        \mov    %\reg\()3, 3*\width(%rdi)
        addq    $4*\width, %rdi
        subl    $1, %ecx
        jnz     1b
        # The tail is fewer than four vectors: whole elements, one at a time.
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
        INPLACE_COPY inplace_copy_16, movdqa, xmm, 16, 3
        INPLACE_COPY inplace_copy_32, vmovdqa, ymm, 32, 4
        INPLACE_COPY inplace_copy_64, vmovdqa64, zmm, 64, 5

        .section .note.GNU-stack, "", @progbits
