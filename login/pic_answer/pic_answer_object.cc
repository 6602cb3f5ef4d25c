// The bytes of pic_answer_object.h, taken from the built object by the assembler; only this
// small file is built again when the reader's object changes.
#include "pic_answer_object.h"

__asm__(".pushsection .rodata\n"
        ".balign 64\n"
        ".globl kdrm_pic_answer_object\n"
        ".hidden kdrm_pic_answer_object\n"
        "kdrm_pic_answer_object:\n"
        ".incbin \"" KDRM_PIC_ANSWER_OBJECT "\"\n"
        ".globl kdrm_pic_answer_object_end\n"
        ".hidden kdrm_pic_answer_object_end\n"
        "kdrm_pic_answer_object_end:\n"
        ".popsection\n");
