# Source of mca_objdump_fixtures.txt, the listing the llvm-mca loop extraction is tested on. Not
# built with the project; the listing was made with
#   gcc -c mca_fixtures.S && gcc -shared -nostdlib -o fixtures.so mca_fixtures.o
#   objdump -d --no-show-raw-insn fixtures.so
# fixture_avx2: a head loop, the main loop (RIP-relative operand inside) and a tail loop.
# fixture_avx512: zmm and a mask register. fixture_branchy: a branch inside the loop and one out of
# it. fixture_noloop: its only backward jump leaves the function.
        .text
        .globl  fixture_avx2
        .type   fixture_avx2, @function
fixture_avx2:
        testl   %esi, %esi
        jz      .Ldone
        vmovdqa SHUF(%rip), %ymm5
.Lhead:
        testq   $31, %rdi
        jz      .Lmain_start
        movq    (%rdi), %rax
        bswapq  %rax
        movq    %rax, (%rdi)
        addq    $8, %rdi
        subl    $1, %esi
        jnz     .Lhead
        jmp     .Ldone
.Lmain_start:
        movl    %esi, %ecx
        shrl    $3, %ecx
        jz      .Ltail
        .p2align 5
.Lmain:
        vmovdqa (%rdi), %ymm0
        vmovdqa 32(%rdi), %ymm1
        vpshufb %ymm5, %ymm0, %ymm0
        vpshufb SHUF(%rip), %ymm1, %ymm1
        vmovdqa %ymm0, (%rdi)
        vmovdqa %ymm1, 32(%rdi)
        leaq    64(%rdi), %rdi
        subl    $1, %ecx
        jnz     .Lmain
.Ltail:
        andl    $7, %esi
        jz      .Ldone
.Ltail_loop:
        movbeq  (%rdi), %rax
        movq    %rax, (%rdi)
        addq    $8, %rdi
        subl    $1, %esi
        jnz     .Ltail_loop
.Ldone:
        vzeroupper
        ret
        .size fixture_avx2, .-fixture_avx2

        .globl  fixture_avx512
        .type   fixture_avx512, @function
        .p2align 4
fixture_avx512:
        vbroadcasti32x4 SHUF(%rip), %zmm5
        movl    %esi, %ecx
        shrl    $3, %ecx
        jz      1f
        .p2align 4
2:
        vmovdqa64 (%rdi), %zmm0
        vpshufb %zmm5, %zmm0, %zmm0
        vmovdqu8 %zmm0, (%rdi){%k1}
        vmovdqa64 %zmm0, (%rdi)
        addq    $64, %rdi
        decl    %ecx
        jne     2b
1:
        vzeroupper
        ret
        .size fixture_avx512, .-fixture_avx512

        .globl  fixture_branchy
        .type   fixture_branchy, @function
        .p2align 4
fixture_branchy:
        testl   %esi, %esi
        jz      3f
1:      movq    (%rdi), %rax
        testq   %rax, %rax
        jz      2f
        bswapq  %rax
2:      movq    %rax, (%rdi)
        cmpq    $-1, %rax
        je      3f
        addq    $8, %rdi
        decl    %esi
        jnz     1b
3:      ret
        .size fixture_branchy, .-fixture_branchy

        .globl  fixture_noloop
        .type   fixture_noloop, @function
        .p2align 4
fixture_noloop:
        testl   %esi, %esi
        jz      1f
        jmp     fixture_avx2
1:      ret
        .size fixture_noloop, .-fixture_noloop

        .section .rodata
        .balign 32
SHUF:   .byte 7,6,5,4,3,2,1,0,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1,0,15,14,13,12,11,10,9,8
        .section .note.GNU-stack, "", @progbits
