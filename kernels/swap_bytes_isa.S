# Byte-swap kernels, one per instruction-set extension, element width and placement, System V
# AMD64 ABI. The suite's in-place 64-bit kernels: %rdi = elements, %esi = count (32-bit, may be 0;
# the upper half of %rsi is ignored). In place at 16 and 32 bits: %rdi = elements, %rsi = count
# (size_t). From a source to a destination: %rdi = destination, %rsi = source, %rdx = count
# (size_t). Any byte alignment of every pointer. Each reverses the bytes of every element and
# touches no byte outside the ranges.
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
# Each starts with ENDBR64, the instruction an indirect call must land on under IBT (the library's
# entry points and kernel table call every kernel through a pointer); CPUs without CET run it as a
# NOP.

#include "kernels/cet_note.inc"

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
        endbr64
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
        endbr64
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

#include "kernels/element_macros.inc"



# Four vectors from \src + \at to %rdi + \at, registers \r0..\r3: the four loads first, so that they
# are in flight together, then the shuffles, then the stores.
.macro FOUR_VECTORS src, load, store, reg, width, at, r0, r1, r2, r3
        \load   \at(\src), %\reg\r0
        \load   \at+\width(\src), %\reg\r1
        \load   \at+2*\width(\src), %\reg\r2
        \load   \at+3*\width(\src), %\reg\r3
        REVERSE_VECTOR \reg, \r0
        REVERSE_VECTOR \reg, \r1
        REVERSE_VECTOR \reg, \r2
        REVERSE_VECTOR \reg, \r3
        \store  %\reg\r0, \at(%rdi)
        \store  %\reg\r1, \at+\width(%rdi)
        \store  %\reg\r2, \at+2*\width(%rdi)
        \store  %\reg\r3, \at+3*\width(%rdi)
.endm

# The vector part of a PSHUFB kernel, \kind = aligned or unaligned (the labels' suffix): while a
# vector's worth of elements is left, the mask in register 4, then blocks of eight vectors (two
# groups of four in registers 0-3 and 5-8), each loaded by \load from \src, shuffled and stored by
# \store to %rdi, then one group of four if that many are left, then single vectors, leaving fewer
# elements than one vector holds in \cnt. \shift is log2 of the elements in four vectors. Eight
# vectors an iteration, as clang++ -O3 unrolls its own loop: with four, the loop's three overhead
# instructions held an Ice Lake's front end, which llvm-mca puts at 0.85 cycles a ymm vector there
# against 0.76 with eight (on Zen 3 to 5 both are bound by the one store a cycle).
.macro VECTOR_PART name, kind, bits, src, cnt, load, store, mask_mov, mask, reg, width, shift, count32, tail=_tail
        cmpq    $(\width * 8 / \bits), \cnt
        jb      .L\name\()\tail
        \mask_mov \mask(%rip), %\reg\()4
        movq    \cnt, %rcx
        shrq    $(\shift + 1), %rcx
        jz      .L\name\()_\kind\()_four
.ifc \src, %rdi
        .p2align 4
.else
        # A copy's block loop on a line of its own: where it began half way into one (copy32_avx512)
        # a lone program's 4 KiB copy took 65-69 core cycles a call against 65 for the others.
        .p2align 6
.endif
.L\name\()_\kind\()_block:
        FOUR_VECTORS \src, \load, \store, \reg, \width, 0, 0, 1, 2, 3
        FOUR_VECTORS \src, \load, \store, \reg, \width, 4*\width, 5, 6, 7, 8
        addq    $8*\width, %rdi
.ifnc \src, %rdi
        addq    $8*\width, %rsi
.endif
.if \count32
        subl    $1, %ecx
.else
        subq    $1, %rcx
.endif
        jnz     .L\name\()_\kind\()_block
        andq    $((1 << (\shift + 1)) - 1), \cnt
