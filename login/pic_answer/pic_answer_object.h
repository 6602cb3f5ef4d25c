// The picture answer reader's own object (libkdrm_pic_answer.so), carried as bytes inside the
// login code and loaded from memory at the first answer (new_pic_answer.cc).
#pragma once

extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char kdrm_pic_answer_object[];
__attribute__((visibility("hidden"))) extern const unsigned char kdrm_pic_answer_object_end[];
}
