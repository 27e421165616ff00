# SPDX-License-Identifier: MIT
# The site's two built files, once its others are in SITE (the modules
# among them):
#   sw.js         from SOURCE/sw.js, with the list of the site's files
#                 and a version named after a hash of them all
#   skorvel.html  the whole page in one file, to open from disk or to
#                 send: index.html with its scripts written in, the
#                 worker's as text, and the modules and the sample as hex
#                 (web/page.js reads them back)
#
#   cmake -DSITE=dir -DSOURCE=dir -P site.cmake
# A file is written only when it changes.
cmake_minimum_required(VERSION 3.25)

set(files index.html page.js skorvel.js worker.js skorvel.wasm skorvel-simd128.wasm words-en.txt
          words-en.COPYING manifest.webmanifest icon.svg icon-maskable.svg)
set(listed "")
set(hashes "")
foreach(f ${files})
  if(NOT EXISTS ${SITE}/${f})
    if(f STREQUAL "skorvel-simd128.wasm")
      continue()
    endif()
    message(FATAL_ERROR "${SITE}/${f} is missing")
  endif()
  file(SHA256 ${SITE}/${f} h)
  string(APPEND hashes "${h} ${f}\n")
  string(APPEND listed "'${f}', ")
endforeach()
string(REGEX REPLACE ", $" "" listed "${listed}")
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 SKORVEL_SITE_VERSION)
set(SKORVEL_SITE_FILES "${listed}")

function(write_if_changed path text)
  file(WRITE ${path}.tmp "${text}")
  file(COPY_FILE ${path}.tmp ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.tmp)
endfunction()

file(READ ${SOURCE}/sw.js sw)
string(CONFIGURE "${sw}" sw @ONLY)
write_if_changed(${SITE}/sw.js "${sw}")

# A script's text inside <script>: nothing in it may end the element, or
# open a comment that changes how the parser finds its end.
function(script_text name out)
  file(READ ${SITE}/${name} text)
  string(TOLOWER "${text}" lower)
  string(FIND "${lower}" "</script" end)
  string(FIND "${lower}" "<!--" comment)
  if(NOT end EQUAL -1 OR NOT comment EQUAL -1)
    message(FATAL_ERROR "${name} holds </script or <!--, and cannot go inside the page")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

script_text(skorvel.js loader)
script_text(worker.js worker)
script_text(page.js page)
set(held "<script type=\"text/plain\" data-file=\"worker.js\">\n${worker}</script>\n")
foreach(f skorvel.wasm skorvel-simd128.wasm words-en.txt)
  if(EXISTS ${SITE}/${f})
    file(READ ${SITE}/${f} hex HEX)
    string(APPEND held
           "<script type=\"application/octet-stream\" data-file=\"${f}\">${hex}</script>\n")
  endif()
endforeach()

file(READ ${SITE}/index.html html)
# What only the site has: its icon, its manifest, and the step to this page.
string(REGEX REPLACE "[^\n]*data-site-only[^\n]*\n" "" html "${html}")
set(tag_loader "<script src=\"skorvel.js\"></script>")
set(tag_page "<script src=\"page.js\"></script>")
foreach(tag tag_loader tag_page)
  string(FIND "${html}" "${${tag}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html has no ${${tag}}")
  endif()
endforeach()
string(REPLACE "${tag_loader}" "<script data-file=\"skorvel.js\">\n${loader}</script>" html
       "${html}")
string(REPLACE "${tag_page}" "${held}<script data-file=\"page.js\">\n${page}</script>" html
       "${html}")
write_if_changed(${SITE}/skorvel.html "${html}")