.L\name\()_\kind\()_four:
        cmpq    $(1 << \shift), \cnt
        jb      .L\name\()_\kind\()_one
        FOUR_VECTORS \src, \load, \store, \reg, \width, 0, 0, 1, 2, 3
        addq    $4*\width, %rdi
.ifnc \src, %rdi
        addq    $4*\width, %rsi
.endif
        subq    $(1 << \shift), \cnt
.L\name\()_\kind\()_one:
        cmpq    $(\width * 8 / \bits), \cnt
        jb      .L\name\()\tail
        .p2align 4
.L\name\()_\kind\()_vector:
        \load   (\src), %\reg\()0
        REVERSE_VECTOR \reg, 0
        \store  %\reg\()0, (%rdi)
        addq    $\width, %rdi
.ifnc \src, %rdi
        addq    $\width, %rsi
.endif
        subq    $(\width * 8 / \bits), \cnt
        cmpq    $(\width * 8 / \bits), \cnt
        jae     .L\name\()_\kind\()_vector
.endm

# One output vector of the permuting part from P, C and N (registers \p, \c, \n), the source's 64
# bytes before, at and after its window, into zmm4: C's bytes by VPERMB, then the few at the two
# edges from a blend of P's last 7 bytes and N's first 7 (zmm3) by a merging VPERMB, with the same
# index. (A two-table VPERMT2B instead ran at 1.4x the copy's time on a Zen 5, two single-table
# VPERMBs and a blend at 1.01-1.03x.)
.macro PERMUTE_VECTOR p, c, n
        vpblendmb %zmm\n, %zmm\p, %zmm3{%k3}
        vpermb  %zmm\c, %zmm5, %zmm4
        vpermb  %zmm3, %zmm5, %zmm4{%k1}
.endm

# The unaligned part of the AVX-512 kernels, where the destination is not element-aligned and the
# data is more than four vectors (the small part takes the rest): every store in its loops is an
# aligned 64-byte one, never one that splits two cache lines, which cost 1.3-1.5x in L1 and L2 on
# a Zen 5. An aligned output vector at D holds parts of the elements at its edges, so its bytes
# come from the source window at S = source + (D - destination) and up to 7 bytes either side:
# byte i is the window's byte i + (w - 1 - 2 * ((i + r) % w)), w the element's bytes and r =
# -destination mod w (PERMUTE_INDEX, one index vector per (w, r); bit 7 marks the bytes from
# outside the window). Each source vector is loaded once and kept while it is P, C or N; in place,
# N is loaded before the store that overwrites C, and P was loaded before its own store. The
# aligned vectors run from the first aligned address after the destination's start to the last
# whole one before its end; the bytes before and after them are the first and last 64 bytes of the
# data, each one unaligned vector through PSHUFB, loaded before anything is stored. The element
# across the first aligned vector's start lies within the first 64 bytes (64 is a multiple of w),
# so that vector takes zeros for P and the head's store, right after it, writes that element
# whole; the same at the end with the tail's store after the last aligned vector, whose N would lie
# past the source. No access is masked: a load of bytes under a masked store waits for the store
# to reach the cache, which cost each call 13-14 ticks on a Zen 5 (in place at 1-16 KiB, where the
# steady state ran at the aligned kernel's speed). The head's store comes early, so that the next
# call's loads of its bytes find it in the cache; the tail's is the last store, and the next call's
# first load of its bytes is the tail's own load, which the store forwards to whole.
# Registers: %r10 output vector D, %rax window S, %r8 end of the destination, %r9 the bytes, %rcx
# and %r11 scratch; zmm0..2 source vectors, zmm3 the blend, zmm4 the output, zmm5 the index, zmm6
# the head, zmm7 the tail, zmm8 the PSHUFB mask; k1 the edge bytes, k3 bytes 0-6 (N's in the blend).
.macro PERMUTE_PART name, bits, src, cnt, mask
        movq    \cnt, %r9
.if \bits == 16
        shlq    $1, %r9
.elseif \bits == 32
        shlq    $2, %r9
