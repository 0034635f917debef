// Lets libzur_api.so run as the program zur_info. The library names the
// dynamic loader and has an entry point of its own; as the loader runs no
// constructors of the main program, the entry starts the C runtime through
// __libc_start_main, as a program's start code does, so that static
// constructors run and exit() runs the destructors. Linked into the
// library only.

#include "context/zur_info.h"

#if defined(__x86_64__) && defined(__linux__)

extern "C" {

__attribute__((section(".interp"), used)) const char zur_info_interpreter[] = "/lib64/ld-linux-x86-64.so.2";

__attribute__((used)) int zur_info_program_main(int argc, char** argv, char**)
{
    return zur::info::Main(argc, argv);
}

} // extern "C"

// The kernel's start state: argc, argv and the environment on the stack,
// %rdx the loader's finalizer. As the start code of a program does.
asm(R"(
    .text
    .globl zur_info_start
    .hidden zur_info_start
    .type zur_info_start, @function
zur_info_start:
    .cfi_startproc
    .cfi_undefined rip
    xorl %ebp, %ebp
    movq %rdx, %r9
    popq %rsi
    movq %rsp, %rdx
    andq $-16, %rsp
    pushq %rax
    pushq %rsp
    xorl %r8d, %r8d
    xorl %ecx, %ecx
    leaq zur_info_program_main(%rip), %rdi
    call *__libc_start_main@GOTPCREL(%rip)
    hlt
    .cfi_endproc
    .size zur_info_start, . - zur_info_start
)");

#endif
