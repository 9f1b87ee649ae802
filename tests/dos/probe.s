# PROBE.COM [CODE [WORDS]]: the harness's own test program. It writes its
# command tail and then the DOS date and time ("YYYY-MM-DD HH:MM:SS") to
# standard output, one line each, then up to 64 bytes of its standard
# input, "probe: on standard error" to standard error, and exits with CODE
# (decimal, 0 when none).
        .code16
        .text
        .globl  _start
_start:
        # The tail, as it came, then CR LF.
        xor     %ch, %ch
        mov     0x80, %cl
        mov     $0x81, %dx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21
        mov     $crlf, %dx
        mov     $2, %cx
        mov     $0x40, %ah
        int     $0x21

        # The date and the time.
        mov     $line, %di
        mov     $0x2a, %ah
        int     $0x21
        push    %dx
        mov     %cx, %ax
        mov     $4, %cx
        call    put_digits
        movb    $'-', (%di)
        inc     %di
        pop     %dx
        push    %dx
        mov     %dh, %al
        xor     %ah, %ah
        mov     $2, %cx
        call    put_digits
        movb    $'-', (%di)
        inc     %di
        pop     %dx
        mov     %dl, %al
        xor     %ah, %ah
        mov     $2, %cx
        call    put_digits
        movb    $' ', (%di)
        inc     %di
        mov     $0x2c, %ah
        int     $0x21
        push    %dx
        push    %cx
        mov     %ch, %al
        xor     %ah, %ah
        mov     $2, %cx
        call    put_digits
        movb    $':', (%di)
        inc     %di
        pop     %cx
        mov     %cl, %al
        xor     %ah, %ah
        mov     $2, %cx
        call    put_digits
        movb    $':', (%di)
        inc     %di
        pop     %dx
        mov     %dh, %al
        xor     %ah, %ah
        mov     $2, %cx
        call    put_digits
        movw    $0x0a0d, (%di)
        add     $2, %di
        mov     %di, %cx
        sub     $line, %cx
        mov     $line, %dx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21

        xor     %bx, %bx
        mov     $line, %dx
        mov     $64, %cx
        mov     $0x3f, %ah
        int     $0x21
        jc      4f
        mov     %ax, %cx
        mov     $1, %bx
        mov     $0x40, %ah
        int     $0x21
4:
        mov     $err_text, %dx
        mov     $err_end - err_text, %cx
        mov     $2, %bx
        mov     $0x40, %ah
        int     $0x21

        # The exit code: the first word of the tail, in decimal.
        mov     $0x81, %si
1:      lodsb
        cmp     $' ', %al
        je      1b
        xor     %bx, %bx
2:      sub     $'0', %al
        cmp     $9, %al
        ja      3f
        xor     %ah, %ah
        imul    $10, %bx, %bx
        add     %ax, %bx
        lodsb
        jmp     2b
3:      mov     %bl, %al
        mov     $0x4c, %ah
        int     $0x21

# Writes AX in decimal at DI with CX digits.
put_digits:
        add     %cx, %di
        push    %di
        mov     $10, %bx
1:      xor     %dx, %dx
        div     %bx
        add     $'0', %dl
        dec     %di
        mov     %dl, (%di)
        loop    1b
        pop     %di
        ret

crlf:     .ascii "\r\n"
err_text: .ascii "probe: on standard error\r\n"
err_end:
line:     .skip 64