.else
        shlq    $3, %r9
.endif
        leaq    (%rdi,%r9), %r8
        vmovdqa64 \mask(%rip), %zmm8
        vmovdqu64 (\src), %zmm6
        vmovdqu64 -64(\src,%r9), %zmm7
        vpshufb %zmm8, %zmm6, %zmm6
        vpshufb %zmm8, %zmm7, %zmm7
        leaq    64(%rdi), %r10
        andq    $-64, %r10
        movq    %r10, %rax
        subq    %rdi, %rax
        addq    \src, %rax
        movl    %edi, %ecx
        negl    %ecx
        andl    $(\bits / 8 - 1), %ecx
        shll    $6, %ecx
        leaq    PERMUTE_INDEX_\bits(%rip), %r11
        vmovdqa64 (%r11,%rcx), %zmm5
        vpmovb2m %zmm5, %k1
        movl    $0x7f, %ecx
        kmovq   %rcx, %k3
        # The first aligned vector: P zeros, C and N whole (more than four vectors of data); then the
        # head.
        vpxord  %zmm0, %zmm0, %zmm0
        vmovdqu64 (%rax), %zmm1
        vmovdqu64 64(%rax), %zmm2
        PERMUTE_VECTOR 0, 1, 2
        vmovdqa64 %zmm4, (%r10)
        vmovdqu64 %zmm6, (%rdi)
        vmovdqa64 %zmm1, %zmm0
        vmovdqa64 %zmm2, %zmm1
        addq    $64, %r10
        addq    $64, %rax
        # Three vectors while their N are whole: 256 bytes of destination left from D.
        leaq    256(%r10), %rdx
        cmpq    %r8, %rdx
        ja      .L\name\()_permute_ones
        .p2align 4
.L\name\()_permute_block:
        vmovdqu64 64(%rax), %zmm2
        PERMUTE_VECTOR 0, 1, 2
        vmovdqa64 %zmm4, (%r10)
        vmovdqu64 128(%rax), %zmm0
        PERMUTE_VECTOR 1, 2, 0
        vmovdqa64 %zmm4, 64(%r10)
        vmovdqu64 192(%rax), %zmm1
        PERMUTE_VECTOR 2, 0, 1
        vmovdqa64 %zmm4, 128(%r10)
        addq    $192, %r10
        addq    $192, %rax
        leaq    256(%r10), %rdx
        cmpq    %r8, %rdx
        jbe     .L\name\()_permute_block
.L\name\()_permute_ones:
        # Then one vector at a time while its N is whole (at most three).
        leaq    128(%r10), %rdx
        cmpq    %r8, %rdx
        ja      .L\name\()_permute_last
        .p2align 4
.L\name\()_permute_one:
        vmovdqu64 64(%rax), %zmm2
        PERMUTE_VECTOR 0, 1, 2
        vmovdqa64 %zmm4, (%r10)
        vmovdqa64 %zmm1, %zmm0
        vmovdqa64 %zmm2, %zmm1
        addq    $64, %r10
        addq    $64, %rax
        leaq    128(%r10), %rdx
        cmpq    %r8, %rdx
        jbe     .L\name\()_permute_one
.L\name\()_permute_last:
        # The last whole aligned vector, if one is left, with zeros for N; then the tail.
        leaq    64(%r10), %rdx
        cmpq    %r8, %rdx
        ja      .L\name\()_permute_tail
        vpxord  %zmm2, %zmm2, %zmm2
        PERMUTE_VECTOR 0, 1, 2
        vmovdqa64 %zmm4, (%r10)
.L\name\()_permute_tail:
        vmovdqu64 %zmm7, -64(%r8)
        jmp     .L\name\()_done
.endm

# Byte-reverses the elements of xmm register \n with the mask in %xmm4: VEX-encoded in the AVX
# kernels, whose upper register state a legacy SSE instruction would have to save.
.macro REVERSE_XMM vex, n
.if \vex
        vpshufb %xmm4, %xmm\n, %xmm\n
