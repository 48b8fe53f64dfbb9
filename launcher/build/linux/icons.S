// The application icon images, embedded whole.
    .section .rodata
    .balign 16
    .globl vrnt_icon_256
    .globl vrnt_icon_256_end
vrnt_icon_256:
    .incbin VRNT_ICON_256
vrnt_icon_256_end:
    .balign 16
    .globl vrnt_icon_1024
    .globl vrnt_icon_1024_end
vrnt_icon_1024:
    .incbin VRNT_ICON_1024
vrnt_icon_1024_end:
    .section .note.GNU-stack,"",@progbits
