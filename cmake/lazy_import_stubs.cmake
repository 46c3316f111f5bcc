# Writes x86-64 stubs for every function a shared library exports, so that a program can
# call them without naming the library at link time. Each stub jumps through its own slot;
# a slot first points at a binder that opens the library, looks the function up, stores
# its address in the slot and goes on to it. Every stub sits in its own sections, so a
# link that drops unused sections keeps only the stubs a program calls.
#
#   cmake -DNM=nm -DLIBRARY=libfoo.so -DSONAME=libfoo.so.1 -DOUTPUT=foo_stubs.S -P lazy_import_stubs.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v NM LIBRARY SONAME OUTPUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "lazy_import_stubs: ${v} is not set")
  endif()
endforeach()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lazy_import_stubs: ${NM} failed on ${LIBRARY}: ${problem}")
endif()
string(REPLACE "\n" ";" names "${listing}")
# Functions only (text, weak, indirect); a symbol with a hidden version ("@" alone) is an
# old form kept for programs linked long ago, never the one a new call reaches. The list
# is filtered and rewritten whole: a loop that grows a variable copies it at every step,
# which took tens of seconds for libcrypto's five thousand functions.
list(FILTER names INCLUDE REGEX "^[0-9a-fA-F]+ [TWi] [A-Za-z_][A-Za-z0-9_]*(@@[A-Za-z0-9_.]+)?$")
list(TRANSFORM names REPLACE "^[0-9a-fA-F]+ [TWi] ([A-Za-z_][A-Za-z0-9_]*).*$" "\\1")
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "lazy_import_stubs: ${LIBRARY} exports no functions")
endif()

set(out "/* Generated from ${LIBRARY}: ${count} functions of ${SONAME}. */\n")
string(APPEND out [=[
	.section .text.tovan_lazy_bind,"ax",@progbits
	.p2align 4
/* Entered from a stub with the function's name in r10 and its slot in r11. Keeps every
   register a call may pass arguments in (rax holds the vector count of a variadic call). */
.Ltovan_lazy_bind:
	pushq %rdi
	pushq %rsi
	pushq %rdx
	pushq %rcx
	pushq %r8
	pushq %r9
	pushq %rax
	subq $128, %rsp
	movdqu %xmm0, 0(%rsp)
	movdqu %xmm1, 16(%rsp)
	movdqu %xmm2, 32(%rsp)
	movdqu %xmm3, 48(%rsp)
	movdqu %xmm4, 64(%rsp)
	movdqu %xmm5, 80(%rsp)
	movdqu %xmm6, 96(%rsp)
	movdqu %xmm7, 112(%rsp)
	leaq .Ltovan_lazy_soname(%rip), %rdi
	movq %r10, %rsi
	movq %r11, %rdx
	call tovan_lazy_import_bind@PLT
	movq %rax, %r11
	movdqu 0(%rsp), %xmm0
	movdqu 16(%rsp), %xmm1
	movdqu 32(%rsp), %xmm2
	movdqu 48(%rsp), %xmm3
	movdqu 64(%rsp), %xmm4
	movdqu 80(%rsp), %xmm5
	movdqu 96(%rsp), %xmm6
	movdqu 112(%rsp), %xmm7
	addq $128, %rsp
	popq %rax
	popq %r9
	popq %r8
	popq %rcx
	popq %rdx
	popq %rsi
	popq %rdi
	jmp *%r11
	.section .rodata.tovan_lazy_soname,"a",@progbits
.Ltovan_lazy_soname:
]=])
string(APPEND out "\t.asciz \"${SONAME}\"\n")
set(stub
  "\t.section .text.tovan_lazy.\\1,\"ax\",@progbits\n"
  "\t.globl \\1\n"
  "\t.type \\1, @function\n"
  "\t.p2align 4\n"
  "\\1:\n"
  "\tjmp *.Ltovan_slot_\\1(%rip)\n"
  ".Ltovan_first_\\1:\n"
  "\tleaq .Ltovan_name_\\1(%rip), %r10\n"
  "\tleaq .Ltovan_slot_\\1(%rip), %r11\n"
  "\tjmp .Ltovan_lazy_bind\n"
  "\t.size \\1, .-\\1\n"
  "\t.section .data.tovan_lazy.\\1,\"aw\",@progbits\n"
  "\t.p2align 3\n"
  ".Ltovan_slot_\\1:\n"
  "\t.quad .Ltovan_first_\\1\n"
  "\t.section .rodata.tovan_lazy.\\1,\"a\",@progbits\n"
  ".Ltovan_name_\\1:\n"
  "\t.asciz \"\\1\"\n")
string(JOIN "" stub ${stub})
list(TRANSFORM names REPLACE "^(.+)$" "${stub}" OUTPUT_VARIABLE stubs)
list(JOIN stubs "" stubs)
string(APPEND out "${stubs}")
string(APPEND out "\t.section .note.GNU-stack,\"\",@progbits\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