.else
        pshufb  %xmm4, %xmm\n
.endif
.endm

# A kernel's return: the VEX/EVEX kernels clear the upper state first, and the copies return 0, so
# that the library's entry points can jump to them and return what they return.
.macro KERNEL_RETURN reg, src
.ifnc \reg, xmm
        vzeroupper
.endif
.ifnc \src, %rdi
        xorl    %eax, %eax
.endif
        ret
.endm

# Two overlapping vectors of \width bytes, the first and the last of the %r8 bytes (\width <= %r8
# <= 2 * \width), both loaded before either is stored; then the return.
.macro SMALL_TWO src, movu, reg, width, vex, kernel_reg
        \movu   (\src), %\reg\()0
        \movu   -\width(\src,%r8), %\reg\()1
.ifc \reg, xmm
        REVERSE_XMM \vex, 0
        REVERSE_XMM \vex, 1
.else
        REVERSE_VECTOR \reg, 0
        REVERSE_VECTOR \reg, 1
.endif
        \movu   %\reg\()0, (%rdi)
        \movu   %\reg\()1, -\width(%rdi,%r8)
        KERNEL_RETURN \kernel_reg, \src
.endm

# One element of \bits bits through %rax; then the return.
.macro SMALL_ONE bits, src, reg
.if \bits == 16
        movzwl  (\src), %eax
        rolw    $8, %ax
        movw    %ax, (%rdi)
.elseif \bits == 32
        movl    (\src), %eax
        bswapl  %eax
        movl    %eax, (%rdi)
.else
        movq    (\src), %rax
        bswapq  %rax
        movq    %rax, (%rdi)
.endif
        KERNEL_RETURN \reg, \src
.endm

# Data of at most four vectors, at any alignment: no head, no loop, no tail, and one jump, by the
# bytes' highest set bit, to the code for their power of two. From two to four vectors' bytes, four
# overlapping vectors (the first two and the last two); from one to two, two; below one vector, two
# of the widest narrower moves that fit (ymm, xmm, 8-byte, 4-byte) or the one element there is.
# Every load comes before the first store, so in place the bytes two vectors share are written
# twice with the same value. So a decoder's few fields cost a handful of instructions, not the head
# and tail of the vector loop, nor a chain of compares: each taken branch cost about 1.5 ticks a
# call on a Zen 5. No masked store: a masked store's vector covers the bytes it leaves alone, and a
# load of those right after it (a source just past the destination) waits for it to reach the
# cache, 18 ticks a call for a 16-byte copy on a Zen 5 where two xmm moves took 3.5.
# The jump is NOTRACK, as a compiler's switch table under -fcf-protection: its targets are this
# kernel's own labels, read from its own read-only table, so IBT has nothing to check there, and a
# prefix byte on the one jump leaves each small call's instructions as they were, where an ENDBR64
# at each target would add one to every call.
# Registers: %r8 the bytes, %rax and %rcx scratch, vector registers 0..3 data and 4 the mask.
.macro SMALL_PART name, bits, src, cnt, mask, mask_mov, movu, reg, width
        cmpq    $(4 * \width * 8 / \bits), \cnt
        ja      .L\name\()_large
.if \bits == 16
        leaq    (\cnt,\cnt), %r8
.elseif \bits == 32
        leaq    (,\cnt,4), %r8
.else
        leaq    (,\cnt,8), %r8
.endif
        testq   %r8, %r8
        jz      .L\name\()_done
        \mask_mov \mask(%rip), %\reg\()4
        bsrq    %r8, %rax
        leaq    .L\name\()_small_table(%rip), %rcx
        movslq  (%rcx,%rax,4), %rax
        addq    %rcx, %rax
        notrack jmp *%rax
