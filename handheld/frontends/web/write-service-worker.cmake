# Writes the page's service worker from its template (cmake -P): the files it keeps, FILES (a list
# separated by commas, "./" for the page's address), each with the SHA-256 of its bytes in this
# build, and a version that is a digest of them all and of the template, so that a new build
# replaces the old cache on the next visit.
#   cmake -DPAGE_DIR=... -DTEMPLATE=... -DFILES=a,b,c -P write-service-worker.cmake
string(REPLACE "," ";" files "${FILES}")
file(SHA256 "${TEMPLATE}" digest)
set(contents "template ${digest}\n")
set(entries "")
foreach(file IN LISTS files)
    if(file STREQUAL "./")
        file(SHA256 "${PAGE_DIR}/index.html" digest)
    else()
        file(SHA256 "${PAGE_DIR}/${file}" digest)
    endif()
    string(APPEND contents "${file} ${digest}\n")
    string(APPEND entries "  \"${file}\": '${digest}',\n")
endforeach()
string(SHA256 digest "${contents}")
string(SUBSTRING "${digest}" 0 16 VERSION)
set(FILES "{\n${entries}}")
configure_file("${TEMPLATE}" "${PAGE_DIR}/service-worker.js" @ONLY)
