// The bytes of server_list_object.h, taken from the built object by the assembler; only this
// small file is built again when the reader's object changes.
#include "server_list_object.h"

__asm__(".pushsection .rodata\n"
        ".balign 64\n"
        ".globl kdrm_server_list_object\n"
        ".hidden kdrm_server_list_object\n"
        "kdrm_server_list_object:\n"
        ".incbin \"" KDRM_SERVER_LIST_OBJECT "\"\n"
        ".globl kdrm_server_list_object_end\n"
        ".hidden kdrm_server_list_object_end\n"
        "kdrm_server_list_object_end:\n"
        ".popsection\n");