.L\name\()_small_four:
        \movu   (\src), %\reg\()0
        \movu   \width(\src), %\reg\()1
        \movu   -2*\width(\src,%r8), %\reg\()2
        \movu   -\width(\src,%r8), %\reg\()3
        REVERSE_VECTOR \reg, 0
        REVERSE_VECTOR \reg, 1
        REVERSE_VECTOR \reg, 2
        REVERSE_VECTOR \reg, 3
        \movu   %\reg\()0, (%rdi)
        \movu   %\reg\()1, \width(%rdi)
        \movu   %\reg\()2, -2*\width(%rdi,%r8)
        \movu   %\reg\()3, -\width(%rdi,%r8)
        KERNEL_RETURN \reg, \src
.L\name\()_small_two:
.ifc \reg, xmm
        SMALL_TWO \src, \movu, \reg, \width, 0, \reg
.else
        SMALL_TWO \src, \movu, \reg, \width, 1, \reg
.endif
.ifc \reg, zmm
.L\name\()_small_32:
        SMALL_TWO \src, vmovdqu, ymm, 32, 1, \reg
.endif
.ifnc \reg, xmm
.L\name\()_small_16:
        SMALL_TWO \src, vmovdqu, xmm, 16, 1, \reg
        .set    vex, 1
.else
        .set    vex, 0
.endif
.if \bits == 64
.L\name\()_small_8:
        SMALL_ONE \bits, \src, \reg
.else
.L\name\()_small_8:
.if vex
        vmovq   (\src), %xmm0
        vmovq   -8(\src,%r8), %xmm1
.else
        movq    (\src), %xmm0
        movq    -8(\src,%r8), %xmm1
.endif
        REVERSE_XMM vex, 0
        REVERSE_XMM vex, 1
.if vex
        vmovq   %xmm0, (%rdi)
        vmovq   %xmm1, -8(%rdi,%r8)
.else
        movq    %xmm0, (%rdi)
        movq    %xmm1, -8(%rdi,%r8)
.endif
        KERNEL_RETURN \reg, \src
.if \bits == 32
.L\name\()_small_4:
        SMALL_ONE \bits, \src, \reg
.else
.L\name\()_small_4:
.if vex
        vmovd   (\src), %xmm0
        vmovd   -4(\src,%r8), %xmm1
.else
        movd    (\src), %xmm0
        movd    -4(\src,%r8), %xmm1
.endif
        REVERSE_XMM vex, 0
        REVERSE_XMM vex, 1
.if vex
        vmovd   %xmm0, (%rdi)
        vmovd   %xmm1, -4(%rdi,%r8)
.else
        movd    %xmm0, (%rdi)
        movd    %xmm1, -4(%rdi,%r8)
.endif
        KERNEL_RETURN \reg, \src
.L\name\()_small_2:
        SMALL_ONE \bits, \src, \reg
.endif
.endif
        # By the bytes' highest set bit, 0 to log2(4 * width): what bytes of that power of two take.
        # A bit below the element's size never occurs (the bytes are a multiple of it). The count
        # subtracts: the assembler's true is -1.
        # In place, 8 to 31 bytes of 32- or 64-bit elements go through the scalar loop: a program
        # that swaps one small buffer again and again makes each call's loads wait for the last
        # call's stores, and the core forwards a scalar store to the next load faster than a vector
        # one (16 bytes in place took 10.4-11.3 ticks a call through xmm on a Zen 5, 7.0-7.1
        # through the scalar loop, where the compiler's own inlined loop took 6.1-6.5).
        .set    SCALAR_IN_PLACE, 0
.ifc \src, %rdi
.if \bits >= 32
        .set    SCALAR_IN_PLACE, 1
.endif
.endif
        .pushsection .rodata
        .balign 4
