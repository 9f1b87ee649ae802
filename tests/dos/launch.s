# LAUNCH.COM PREFIX PROGRAM [ARGUMENTS]
# Runs PROGRAM with ARGUMENTS, its standard input from PREFIX.IN where that
# file exists, its standard output in PREFIX.OUT and its standard error in
# PREFIX.ERR, and writes "CODE TYPE TICKS\r\n" to PREFIX.RC:
# the exit code, how it ended (INT 21h 4Dh: 0 normal, 1 Ctrl-C, 2 critical
# error, 3 resident) and the BIOS clock ticks (18.2 a second) it took. When the program cannot be started,
# PREFIX.RC holds "EXEC ERROR\r\n" with DOS's error code. COMMAND.COM
# redirects only standard output, and DOSBox's own exit status says
# nothing of the programs it ran: the results come back in these files.
        .code16
        .text
        .globl  _start
_start:
        # A .COM owns all free memory: keep only up to the end of our stack,
        # so that the program has the rest.
        mov     $stack_top, %sp
        mov     $((stack_top - _start + 0x100 + 15) / 16), %bx
        mov     $0x4a, %ah
        int     $0x21
        jc      fail_early

        # The words of the command tail: PREFIX, then PROGRAM; the rest,
        # with its leading blank, is the program's tail.
        mov     $0x81, %si
        call    skip_blanks
        mov     $path_buf, %di
        call    copy_word
        mov     %di, prefix_end
        call    skip_blanks
        mov     $prog_buf, %di
        call    copy_word
        movb    $0, (%di)
        # The rest up to the CR.
        mov     $tail_buf + 1, %di
        xor     %cx, %cx
1:      lodsb
        cmp     $0x0d, %al
        je      2f
        stosb
        inc     %cx
        jmp     1b
2:      movb    $0x0d, (%di)
        mov     %cl, tail_buf

        # Standard output and standard error onto the files.
        mov     $ext_out, %ax
        mov     $1, %cx
        call    redirect
        jc      fail_early
        mov     %ax, saved_out
        mov     $ext_err, %ax
        mov     $2, %cx
        call    redirect
        jc      fail_early
        mov     %ax, saved_err
        movw    $-1, saved_in
        mov     $ext_in, %ax
        call    make_path
        mov     $0x3d00, %ax
        mov     $path_buf, %dx
        int     $0x21
        jc      5f
        mov     %ax, %dx
        xor     %bx, %bx
        mov     $0x45, %ah
        int     $0x21
        mov     %ax, saved_in
        mov     %dx, %bx
        xor     %cx, %cx
        mov     $0x46, %ah
        int     $0x21
        mov     $0x3e, %ah
        int     $0x21
5:
        # Run it: the environment inherited, the tail built above, our FCBs.
        mov     %cs, %ax
        mov     %ax, param_tail + 2
        mov     %ax, param_fcb1 + 2
        mov     %ax, param_fcb2 + 2
        call    ticks
        mov     %ax, ticks_start
        mov     %sp, saved_sp
        mov     $prog_buf, %dx
        mov     $param_block, %bx
        mov     $0x4b00, %ax
        int     $0x21
        # Some DOS versions keep no register but CS:IP across EXEC.
        mov     %cs, %bx
        mov     %bx, %ds
        mov     %bx, %es
        cli
        mov     %bx, %ss
        mov     %cs:saved_sp, %sp
        sti
        pushf
        push    %ax
        call    ticks
        sub     ticks_start, %ax
        mov     %ax, elapsed
        pop     %ax
        popf
        jc      exec_failed
        mov     $0x4d, %ah
        int     $0x21
        mov     %ax, result
        movb    $0, exec_error
        jmp     restore
exec_failed:
        mov     %ax, result
        movb    $1, exec_error

restore:
        # Handles 1 and 2 back to what they were, which closes the files.
        mov     saved_out, %bx
        mov     $1, %cx
        mov     $0x46, %ah
        int     $0x21
        mov     saved_out, %bx
        mov     $0x3e, %ah
        int     $0x21
        mov     saved_err, %bx
        mov     $2, %cx
        mov     $0x46, %ah
        int     $0x21
        mov     saved_err, %bx
        mov     $0x3e, %ah
        int     $0x21
        mov     saved_in, %bx
        cmp     $-1, %bx
        je      6f
        xor     %cx, %cx
        mov     $0x46, %ah
        int     $0x21
        mov     saved_in, %bx
        mov     $0x3e, %ah
        int     $0x21
