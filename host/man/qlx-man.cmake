# cmake -DQLX=PROGRAM -DHELP2MAN=help2man -DVERSION=V -DSECTIONS=FILE -DOUT=qlx.1.gz -P qlx-man.cmake
# Writes the manual page qlx(1) from the program's own help: `qlx --help` for the synopsis, the
# description and the options, and `qlx COMMAND --help` for each command its help lists, with
# the hand-written sections of SECTIONS after them. Every command listed gets its section, so
# a new command is in the page as soon as it is in the help.
cmake_minimum_required(VERSION 3.25)

function(help_of output)
  execute_process(COMMAND ${QLX} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "qlx ${ARGN} --help: exit status ${status}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

# The commands of the help's list: the first word of each indented line below a line that ends
# in "commands:", up to the next line that is not indented.
function(commands_of help output)
  string(REPLACE ";" "," lines "${help}")
  string(REPLACE "\n" ";" lines "${lines}")
  set(inside OFF)
  set(commands "")
  foreach(line IN LISTS lines)
    string(TOLOWER "${line}" lower)
    if(lower MATCHES "commands:$")
      set(inside ON)
    elseif(inside AND line MATCHES "^[ \t]+([a-z][a-z0-9-]*)")
      list(APPEND commands ${CMAKE_MATCH_1})
    elseif(inside)
      break()
    endif()
  endforeach()
  if(NOT commands)
    message(FATAL_ERROR "qlx --help lists no commands under a \"commands:\" line")
  endif()
  set(${output} ${commands} PARENT_SCOPE)
endfunction()

# Text as roff, line for line: backslashes and minus signs escaped, no line taken for a request.
function(as_roff text output)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

help_of(main)
commands_of("${main}" commands)
set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  help_of(usage ${command})
  as_roff("${usage}" usage)
  string(APPEND include ".SS ${command}\n.nf\n${usage}.fi\n")
endforeach()
file(READ ${SECTIONS} sections)
get_filename_component(work ${OUT} DIRECTORY)
file(WRITE ${work}/qlx.h2m "${include}\n${sections}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
          "--name=read, write and check layered QLX images"
          --include=${work}/qlx.h2m --output=${work}/qlx.1 ${QLX}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed with status ${status}")
endif()
execute_process(COMMAND gzip -9nf ${work}/qlx.1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed with status ${status}")
endif()