.L\name\()_small_table:
        .set    bit, 0
        .rept   7 - (\width == 32) - 2 * (\width == 64)
        .if SCALAR_IN_PLACE && ((1 << bit) == 8 || (1 << bit) == 16)
        .long   .L\name\()_tail - .L\name\()_small_table
        .elseif (1 << bit) >= 2 * \width
        .long   .L\name\()_small_four - .L\name\()_small_table
        .elseif (1 << bit) == \width
        .long   .L\name\()_small_two - .L\name\()_small_table
        .elseif (1 << bit) == 32
        .long   .L\name\()_small_32 - .L\name\()_small_table
        .elseif (1 << bit) == 16
        .long   .L\name\()_small_16 - .L\name\()_small_table
        .elseif (1 << bit) == 8
        .long   .L\name\()_small_8 - .L\name\()_small_table
        .elseif (1 << bit) == 4 && \bits <= 32
        .long   .L\name\()_small_4 - .L\name\()_small_table
        .elseif (1 << bit) == 2 && \bits == 16
        .long   .L\name\()_small_2 - .L\name\()_small_table
        .else
        .long   .L\name\()_done - .L\name\()_small_table
        .endif
        .set    bit, bit + 1
        .endr
        .popsection
.endm

# PSHUFB_KERNEL name, bits, src, cnt, mask, aligned mov, unaligned mov, register prefix,
#               vector bytes, log2(elements per block), count32
#
# Byte-reverses \cnt elements of \bits bits from \src to %rdi: in place with src = %rdi (count in
# %rsi), or from %rsi (count in %rdx) to another buffer. Any byte alignment of either pointer.
# Where the destination holds whole elements at element-aligned addresses, the vector part stores
# aligned vectors, which never split a cache line (and, in place, loads them aligned too; from
# another buffer the loads take the source as it comes): the elements before the first vector
# boundary are the first vector, unaligned, and those after the last the last vector, both loaded
# before anything is stored and overlapping the aligned ones with the same values. (One element at
# a time, such a head and tail took up to 31 steps each: 4 KiB of 16-bit elements at a 16-byte
# offset or one element short took 1.18-1.62x the aligned call's time on a Zen 5, now 1.00-1.02x.)
# Otherwise no vector boundary ever meets an element boundary and the vector part moves unaligned
# vectors, then a scalar tail. No access ever reaches a byte outside either range. The VEX/EVEX
# versions clear the upper state on their only return.
# One macro builds every width, placement and extension, so the AVX-512 kernels are the same code
# as the ones tested on a machine without AVX-512. count32: the count is a 32-bit unsigned in
# %esi, its upper half undefined (the suite's in-place 64-bit kernels).
# Registers: %rdi destination, %rsi source or count, %rdx count, %r8 head bytes, %rcx block
# counter, %rax scalar element; vector registers 0..3 data, 4 the mask, 9 the first vector, 10 the
# last.
.macro PSHUFB_KERNEL name, bits, src, cnt, mask, mova, movu, reg, width, shift, count32=0, permute=0
        .globl  \name
        .type   \name, @function
        .p2align 12
\name:
        endbr64
.if \count32
        movl    %esi, %esi
.endif
        SMALL_PART \name, \bits, \src, \cnt, \mask, \mova, \movu, \reg, \width
.L\name\()_large:
        testl   $(\bits / 8 - 1), %edi
        jnz     .L\name\()_unaligned
        # Where the destination ends short of the vector width, the last vector's worth of
        # elements, loaded before anything is stored: what the aligned vectors leave is written as
        # that one vector, last, over bytes they wrote with the same values.
        \mova   \mask(%rip), %\reg\()4
        leaq    (%rdi,\cnt,\bits / 8), %r8
        testl   $(\width - 1), %r8d
        jz      .L\name\()_head
        \movu   -\width(\src,\cnt,\bits / 8), %\reg\()10
        REVERSE_VECTOR \reg, 10
