// The stylesheet bytes, pulled in by the assembler from src/main/style.css
// (the path comes from the build) so the CSS stays a plain file to edit.
#include "main/app.h"

__asm__(".section .rodata.vek_stylesheet,\"a\"\n"
        ".globl vek_stylesheet_begin\n.hidden vek_stylesheet_begin\nvek_stylesheet_begin:\n"
        ".incbin \"" VEK_STYLESHEET_FILE "\"\n"
        ".globl vek_stylesheet_end\n.hidden vek_stylesheet_end\nvek_stylesheet_end:\n"
        ".byte 0\n.previous\n");

extern "C" const char vek_stylesheet_begin[];
extern "C" const char vek_stylesheet_end[];

namespace shell {

std::string_view stylesheet() {
  return std::string_view(vek_stylesheet_begin, static_cast<size_t>(vek_stylesheet_end - vek_stylesheet_begin));
}

}  // namespace shell
