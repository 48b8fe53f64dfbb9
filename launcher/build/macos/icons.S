// The application icon images, embedded whole (Mach-O names take a "_").
    .section __TEXT,__const
    .p2align 4
    .globl _vrnt_icon_256
    .globl _vrnt_icon_256_end
_vrnt_icon_256:
    .incbin VRNT_ICON_256
_vrnt_icon_256_end:
    .p2align 4
    .globl _vrnt_icon_1024
    .globl _vrnt_icon_1024_end
_vrnt_icon_1024:
    .incbin VRNT_ICON_1024
_vrnt_icon_1024_end:
