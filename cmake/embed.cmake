# Compiles a file's bytes into the program: writes an assembly source that
# places them between the hidden symbols <symbol> and <symbol>_end, and makes
# objects built from it depend on the file.
function(embed_file out_source symbol file)
  file(WRITE "${out_source}.tmp"
    "    .section .rodata.${symbol},\"a\",@progbits\n"
    "    .balign 16\n"
    "    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @object\n"
    "${symbol}:\n"
    "    .incbin \"${file}\"\n"
    "    .globl ${symbol}_end\n    .hidden ${symbol}_end\n"
    "${symbol}_end:\n"
    "    .byte 0\n"
    "    .section .note.GNU-stack,\"\",@progbits\n")
  file(COPY_FILE "${out_source}.tmp" "${out_source}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out_source}.tmp")
  set_source_files_properties("${out_source}" PROPERTIES OBJECT_DEPENDS "${file}" GENERATED TRUE)
endfunction()
