/*
 * FlashExecFnc.h - how the host calls a flash algorithm's functions.
 *
 * The host sets R0 to the function to call (with the Thumb bit), R1-R3 to its
 * arguments, SP to a stack and PC to ExecFunction, then lets the core run.
 * ExecFunction calls the function and hands its result to BreakHere, which
 * stops the core with BKPT #0 and the result still in R0.
 */
#ifndef TARVEX_FLASH_FRAMEWORK_FLASHEXECFNC_H
#define TARVEX_FLASH_FRAMEWORK_FLASHEXECFNC_H

#include <stdint.h>

/* Every algorithm function: up to three 32-bit arguments, 0 = success. */
typedef int (*FlashAlgoFnc)(uint32_t, uint32_t, uint32_t);

__attribute__((noreturn)) void ExecFunction(FlashAlgoFnc algoFnc, uint32_t parameter0,
                                            uint32_t parameter1, uint32_t parameter2);
__attribute__((noreturn)) void BreakHere(int status);

#endif /* TARVEX_FLASH_FRAMEWORK_FLASHEXECFNC_H */
