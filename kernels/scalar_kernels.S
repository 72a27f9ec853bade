# Scalar byte-swap kernels for the element widths and placements beside the suite's in-place 64-bit
# ones (swap_bytes_isa.S), System V AMD64 ABI. In place: %rdi = elements, %rsi = count (size_t).
# From a source to a destination: %rdi = destination, %rsi = source, %rdx = count (size_t). Any
# byte alignment: x86's scalar loads and stores take any address. They need no extension and touch
# no vector register, so they are the entry points' choice on any CPU without SSSE3.
# Each starts with ENDBR64, as swap_bytes.S's do (its comment says why).

#include "kernels/cet_note.inc"

        .text

# Element \i of four, from \off(\src) to \off(%rdi), byte-reversed in register \i of four: ROL by 8
# for 16 bits (BSWAP has no 16-bit form), BSWAP for 32 and 64.
.macro SCALAR_ONE bits, src, off, i
.if \bits == 16
  .if \i == 0
        movzwl  \off(\src), %eax
        rolw    $8, %ax
        movw    %ax, \off(%rdi)
  .else
        movzwl  \off(\src), %r\i\()d
        rolw    $8, %r\i\()w
        movw    %r\i\()w, \off(%rdi)
  .endif
.elseif \bits == 32
  .if \i == 0
        movl    \off(\src), %eax
        bswapl  %eax
        movl    %eax, \off(%rdi)
  .else
        movl    \off(\src), %r\i\()d
        bswapl  %r\i\()d
        movl    %r\i\()d, \off(%rdi)
  .endif
.else
  .if \i == 0
        movq    \off(\src), %rax
        bswapq  %rax
        movq    %rax, \off(%rdi)
  .else
        movq    \off(\src), %r\i
        bswapq  %r\i
        movq    %r\i, \off(%rdi)
  .endif
.endif
.endm

# SCALAR_KERNEL name, bits, src, cnt
#
# Four elements per iteration, each loaded, swapped and stored on its own register so that the
# four are independent, then the rest one at a time. In place with src = %rdi (count in %rsi), else
# from %rsi (count in %rdx).
# Registers: %rdi destination, %rsi source or count, %rdx count, %rcx block counter, %rax and
# %r9..%r11 elements.
.macro SCALAR_KERNEL name, bits, src, cnt
        .globl  \name
        .type   \name, @function
        .p2align 12
\name:
        endbr64
        movq    \cnt, %rcx
        shrq    $2, %rcx
        jz      .L\name\()_tail
        .p2align 4
.L\name\()_block:
        SCALAR_ONE \bits, \src, 0, 0
        SCALAR_ONE \bits, \src, (\bits / 8), 9
        SCALAR_ONE \bits, \src, 2*(\bits / 8), 10
        SCALAR_ONE \bits, \src, 3*(\bits / 8), 11
        addq    $4*(\bits / 8), %rdi
.ifnc \src, %rdi
        addq    $4*(\bits / 8), %rsi
.endif
        subq    $1, %rcx
        jnz     .L\name\()_block
.L\name\()_tail:
        andq    $3, \cnt
        jz      .L\name\()_done
        .p2align 4
.L\name\()_scalar:
        SCALAR_ONE \bits, \src, 0, 0
        addq    $(\bits / 8), %rdi
.ifnc \src, %rdi
        addq    $(\bits / 8), %rsi
.endif
        subq    $1, \cnt
        jnz     .L\name\()_scalar
.L\name\()_done:
.ifnc \src, %rdi
        xorl    %eax, %eax
.endif
        ret
        .size   \name, .-\name
.endm

        SCALAR_KERNEL swap16_scalar, 16, %rdi, %rsi
        SCALAR_KERNEL swap32_scalar, 32, %rdi, %rsi
        SCALAR_KERNEL copy16_scalar, 16, %rsi, %rdx
        SCALAR_KERNEL copy32_scalar, 32, %rsi, %rdx
        SCALAR_KERNEL copy64_scalar, 64, %rsi, %rdx

        .section .note.GNU-stack, "", @progbits
