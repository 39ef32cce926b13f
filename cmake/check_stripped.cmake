# Checks the plug-in file that the tests load and that the run script
# installs unchanged:
#   cmake -DREADELF=... -DPLUGIN=.../Kestrel.clap -P check_stripped.cmake
# It must carry no symbol table and no debugging information, name in its
# debug link the file beside it that keeps its symbols (so a crash in a
# host can still be read), and export clap_entry alone.
cmake_minimum_required(VERSION 3.20)

function(readelf out)
  execute_process(COMMAND "${READELF}" -W ${ARGN}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Section names, one a list item, from readelf's table ("  [ 1] .name TYPE ...").
# The brackets go first: in a CMake list they would hold its separators.
function(section_names out file)
  readelf(table --section-headers "${file}")
  string(REGEX REPLACE "\\[ *[0-9]+\\] " "@" table "${table}")
  string(REGEX MATCHALL "@[^ \n]+" found "${table}")
  list(TRANSFORM found REPLACE "@" "")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

section_names(sections "${PLUGIN}")
set(left "${sections}")
list(FILTER left INCLUDE REGEX "^(\\.symtab|\\.strtab|\\.z?debug_.*)$")
if(left)
  message(FATAL_ERROR "${PLUGIN} is not stripped: it still holds ${left}")
endif()

if(NOT ".gnu_debuglink" IN_LIST sections)
  message(FATAL_ERROR "${PLUGIN} has no debug link to the file that keeps its symbols")
endif()
readelf(link --string-dump=.gnu_debuglink "${PLUGIN}")
if(NOT link MATCHES "\\[ *0\\] +([^\n]+)")
  message(FATAL_ERROR "${PLUGIN}: cannot read its debug link:\n${link}")
endif()
set(debug_name "${CMAKE_MATCH_1}")
get_filename_component(dir "${PLUGIN}" DIRECTORY)
set(debug_file "${dir}/${debug_name}")
if(NOT EXISTS "${debug_file}")
  message(FATAL_ERROR "${PLUGIN} links to ${debug_file}, which is missing")
endif()
section_names(kept "${debug_file}")
if(NOT ".symtab" IN_LIST kept)
  message(FATAL_ERROR "${debug_file} does not keep the plug-in's symbols")
endif()

# Defined dynamic symbols: a section index in the Ndx column, not UND.
readelf(symbols --dyn-syms "${PLUGIN}")
string(REGEX MATCHALL "[A-Z]+ +[A-Z]+ +[0-9]+ [^\n]+" rows "${symbols}")
set(defined "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE ".* " "" name "${row}")
  list(APPEND defined "${name}")
endforeach()
if(NOT defined STREQUAL "clap_entry")
  message(FATAL_ERROR "${PLUGIN} must export clap_entry alone; it exports: ${defined}")
endif()
