# Build-time script: wraps highlight.js's CommonJS core and the chosen
# languages into one browser script that defines window.hljs.
# HLJS_DIR is the npm package folder, LANGUAGES the language names, OUT the file.
string(REPLACE "|" ";" LANGUAGES "${LANGUAGES}")
file(READ "${HLJS_DIR}/package.json" package)
string(JSON version GET "${package}" version)
file(READ "${HLJS_DIR}/lib/core.js" core)
set(text "/*! highlight.js ${version} (BSD-3-Clause), core with: ${LANGUAGES} */\n")
string(APPEND text "(function () {\n")
string(APPEND text "var hljs = (function () { var module = { exports: {} }; var exports = module.exports;\n")
string(APPEND text "${core}\nreturn module.exports; })();\n")
foreach(lang ${LANGUAGES})
  file(READ "${HLJS_DIR}/lib/languages/${lang}.js" source)
  string(APPEND text "hljs.registerLanguage('${lang}', (function () { var module = { exports: {} }; var exports = module.exports;\n")
  string(APPEND text "${source}\nreturn module.exports; })());\n")
endforeach()
string(APPEND text "window.hljs = hljs;\n})();\n")
file(WRITE "${OUT}" "${text}")
