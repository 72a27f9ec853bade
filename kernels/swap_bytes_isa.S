# Byte-swap kernels, one per instruction-set extension, System V AMD64 ABI: %rdi = elements (8-byte
# aligned), %esi = count (32-bit, may be 0; the upper half of %rsi is ignored). Each reverses the
# bytes of every element in place and touches no byte outside the array.
#
# Every block loop below is bound by its stores: a core retires one or two stores per cycle whatever
# their width, so the unrolling keeps the loop overhead off that critical resource. Each loop head
# is 16-byte aligned so a loop starts on a fresh fetch block.
# Each function starts on a page (4096-byte) boundary, so that its loops keep their place within a
# cache line and within a page however the program is linked. A link that moved them by 16 or 32
# bytes changed a kernel's cycles by up to 2%; with 64-byte alignment alone, two builds of the
# suite that put swap_bytes_avx2 at page offsets 0x5c0 and 0x040 timed it 5.5% apart in L1 on a
# Zen 5 (0.200 and 0.189 cycles per element, three runs each), and page alignment brought the two
# together. The cost is at most a page of padding per kernel, which the assembler fills with a
# jump over NOPs.

        .text

# Four elements at \offset(%rdi) with BSWAP: four loads, four swaps, four stores. Renaming hides
# the reuse of %rax, %rdx, %r8 and %r9 from one group to the next.
.macro BSWAP_FOUR offset
        movq    \offset(%rdi), %rax
        movq    \offset+8(%rdi), %rdx
        movq    \offset+16(%rdi), %r8
        movq    \offset+24(%rdi), %r9
        bswapq  %rax
        bswapq  %rdx
        bswapq  %r8
        bswapq  %r9
        movq    %rax, \offset(%rdi)
        movq    %rdx, \offset+8(%rdi)
        movq    %r8, \offset+16(%rdi)
        movq    %r9, \offset+24(%rdi)
.endm

# swap_bytes_bswap64: 16 elements per iteration, each one 64-bit load, BSWAP r64 and one store,
# then the rest one element at a time. Three instructions per element: Zen 3 can do two 64-bit
# stores per cycle, which would make its 6-wide dispatch the limit, so the loop is unrolled far
# enough (16) that its three overhead instructions cost little. No vector register is touched.
# Registers: %rdi running position, %ecx block counter, %esi tail count, %rax/%rdx/%r8/%r9 elements.
        .globl  swap_bytes_bswap64
        .type   swap_bytes_bswap64, @function
        .p2align 12
swap_bytes_bswap64:
        movl    %esi, %ecx
        shrl    $4, %ecx
        jz      2f
        .p2align 4
1:      BSWAP_FOUR 0
        BSWAP_FOUR 32
        BSWAP_FOUR 64
        BSWAP_FOUR 96
        addq    $128, %rdi
        subl    $1, %ecx
        jnz     1b
2:      andl    $15, %esi
        jz      4f
        .p2align 4
3:      movq    (%rdi), %rax
        bswapq  %rax
        movq    %rax, (%rdi)
        addq    $8, %rdi
        subl    $1, %esi
        jnz     3b
4:      ret
        .size   swap_bytes_bswap64, .-swap_bytes_bswap64

# Four elements at \offset(%rdi) with MOVBE's load form, then four plain stores.
.macro MOVBE_FOUR offset
        movbeq  \offset(%rdi), %rax
        movbeq  \offset+8(%rdi), %rdx
        movbeq  \offset+16(%rdi), %r8
        movbeq  \offset+24(%rdi), %r9
        movq    %rax, \offset(%rdi)
        movq    %rdx, \offset+8(%rdi)
        movq    %r8, \offset+16(%rdi)
        movq    %r9, \offset+24(%rdi)
.endm

# swap_bytes_movbe: 16 elements per iteration, each a MOVBE load and a plain store, then the rest one
# element at a time. The load form, because it is one micro-op on AMD's Zen cores (a load fused with
# the swap) where the store form is two that hold the ALUs longer. Two instructions per element leave
# the block loop bound by its stores. No vector register is touched.
# Registers: %rdi running position, %ecx block counter, %esi tail count, %rax/%rdx/%r8/%r9 elements.
        .globl  swap_bytes_movbe
        .type   swap_bytes_movbe, @function
        .p2align 12
swap_bytes_movbe:
        movl    %esi, %ecx
        shrl    $4, %ecx
        jz      2f
        .p2align 4
1:      MOVBE_FOUR 0
        MOVBE_FOUR 32
        MOVBE_FOUR 64
        MOVBE_FOUR 96
        addq    $128, %rdi
        subl    $1, %ecx
        jnz     1b
