; The 32-bit program of the linking example: calls the C++ functions of
; geom.cpp by their plain names, through the include that Symbridge writes
; from geom32.obj, and prints what they return. It links without the C
; runtime: Start is the entry point, and kernel32 does the rest.
.686
.model flat
option casemap:none

include Tool_geom32.txt

GetStdHandle PROTO STDCALL :DWORD
WriteFile    PROTO STDCALL :DWORD, :DWORD, :DWORD, :DWORD, :DWORD
ExitProcess  PROTO STDCALL :DWORD
STD_OUTPUT_HANDLE EQU -11

; The C runtime would define this; compiled floating point code refers to it.
PUBLIC __fltused

.data
__fltused  dd 0
msgInside  db "InCircle(3, 4, 5) = ", 0
msgOutside db "InCircle(4, 4, 5) = ", 0
msgGcd     db "Gcd(12, 18) = ", 0

.data?
hOut       dd ?
written    dd ?
buffer     db 64 dup(?)

; Writes the text msg and the number num as one line to standard output.
PrintLine MACRO msg, num
    invoke FormatLine, OFFSET buffer, OFFSET msg, num
    invoke WriteFile, hOut, OFFSET buffer, eax, OFFSET written, 0
ENDM

.code
Start PROC C
    invoke GetStdHandle, STD_OUTPUT_HANDLE
    mov hOut, eax
    invoke InCircle, 3, 4, 5
    PrintLine msgInside, eax
    invoke InCircle, 4, 4, 5
    PrintLine msgOutside, eax
    invoke Gcd, 12, 18
    PrintLine msgGcd, eax
    invoke ExitProcess, 0
Start ENDP
END
