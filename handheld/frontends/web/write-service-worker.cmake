# Writes the page's service worker from its template (cmake -P): the files it keeps, FILES (a list
# separated by commas, "./" for the page's address), and a version that is a digest of their
# contents and of the template, so that a new build replaces the old cache on the next visit.
#   cmake -DPAGE_DIR=... -DTEMPLATE=... -DFILES=a,b,c -P write-service-worker.cmake
string(REPLACE "," ";" files "${FILES}")
file(SHA256 "${TEMPLATE}" digest)
set(contents "template ${digest}\n")
foreach(file IN LISTS files)
    if(NOT file STREQUAL "./")
        file(SHA256 "${PAGE_DIR}/${file}" digest)
        string(APPEND contents "${file} ${digest}\n")
    endif()
endforeach()
string(SHA256 digest "${contents}")
string(SUBSTRING "${digest}" 0 16 VERSION)
string(REPLACE ";" " " FILES "${files}")
configure_file("${TEMPLATE}" "${PAGE_DIR}/service-worker.js" @ONLY)
