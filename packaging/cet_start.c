/* A program's entry, _start, in place of the C library's Scrt1.o, for cet_marking_test.py: Debian's
 * start files carry no CET property note, so no program linked with them is marked, and the test
 * could not tell what the library itself leaves of a program's marking. This one, compiled with
 * -fcf-protection, is marked. It does what glibc 2.34's x86-64 _start does for a position-
 * independent program: the stack as the kernel left it to __libc_start_main, which runs the
 * program's constructors itself (hence no init or fini function), then main and exit. */
__asm__(
    ".text\n"
    ".globl _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "        endbr64\n"
    /* The outermost frame. */
    "        xorl    %ebp, %ebp\n"
    /* rtld_fini, from the dynamic linker. */
    "        movq    %rdx, %r9\n"
    /* argc, then argv at the top of the stack. */
    "        popq    %rsi\n"
    "        movq    %rsp, %rdx\n"
    "        andq    $-16, %rsp\n"
    /* Padding, then stack_end, the seventh argument, on the stack, which stays 16-byte aligned. */
    "        pushq   %rax\n"
    "        pushq   %rsp\n"
    "        xorl    %r8d, %r8d\n"
    "        xorl    %ecx, %ecx\n"
    "        movq    main@GOTPCREL(%rip), %rdi\n"
    "        call    *__libc_start_main@GOTPCREL(%rip)\n"
    "        hlt\n"
    ".size _start, .-_start\n");
