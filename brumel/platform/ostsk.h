// ostsk: the machine-level half of cooperative tasks: a task's stack, the
// first frame that makes the first switch to a task enter its entry routine,
// the switch between two tasks of one thread, and the free space left on a
// stack. The task and job classes (sync/adttsk) sit on top of it.
//
// A task's stack buffer (a buffer_t owned by the task) holds the record
// below, not the stack itself: the stack is a private mapping of its own
// with a guard page under its lowest address, so an overflow faults instead
// of writing into a neighbour. The record lives only in memory.
//
// | offset | size | field  | meaning                                          |
// |--------|------|--------|--------------------------------------------------|
// | 0      | 8    | sp     | saved stack pointer; 0 until the task is switched |
// |        |      |        | away from (or, for a fresh task, prepared)        |
// | 8      | 8    | low    | lowest usable address of the stack                |
// | 16     | 8    | size   | usable bytes, from low up to the top              |
// | 24     | 8    | mapped | 1: the stack is a mapping this record owns;       |
// |        |      |        | 0: the task runs on its thread's own stack        |
//
// Saved context, from the saved stack pointer upward (what the switch
// pushes; x86-64 System V keeps only these across a call):
//
// | offset | size | content                                        |
// |--------|------|------------------------------------------------|
// | 0      | 4    | MXCSR (SSE control and status)                 |
// | 4      | 2    | x87 control word                               |
// | 6      | 2    | unused                                         |
// | 8      | 8    | flags register                                 |
// | 16     | 48   | r15, r14, r13, r12, rbx, rbp                   |
// | 64     | 8    | return address: where the task resumes         |
//
// A fresh task's frame is that context at the top of its stack with r12 the
// entry routine, r13 the task and r14 the exit routine, the MXCSR and x87
// control word of the thread that prepared it, and the return address a
// start routine that calls entry (task) and then exit (task); 16 bytes of
// zeros above it keep the start routine's calls aligned and end the chain of
// return addresses.
#pragma once

#include "brumel/core/adtbuf.h"

namespace brm {

// Entry and exit routines of a task; the argument is the task.
using taskproc_t = void (*)(void* task);

// Smallest stack, and the granule that a stack size is rounded up to.
constexpr xword_t os_minstack = 0x40000;
constexpr xword_t os_stackgrain = 32;
// Bytes a fresh task's first frame takes from the top of its stack.
constexpr xword_t os_firstframe = 88;

// True when the stack grows toward higher addresses; false on x86-64.
bool os_stackgrowsup();

// Prepares stack for a task. Size 0: the task runs on the calling thread's
// own stack, and its record is filled the first time it is switched away
// from. Otherwise a new stack of size bytes (at least os_minstack, rounded
// up to os_stackgrain) is mapped with a guard page under it, and its first
// frame makes the first switch to it call entry (task) and then exit (task).
// The exit routine must not return: a task has nowhere to go back to, and
// the process is aborted if it does. A stack the buffer held before is
// released first. False (and the buffer emptied) when the stack grows
// upward or no memory could be mapped.
bool os_preparestack(void* task, taskproc_t entry, taskproc_t exit, xword_t size, buffer_t& stack);

// Saves the running task's context on its own stack, stores the stack
// pointer in from, and resumes the task of to; returns when some task
// switches back to from. False, with nothing switched, when to holds no
// saved stack pointer (never prepared, or a task on its thread's stack that
// has never been switched away from) or from holds no record.
bool os_switchstack(buffer_t& from, buffer_t& to);

// Free bytes below the point where the task last stopped (for a fresh task,
// below its first frame); 0 for a buffer without a record or without a
// saved stack pointer.
ucard_t os_getstackspace(const buffer_t& stack);

// Unmaps the stack a record owns and empties the buffer.
void os_freestack(buffer_t& stack);

} // namespace brm