.L\name\()_head:
        movl    %edi, %r8d
        negl    %r8d
        andl    $(\width - 1), %r8d
        jz      .L\name\()_aligned
        # A destination short of the vector width: the first vector unaligned, and the first
        # aligned one after it, both loaded before either is stored; the aligned one first, so
        # that the next call's load of the first vector's bytes finds one store that holds them
        # all. Data of more than four vectors has both.
        \movu   (\src), %\reg\()9
        \movu   (\src,%r8), %\reg\()0
        REVERSE_VECTOR \reg, 9
        REVERSE_VECTOR \reg, 0
        \mova   %\reg\()0, (%rdi,%r8)
        \movu   %\reg\()9, (%rdi)
        addq    $\width, %r8
        addq    %r8, %rdi
.ifnc \src, %rdi
        addq    %r8, %rsi
.endif
.if \bits == 16
        shrl    $1, %r8d
.elseif \bits == 32
        shrl    $2, %r8d
.else
        shrl    $3, %r8d
.endif
        subq    %r8, \cnt
.L\name\()_aligned:
.ifc \src, %rdi
        VECTOR_PART \name, aligned, \bits, \src, \cnt, \mova, \mova, \mova, \mask, \reg, \width, \shift, \count32, _last
.else
        VECTOR_PART \name, aligned, \bits, \src, \cnt, \movu, \mova, \mova, \mask, \reg, \width, \shift, \count32, _last
.endif
.L\name\()_last:
        testq   \cnt, \cnt
        jz      .L\name\()_done
        \movu   %\reg\()10, -\width(%rdi,\cnt,\bits / 8)
        jmp     .L\name\()_done
.L\name\()_unaligned:
.if \permute
        PERMUTE_PART \name, \bits, \src, \cnt, \mask
.else
        VECTOR_PART \name, unaligned, \bits, \src, \cnt, \movu, \movu, \mova, \mask, \reg, \width, \shift, \count32
.endif
.L\name\()_tail:
        testq   \cnt, \cnt
        jz      .L\name\()_done
        .p2align 4
.L\name\()_scalar:
        SCALAR_STEP \bits, \src
        subq    $1, \cnt
        jnz     .L\name\()_scalar
.L\name\()_done:
        KERNEL_RETURN \reg, \src
        .size   \name, .-\name
.endm

# In place, 64-bit elements, a 32-bit count: the suite's kernels.
        PSHUFB_KERNEL swap_bytes_ssse3, 64, %rdi, %rsi, BYTE_REVERSAL_MASK, movdqa, movdqu, xmm, 16, 3, 1
        PSHUFB_KERNEL swap_bytes_avx2, 64, %rdi, %rsi, BYTE_REVERSAL_MASK, vmovdqa, vmovdqu, ymm, 32, 4, 1
        PSHUFB_KERNEL swap_bytes_avx512, 64, %rdi, %rsi, BYTE_REVERSAL_MASK, vmovdqa64, vmovdqu64, zmm, 64, 5, 1
# In place, 16- and 32-bit elements, a size_t count.
        PSHUFB_KERNEL swap16_ssse3, 16, %rdi, %rsi, BYTE_REVERSAL_MASK_16, movdqa, movdqu, xmm, 16, 5
        PSHUFB_KERNEL swap16_avx2, 16, %rdi, %rsi, BYTE_REVERSAL_MASK_16, vmovdqa, vmovdqu, ymm, 32, 6
        PSHUFB_KERNEL swap16_avx512, 16, %rdi, %rsi, BYTE_REVERSAL_MASK_16, vmovdqa64, vmovdqu64, zmm, 64, 7, 0, 1
        PSHUFB_KERNEL swap32_ssse3, 32, %rdi, %rsi, BYTE_REVERSAL_MASK_32, movdqa, movdqu, xmm, 16, 4
        PSHUFB_KERNEL swap32_avx2, 32, %rdi, %rsi, BYTE_REVERSAL_MASK_32, vmovdqa, vmovdqu, ymm, 32, 5
        PSHUFB_KERNEL swap32_avx512, 32, %rdi, %rsi, BYTE_REVERSAL_MASK_32, vmovdqa64, vmovdqu64, zmm, 64, 6, 0, 1
