# Build-time script: writes a C++ file that embeds the page assets.
# ASSETS is a list of "url/path=/absolute/file"; OUT the file to write.
# The bytes are pulled in by the assembler (.incbin) so large libraries cost
# no compile time; a zero byte follows each file for convenience.
string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(body "")
set(table "")
set(index 0)
foreach(entry ${ASSETS})
  string(REGEX MATCH "^[^=]*" url "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "page asset missing: ${file} (run scripts/setup)")
  endif()
  set(sym "vek_asset_${index}")
  string(APPEND body
    "__asm__(\".section .rodata.vek_assets,\\\"a\\\"\\n\"\n"
    "        \".balign 16\\n.globl ${sym}_begin\\n.hidden ${sym}_begin\\n${sym}_begin:\\n\"\n"
    "        \".incbin \\\"${file}\\\"\\n\"\n"
    "        \".globl ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n.byte 0\\n.previous\\n\");\n"
    "extern \"C\" const unsigned char ${sym}_begin[];\n"
    "extern \"C\" const unsigned char ${sym}_end[];\n")
  string(APPEND table "    {\"${url}\", ${sym}_begin, ${sym}_end},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time from the page assets; do not edit.\n")
string(APPEND text "#include \"platform/web/assets.h\"\n\n")
string(APPEND text "${body}\n")
string(APPEND text "namespace web::detail {\n\n")
string(APPEND text "const AssetEntry kAssetTable[] = {\n${table}};\n")
string(APPEND text "const std::size_t kAssetCount = ${index};\n\n}  // namespace web::detail\n")

# Rewrite only when the text changed, so the object is not rebuilt needlessly.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
