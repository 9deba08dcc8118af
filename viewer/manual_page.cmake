# SPDX-License-Identifier: MIT
# Makes the manual page from its template and from docs/USING.md, whose
# tables of options and keys are the one place those are written: each row
# becomes a tagged paragraph of the page's OPTIONS or KEYS section, and each
# option's first cell goes into the SYNOPSIS, so the page cannot say other
# than the manual. viewer/CMakeLists.txt runs it at build time; the docs gate
# runs it to check the page it makes.
#
#   cmake -D USING=docs/USING.md -D TEMPLATE=viewer/teapot-viewer.1.in \
#     -D OUTPUT=teapot-viewer.1 -D VERSION=1.0 -D DATE=2026-12-15 \
#     -P viewer/manual_page.cmake
#
# A table is the Markdown table between "<!-- NAME -->" and
# "<!-- end of NAME -->", two cells a row. In a cell, `code` is set in bold,
# *words* in italics, and NAME(N) as a reference to another page. It fails
# on a table it cannot find or read, and on a character troff could not
# take as written, so that the build stops instead of installing a page
# that reads wrongly.
cmake_minimum_required(VERSION 3.25)

foreach(input USING TEMPLATE OUTPUT VERSION DATE)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "manual_page.cmake: -D ${input}=... is missing")
  endif()
endforeach()

# Characters that troff reads as markup, and those outside ASCII that the
# manual uses, as troff writes them. Any other character outside printable
# ASCII fails the build, so a new one gets its name here.
set(named_characters "°" "\\(de" "±" "\\(+-" "×" "\\(mu" "²" "\\(S2" "³" "\\(S3"
  "—" "\\(em" "–" "\\(en" "’" "\\(cq")

# The troff of one cell's Markdown, in the font given (B or R) outside its
# code spans and italics.
function(troff_text out_var text font)
  string(REPLACE "\\|" "|" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  # A hyphen in an option's name or in code is a minus sign to troff.
  if(font STREQUAL "B")
    string(REPLACE "-" "\\-" text "${text}")
  endif()
  while(text MATCHES "`([^`]*)`")
    set(span "${CMAKE_MATCH_0}")
    set(code "${CMAKE_MATCH_1}")
    if(NOT font STREQUAL "B")
      string(REPLACE "-" "\\-" code "${code}")
      set(code "\\fB${code}\\fR")
    endif()
    string(REPLACE "${span}" "${code}" text "${text}")
  endwhile()
  string(REGEX REPLACE "\\*([^*]+)\\*" "\\\\fI\\1\\\\f${font}" text "${text}")
  string(REGEX REPLACE "([A-Za-z][A-Za-z0-9_.]*)\\(([1-9])\\)" "\\\\fB\\1\\\\f${font}(\\2)"
    text "${text}")
  set(pairs ${named_characters})
  while(pairs)
    list(POP_FRONT pairs character name)
    string(REPLACE "${character}" "${name}" text "${text}")
  endwhile()
  if(font STREQUAL "B")
    set(text "\\fB${text}\\fR")
    string(REPLACE "\\fB\\fR" "\\fR" text "${text}")
  endif()
  if(text MATCHES "[^ -~]")
    message(FATAL_ERROR "${USING}: no troff name for a character of: ${text}")
  endif()
  # Each sentence on a line of its own, which troff takes as a sentence's
  # end; a line that begins with a dot or a quote would be read as a request.
  string(REGEX REPLACE "([.!?]) +([A-Z\\\\])" "\\1\n\\2" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${USING}" markdown)
# Lines as a CMake list: what CMake would take for list syntax is kept apart.
string(REPLACE ";" "<semicolon>" markdown "${markdown}")
string(REPLACE "[" "<open>" markdown "${markdown}")
string(REPLACE "]" "<close>" markdown "${markdown}")
string(REPLACE "\n" ";" lines "${markdown}")

# The tagged paragraphs made from the table marked NAME.
function(tagged_paragraphs out_var name)
  set(start "<!-- ${name} -->")
  set(end "<!-- end of ${name} -->")
  list(FIND lines "${start}" first)
  list(FIND lines "${end}" last)
  if(first EQUAL -1 OR last LESS_EQUAL first)
    message(FATAL_ERROR "${USING}: no table marked ${start} ... ${end}")
  endif()
  math(EXPR first "${first} + 1")
  math(EXPR count "${last} - ${first}")
  list(SUBLIST lines ${first} ${count} table)
  list(FILTER table INCLUDE REGEX "^\\|")
  list(LENGTH table rows)
  if(rows LESS 3)
    message(FATAL_ERROR "${USING}: the table marked ${start} has no rows")
  endif()
  list(POP_FRONT table heading rule)
  if(NOT rule MATCHES "^\\|( *:?-+:? *\\|)+$")
    message(FATAL_ERROR "${USING}: the text marked ${start} is not a table: ${rule}")
  endif()
  set(paragraphs "")
  set(synopsis "")
  foreach(row IN LISTS table)
    string(REPLACE "<semicolon>" ";" row "${row}")
    string(REPLACE "<open>" "[" row "${row}")
    string(REPLACE "<close>" "]" row "${row}")
    # Two cells; a bar inside a cell is written \|.
    string(REPLACE "\\|" "<bar>" cells "${row}")
    if(NOT cells MATCHES "^\\|([^|]+)\\|([^|]+)\\| *$")
      message(FATAL_ERROR "${USING}: a row marked ${start} without two cells: ${row}")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" term)
    string(STRIP "${CMAKE_MATCH_2}" text)
    string(REPLACE "<bar>" "\\|" term "${term}")
    string(REPLACE "<bar>" "\\|" text "${text}")
    troff_text(term "${term}" B)
    troff_text(text "${text}" R)
    string(APPEND paragraphs ".TP\n${term}\n${text}\n")
    string(APPEND synopsis "[${term}]\n")
  endforeach()
  string(STRIP "${paragraphs}" paragraphs)
  string(STRIP "${synopsis}" synopsis)
  set(${out_var} "${paragraphs}" PARENT_SCOPE)
  set(${out_var}_SYNOPSIS "${synopsis}" PARENT_SCOPE)
endfunction()

# The synopsis lists the options' first cells, each in brackets.
tagged_paragraphs(OPTIONS options)
set(SYNOPSIS "${OPTIONS_SYNOPSIS}")
tagged_paragraphs(KEYS keys)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