# From a source to a destination, a size_t count.
        PSHUFB_KERNEL copy16_ssse3, 16, %rsi, %rdx, BYTE_REVERSAL_MASK_16, movdqa, movdqu, xmm, 16, 5
        PSHUFB_KERNEL copy16_avx2, 16, %rsi, %rdx, BYTE_REVERSAL_MASK_16, vmovdqa, vmovdqu, ymm, 32, 6
        PSHUFB_KERNEL copy16_avx512, 16, %rsi, %rdx, BYTE_REVERSAL_MASK_16, vmovdqa64, vmovdqu64, zmm, 64, 7, 0, 1
        PSHUFB_KERNEL copy32_ssse3, 32, %rsi, %rdx, BYTE_REVERSAL_MASK_32, movdqa, movdqu, xmm, 16, 4
        PSHUFB_KERNEL copy32_avx2, 32, %rsi, %rdx, BYTE_REVERSAL_MASK_32, vmovdqa, vmovdqu, ymm, 32, 5
        PSHUFB_KERNEL copy32_avx512, 32, %rsi, %rdx, BYTE_REVERSAL_MASK_32, vmovdqa64, vmovdqu64, zmm, 64, 6, 0, 1
        PSHUFB_KERNEL copy64_ssse3, 64, %rsi, %rdx, BYTE_REVERSAL_MASK, movdqa, movdqu, xmm, 16, 3
        PSHUFB_KERNEL copy64_avx2, 64, %rsi, %rdx, BYTE_REVERSAL_MASK, vmovdqa, vmovdqu, ymm, 32, 4
        PSHUFB_KERNEL copy64_avx512, 64, %rsi, %rdx, BYTE_REVERSAL_MASK, vmovdqa64, vmovdqu64, zmm, 64, 5, 0, 1

# PSHUFB controls, one per element width: byte k of each element takes byte (bytes - 1 - k) of it,
# in all four 16-byte lanes. One 64-byte aligned copy serves all three vector widths (xmm and ymm
# read its first 16 or 32 bytes). Hidden so that the RIP-relative loads need no relocation through
# a symbol table.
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
        .globl  BYTE_REVERSAL_MASK_32
        .hidden BYTE_REVERSAL_MASK_32
        .type   BYTE_REVERSAL_MASK_32, @object
        .size   BYTE_REVERSAL_MASK_32, 64
BYTE_REVERSAL_MASK_32:
        .rept 4
        .byte   3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12
        .endr
        .globl  BYTE_REVERSAL_MASK_16
        .hidden BYTE_REVERSAL_MASK_16
        .type   BYTE_REVERSAL_MASK_16, @object
        .size   BYTE_REVERSAL_MASK_16, 64
BYTE_REVERSAL_MASK_16:
        .rept 4
        .byte   1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14
        .endr

# PERMUTE_PART's index vectors, one per element width w and r = -destination mod w (r = 0 is never
# used: such a destination takes the aligned part), 64 bytes each: byte i is j = i + w - 1 -
# 2 * ((i + r) % w) mod 64, the byte of C (or, where j is outside 0-63, of P or N) that output byte
# i takes, with bit 7 set where j is outside. Hidden, as the masks are.
.macro PERMUTE_INDEX w, r
        .set    i, 0
        .rept   64
        .set    j, i + \w - 1 - 2 * ((i + \r) % \w)
        .byte   (j & 63) | (((j < 0) | (j > 63)) & 0x80)
        .set    i, i + 1
        .endr
.endm
        .balign 64
.irp bits, 16, 32, 64
        .globl  PERMUTE_INDEX_\bits
        .hidden PERMUTE_INDEX_\bits
        .type   PERMUTE_INDEX_\bits, @object
        .size   PERMUTE_INDEX_\bits, 64 * \bits / 8
PERMUTE_INDEX_\bits:
        .set    r, 0
        .rept   \bits / 8
        PERMUTE_INDEX (\bits / 8), r
        .set    r, r + 1
        .endr
.endr

        .section .note.GNU-stack, "", @progbits