6:

        # The result: "CODE TYPE" or "EXEC ERROR".
        mov     $line_buf, %di
        cmpb    $0, exec_error
        je      3f
        mov     $exec_word, %si
        mov     $5, %cx
        rep movsb
        mov     result, %ax
        call    put_decimal
        jmp     4f
3:      mov     result, %ax
        push    %ax
        xor     %ah, %ah
        call    put_decimal
        movb    $' ', (%di)
        inc     %di
        pop     %ax
        mov     %ah, %al
        xor     %ah, %ah
        call    put_decimal
        movb    $' ', (%di)
        inc     %di
        mov     elapsed, %ax
        call    put_decimal
4:      movw    $0x0a0d, (%di)
        add     $2, %di
        mov     $ext_rc, %ax
        call    make_path
        mov     $0x3c, %ah
        xor     %cx, %cx
        mov     $path_buf, %dx
        int     $0x21
        jc      fail_early
        mov     %ax, %bx
        mov     %di, %cx
        sub     $line_buf, %cx
        mov     $line_buf, %dx
        mov     $0x40, %ah
        int     $0x21
        mov     $0x3e, %ah
        int     $0x21
        mov     $0x4c00, %ax
        int     $0x21

fail_early:
        mov     $0x4cff, %ax
        int     $0x21

# The low word of the BIOS tick count in AX.
ticks:
        push    %es
        mov     $0x40, %ax
        mov     %ax, %es
        mov     %es:0x6c, %ax
        pop     %es
        ret

# SI past blanks and tabs.
skip_blanks:
        lodsb
        cmp     $' ', %al
        je      skip_blanks
        cmp     $9, %al
        je      skip_blanks
        dec     %si
        ret

# Copies the word at SI to DI, up to a blank or the CR; SI stays on that.
copy_word:
        lodsb
        cmp     $' ', %al
        je      1f
        cmp     $9, %al
        je      1f
        cmp     $0x0d, %al
        je      1f
        stosb
        jmp     copy_word
1:      dec     %si
        ret

# path_buf := PREFIX followed by the extension at AX, ASCIIZ.
make_path:
        push    %si
        push    %di
        mov     %ax, %si
        mov     prefix_end, %di
        mov     $5, %cx
        rep movsb
        pop     %di
        pop     %si
        ret

# Creates PREFIX+extension (AX) and makes handle CX refer to it. Returns
# in AX a duplicate of what handle CX referred to before; CF on failure.
redirect:
        push    %cx
        call    make_path
        mov     $0x3c, %ah
        xor     %cx, %cx
        mov     $path_buf, %dx
        int     $0x21
        pop     %cx
        jc      1f
        mov     %ax, %dx          # the file's handle
        mov     %cx, %bx
        mov     $0x45, %ah        # keep the old one
        int     $0x21
        jc      1f
        push    %ax
        mov     %dx, %bx
        mov     $0x46, %ah        # CX := the file
        int     $0x21
        mov     $0x3e, %ah        # the file's own handle is not needed
        int     $0x21
        pop     %ax
        clc
1:      ret

# Writes AX in decimal at DI.
put_decimal:
        mov     $10, %bx
        xor     %cx, %cx
1:      xor     %dx, %dx
        div     %bx
        push    %dx
        inc     %cx
        test    %ax, %ax
        jnz     1b
2:      pop     %ax
        add     $'0', %al
        stosb
        loop    2b
        ret

ext_out:   .asciz ".OUT"
ext_err:   .asciz ".ERR"
ext_rc:    .asciz ".RC\0"
ext_in:    .asciz ".IN\0"
exec_word: .ascii "EXEC "

        .balign 2
param_block:
        .word   0                 # the environment: ours
param_tail:
        .word   tail_buf, 0
param_fcb1:
        .word   0x5c, 0
param_fcb2:
        .word   0x6c, 0

        # The rest is zeros in the file too: one section, so that its size is
        # known when the memory is shrunk above.
        .balign 2
saved_out:  .skip 2
saved_err:  .skip 2
saved_in:   .skip 2
ticks_start: .skip 2
elapsed:    .skip 2
saved_sp:   .skip 2
result:     .skip 2
prefix_end: .skip 2
exec_error: .skip 1
path_buf:   .skip 140
prog_buf:   .skip 140
tail_buf:   .skip 130
line_buf:   .skip 32
        .balign 16
            .skip 512
stack_top:
