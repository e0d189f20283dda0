/*
 * FlashExecFnc.c - the trampoline through which the host calls every flash
 * function, and the breakpoint that hands the result back.
 */
#include "FlashExecFnc.h"

__attribute__((noinline, used, noreturn)) void BreakHere(int status)
{
    /* The host reads the status from R0 once the core has halted here. Should
     * the core be resumed without a new call set up, it halts again. */
    register int r0 __asm__("r0") = status;
    for (;;) {
        __asm__ volatile("bkpt #0" : : "r"(r0) : "memory");
    }
}

__attribute__((used, noreturn)) void ExecFunction(FlashAlgoFnc algoFnc, uint32_t parameter0,
                                                  uint32_t parameter1, uint32_t parameter2)
{
    BreakHere(algoFnc(parameter0, parameter1, parameter2));
}
