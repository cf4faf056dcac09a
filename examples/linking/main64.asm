; The 64-bit program of the linking example: calls the C++ functions of
; geom.cpp by their plain names, through the include that Symbridge writes
; from geom64.obj, and prints what they return. It links without the C
; runtime: Start is the entry point, and kernel32 does the rest. ml64 has no
; INVOKE: the first four arguments go in RCX, RDX, R8 and R9, the fifth on
; the stack above the 32 bytes of shadow space that every call gets.
option casemap:none

include Tool_geom64.txt

EXTERNDEF GetStdHandle:PROC
EXTERNDEF WriteFile:PROC
EXTERNDEF ExitProcess:PROC
STD_OUTPUT_HANDLE EQU -11

; The C runtime would define this; compiled floating point code refers to it.
PUBLIC _fltused

.data
_fltused   dd 0
msgInside  db "InCircle(3, 4, 5) = ", 0
msgOutside db "InCircle(4, 4, 5) = ", 0
msgGcd     db "Gcd(12, 18) = ", 0

.data?
hOut       dq ?
written    dd ?
buffer     db 64 dup(?)

; Writes the text msg and the number in EAX as one line to standard output.
PrintLine MACRO msg
    mov r8d, eax
    lea rdx, msg
    lea rcx, buffer
    call FormatLine
    mov qword ptr [rsp+32], 0
    lea r9, written
    mov r8d, eax
    lea rdx, buffer
    mov rcx, hOut
    call WriteFile
ENDM

.code
Start PROC
    sub rsp, 40                 ; shadow space and the fifth argument; RSP is 16-byte aligned again
    mov ecx, STD_OUTPUT_HANDLE
    call GetStdHandle
    mov hOut, rax
    mov r8d, 5
    mov edx, 4
    mov ecx, 3
    call InCircle
    PrintLine msgInside
    mov r8d, 5
    mov edx, 4
    mov ecx, 4
    call InCircle
    PrintLine msgOutside
    mov edx, 18
    mov ecx, 12
    call Gcd
    PrintLine msgGcd
    xor ecx, ecx
    call ExitProcess
Start ENDP
END
