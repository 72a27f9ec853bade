# cycle_probe: a chain of PROBE_CYCLES dependent register ADDs, one core cycle each on every x86
# core since the Pentium Pro. Timed in ticks, it gives the core's cycles per time-stamp tick where
# no hardware counter is exposed. The addend is a register, not an immediate, so that no renamer
# can fold the chain away; the loop counter is a separate chain that runs alongside it.
# Registers: %rax the chain, %rdx the addend, %ecx the loop counter.

#include "timing/cycle_probe.hpp"

        .text
        .globl  cycle_probe
        .type   cycle_probe, @function
        .p2align 6
cycle_probe:
        movl    $CYCLE_PROBE_ROUNDS, %ecx
        movl    $1, %edx
        xorl    %eax, %eax
        .p2align 4
1:
        .rept   CYCLE_PROBE_ADDS_PER_ROUND
        addq    %rdx, %rax
        .endr
        subl    $1, %ecx
        jnz     1b
        ret
        .size   cycle_probe, .-cycle_probe

        .section .note.GNU-stack, "", @progbits
