# Byte-swap kernels, System V AMD64 ABI: %rdi = elements, %esi = count (32-bit, may be 0).
# Written in assembly so that the measured instructions are these and no others, whatever the
# compiler and its flags: no vectorised or unrolled baseline, no VEX re-encoding, no merged copies.
# Each function starts on a 64-byte boundary, so that its loops keep their place within a
# cache line however the program is linked: a link that moved them by 16 or 32 bytes changed a
# kernel's cycles by up to 2%.
# Each starts with ENDBR64, where an indirect call may land under IBT (the library's kernel table
# calls every kernel through a pointer); CPUs without CET run it as a NOP.

#include "kernels/cet_note.inc"

        .text

# swap_bytes_reference: one element per iteration, two 32-bit loads, two BSWAPs, and the swapped
# high half stored at the lower address. No vector register is touched.
# Registers: %eax index, %ecx low half, %edx high half.
        .globl  swap_bytes_reference
        .type   swap_bytes_reference, @function
        .p2align 6
swap_bytes_reference:
        endbr64
        xorl    %eax, %eax
        testl   %esi, %esi
        jz      .Lref_done
.Lref_loop:
        movl    (%rdi,%rax,8), %ecx
        movl    4(%rdi,%rax,8), %edx
        bswapl  %ecx
        bswapl  %edx
        movl    %edx, (%rdi,%rax,8)
        movl    %ecx, 4(%rdi,%rax,8)
        addl    $1, %eax
        cmpl    %esi, %eax
        jb      .Lref_loop
.Lref_done:
        ret
        .size   swap_bytes_reference, .-swap_bytes_reference

# One 16-byte vector (two elements) at %rdi, then %rdi += 16. Per 32-bit lane with bytes
# b0 b1 b2 b3 (least significant first):
#
#   X = v << 8  | v >> 24   b3 b0 b1 b2   rotate left 8
#   Z = v << 24 | v >> 8    b1 b2 b3 b0   rotate right 8
#   X & 0x00FF00FF          b3 -- b1 --
#   Z & 0xFF00FF00          -- b2 -- b0
#   X | Z                   b3 b2 b1 b0   the lane's 32-bit byte swap
#   PSHUFD 0xB1             lanes 1 0 3 2: each element's swapped halves trade places
#
# SSE2 has no byte shuffle, hence the shifts and masks. X, Y, Z, W = %xmm0..%xmm3; the masks stay
# in %xmm4 and %xmm5. LEA advances the pointer because it leaves the flags of the loop's SUB alone.
.macro SWAP_VECTOR
        movdqa  (%rdi), %xmm0
        movdqa  %xmm0, %xmm1
        pslld   $8, %xmm0
        movdqa  %xmm1, %xmm2
        psrld   $24, %xmm1
        movdqa  %xmm2, %xmm3
        pslld   $24, %xmm2
        por     %xmm1, %xmm0
        psrld   $8, %xmm3
        por     %xmm3, %xmm2
        pand    %xmm4, %xmm0
        pand    %xmm5, %xmm2
        por     %xmm2, %xmm0
        pshufd  $0xB1, %xmm0, %xmm0
        movdqa  %xmm0, (%rdi)
        leaq    16(%rdi), %rdi
.endm

# swap_bytes_sse2: count rounded down to a multiple of 8 in 64-byte blocks, then the rest with the
# scalar step. The SUB at the top of the block loop is its only flag-setting instruction.
# Registers: %rdi running position, %ecx block counter, %esi tail count, %eax/%edx tail halves.
        .globl  swap_bytes_sse2
        .type   swap_bytes_sse2, @function
        .p2align 6
swap_bytes_sse2:
        endbr64
        testl   %esi, %esi
        jz      .Lsse2_done
        movl    %esi, %ecx
        andl    $-8, %ecx
        jz      .Lsse2_tail
        movdqa  MASK_BYTES_0_2(%rip), %xmm4
        movdqa  MASK_BYTES_1_3(%rip), %xmm5
        .p2align 4
.Lsse2_block:
        subl    $8, %ecx
        SWAP_VECTOR
        SWAP_VECTOR
        SWAP_VECTOR
        SWAP_VECTOR
        jnz     .Lsse2_block
.Lsse2_tail:
        andl    $7, %esi
        jz      .Lsse2_done
.Lsse2_tail_loop:
        movl    (%rdi), %eax
        movl    4(%rdi), %edx
        bswapl  %eax
        bswapl  %edx
        movl    %edx, (%rdi)
        movl    %eax, 4(%rdi)
        subl    $1, %esi
        leaq    8(%rdi), %rdi
        jnz     .Lsse2_tail_loop
.Lsse2_done:
        ret
        .size   swap_bytes_sse2, .-swap_bytes_sse2

# Hidden so that the RIP-relative loads above need no relocation through a symbol table.
        .section .rodata
        .balign 16
        .globl  MASK_BYTES_0_2
        .hidden MASK_BYTES_0_2
        .type   MASK_BYTES_0_2, @object
        .size   MASK_BYTES_0_2, 16
MASK_BYTES_0_2:
        .long   0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF
        .balign 16
        .globl  MASK_BYTES_1_3
        .hidden MASK_BYTES_1_3
        .type   MASK_BYTES_1_3, @object
        .size   MASK_BYTES_1_3, 16
MASK_BYTES_1_3:
        .long   0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00

        .section .note.GNU-stack, "", @progbits