2:      andl    $15, %esi
        jz      4f
        .p2align 4
3:      movbeq  (%rdi), %rax
        movq    %rax, (%rdi)
        addq    $8, %rdi
        subl    $1, %esi
        jnz     3b
4:      ret
        .size   swap_bytes_movbe, .-swap_bytes_movbe

# Byte-reverses vector register \n in every 8-byte element with the mask in register 4: the legacy
# two-operand PSHUFB for xmm, VEX/EVEX VPSHUFB for ymm and zmm.
.macro REVERSE_VECTOR reg, n
.ifc \reg, xmm
        pshufb  %xmm4, %xmm\n
.else
        vpshufb %\reg\()4, %\reg\()\n, %\reg\()\n
.endif
.endm

# One 64-bit element at (%rdi) with BSWAP, then %rdi += 8; the head and tail step of the PSHUFB
# kernels, which must not need more than the vector kernel's own extension.
.macro BSWAP_STEP
        movq    (%rdi), %rdx
        bswapq  %rdx
        movq    %rdx, (%rdi)
        addq    $8, %rdi
.endm

# SWAP_BYTES_PSHUFB name, mov, register prefix, vector bytes, log2(elements per block)
#
# Scalar head until %rdi is aligned to the vector width (at most width/8 - 1 elements, never past
# the end), a block loop of four aligned vectors, each loaded, shuffled by the byte-reversal mask
# and stored back, then a scalar tail. Aligned accesses never split a cache line. The four loads
# come first so that they are in flight together. The mask is loaded once, before the loop, and
# only when there is a block. The VEX/EVEX versions clear the upper state on their only return.
# One macro builds all three widths, so the AVX-512 version is the same code as the two that are
# tested, on a machine without AVX-512 too.
# Registers: %rdi running position, %eax head count, %esi count after the head and then the tail
# count, %ecx block counter, %rdx scalar element; vector registers 0..3 data, 4 the mask.
.macro SWAP_BYTES_PSHUFB name, mov, reg, width, shift
        .globl  \name
        .type   \name, @function
        .p2align 12
\name:
        movl    %edi, %eax
        negl    %eax
        andl    $(\width - 1), %eax
        shrl    $3, %eax
        cmpl    %esi, %eax
        cmoval  %esi, %eax
        subl    %eax, %esi
        testl   %eax, %eax
        jz      2f
        .p2align 4
1:      BSWAP_STEP
        subl    $1, %eax
        jnz     1b
2:      movl    %esi, %ecx
        shrl    $\shift, %ecx
        jz      4f
        \mov    BYTE_REVERSAL_MASK(%rip), %\reg\()4
        .p2align 4
3:      \mov    (%rdi), %\reg\()0
        \mov    \width(%rdi), %\reg\()1
        \mov    2*\width(%rdi), %\reg\()2
        \mov    3*\width(%rdi), %\reg\()3
        REVERSE_VECTOR \reg, 0
        REVERSE_VECTOR \reg, 1
        REVERSE_VECTOR \reg, 2
        REVERSE_VECTOR \reg, 3
        \mov    %\reg\()0, (%rdi)
        \mov    %\reg\()1, \width(%rdi)
        \mov    %\reg\()2, 2*\width(%rdi)
        \mov    %\reg\()3, 3*\width(%rdi)
        addq    $4*\width, %rdi
        subl    $1, %ecx
        jnz     3b
4:      andl    $((1 << \shift) - 1), %esi
        jz      6f
        .p2align 4
5:      BSWAP_STEP
        subl    $1, %esi
        jnz     5b
6:
.ifnc \reg, xmm
        vzeroupper
.endif
        ret
        .size   \name, .-\name
.endm

        SWAP_BYTES_PSHUFB swap_bytes_ssse3, movdqa, xmm, 16, 3
        SWAP_BYTES_PSHUFB swap_bytes_avx2, vmovdqa, ymm, 32, 4
        SWAP_BYTES_PSHUFB swap_bytes_avx512, vmovdqa64, zmm, 64, 5

# PSHUFB control: byte k of each 8-byte element takes byte 7 - k, in all four 16-byte lanes. One
# 64-byte aligned copy serves all three widths (xmm and ymm read its first 16 or 32 bytes). Hidden
# so that the RIP-relative loads need no relocation through a symbol table.
        .section .rodata
        .balign 64
        .globl  BYTE_REVERSAL_MASK
        .hidden BYTE_REVERSAL_MASK
        .type   BYTE_REVERSAL_MASK, @object
        .size   BYTE_REVERSAL_MASK, 64
BYTE_REVERSAL_MASK:
        .rept 4
        .byte   7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8
        .endr

        .section .note.GNU-stack, "", @progbits
