# The third-party notices that a Windows launcher folder carries, in its folder LICENCIAS: what
# the licences of the libraries inside it ask for. The MinGW cross build ships the libraries that
# scripts/bibliotecas_windows.sh built from Debian's own source packages, so each notice is the
# Debian copyright file of the package it came from (every file of the source, its holders and
# its licence, the bundled libraries of Qt's included), beside the full texts of the licences
# they name and LEAME.txt, which lists each library with the version built and its licence and
# says where Qt's source is offered. Included by src/CMakeLists.txt in the MinGW build; an MSVC
# build with vcpkg ships vcpkg's copyright files instead (share/<port>/copyright).
#
# telv_licencias_de_terceros(DESTINO <folder of the launcher in the prefix>)

# <name in LICENCIAS>:<Debian package whose /usr/share/doc/<package>/copyright it is>
set(TELV_AVISOS_DE_TERCEROS
    qtbase:qt6-base-dev
    qtimageformats:qt6-image-formats-plugins
    qtsvg:qt6-svg-dev
    openssl:libssl-dev
    curl:libcurl4-openssl-dev
    libzip:libzip-dev
    zlib:libz-mingw-w64-dev
    bzip2:libbz2-dev
    nlohmann-json:nlohmann-json3-dev
    gcc-mingw-w64:gcc-mingw-w64-base
    mingw-w64:mingw-w64-x86-64-dev)
# The full texts that those files name without quoting them.
set(TELV_TEXTOS_DE_LICENCIAS LGPL-3 GPL-3 GPL-2 Apache-2.0)

# "compilado a X, b Y" of a folder of scripts/bibliotecas_windows.sh: <prefix>_<a> = X, ...
function(_telv_versiones_compiladas carpeta prefijo)
    set(_archivo "${carpeta}/versiones.txt")
    if(NOT EXISTS "${_archivo}")
        message(FATAL_ERROR "${carpeta} no tiene versiones.txt: no es una carpeta de "
                            "scripts/bibliotecas_windows.sh")
    endif()
    file(STRINGS "${_archivo}" _lineas REGEX "^compilado ")
    string(REGEX REPLACE "^compilado " "" _lineas "${_lineas}")
    string(REGEX REPLACE " \\([^)]*\\)" "" _lineas "${_lineas}")
    string(REPLACE ", " ";" _partes "${_lineas}")
    foreach(_parte IN LISTS _partes)
        if(_parte MATCHES "^([^ ]+) (.+)$")
            string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" _nombre)
            set(${prefijo}_${_nombre} "${CMAKE_MATCH_2}" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

function(telv_licencias_de_terceros)
    cmake_parse_arguments(ARG "" "DESTINO" "" ${ARGN})
    set(_avisos "${CMAKE_CURRENT_BINARY_DIR}/LICENCIAS")
    file(REMOVE_RECURSE "${_avisos}")
    file(MAKE_DIRECTORY "${_avisos}")
    foreach(_par IN LISTS TELV_AVISOS_DE_TERCEROS)
        string(REGEX REPLACE "^([^:]+):(.+)$" "\\1" _nombre "${_par}")
        string(REGEX REPLACE "^([^:]+):(.+)$" "\\2" _paquete "${_par}")
        set(_copyright "/usr/share/doc/${_paquete}/copyright")
        if(NOT EXISTS "${_copyright}")
            message(FATAL_ERROR "Falta ${_copyright}, el aviso de ${_nombre}: instale el paquete "
                                "${_paquete} (scripts/dependencias.sh base windows)")
        endif()
        configure_file("${_copyright}" "${_avisos}/${_nombre}.txt" COPYONLY)
    endforeach()
    foreach(_texto IN LISTS TELV_TEXTOS_DE_LICENCIAS)
        configure_file("/usr/share/common-licenses/${_texto}" "${_avisos}/${_texto}.txt" COPYONLY)
    endforeach()

    _telv_versiones_compiladas("${TELV_BIBLIOTECAS_WINDOWS}" _bib)
    _telv_versiones_compiladas("${TELV_QT_WINDOWS}" _qt)
    set(TELV_LIC_QTBASE "${_qt_qt6_base}")
    set(TELV_LIC_QTIMAGEFORMATS "${_qt_qt6_imageformats}")
    set(TELV_LIC_QTSVG "${_qt_qtsvg}")
    set(TELV_LIC_OPENSSL "${_bib_openssl}")
    set(TELV_LIC_CURL "${_bib_curl}")
    set(TELV_LIC_LIBZIP "${_bib_libzip}")
    set(TELV_LIC_BZIP2 "${_bib_bzip2}")
    foreach(_v TELV_LIC_QTBASE TELV_LIC_QTIMAGEFORMATS TELV_LIC_QTSVG TELV_LIC_OPENSSL TELV_LIC_CURL
               TELV_LIC_LIBZIP TELV_LIC_BZIP2)
        if("${${_v}}" STREQUAL "")
            message(FATAL_ERROR "versiones.txt de las bibliotecas de Windows no dice la versión de "
                                "${_v}: haga las bibliotecas de nuevo con scripts/bibliotecas_windows.sh")
        endif()
    endforeach()
    execute_process(COMMAND dpkg-query -W -f=\${Version} libz-mingw-w64-dev
                    OUTPUT_VARIABLE TELV_LIC_ZLIB)
    execute_process(COMMAND dpkg-query -W -f=\${Version} nlohmann-json3-dev
                    OUTPUT_VARIABLE TELV_LIC_JSON)
    execute_process(COMMAND dpkg-query -W -f=\${Version} mingw-w64-x86-64-dev
                    OUTPUT_VARIABLE TELV_LIC_MINGW)
    execute_process(COMMAND dpkg-query -W -f=\${Version} gcc-mingw-w64-base
                    OUTPUT_VARIABLE TELV_LIC_GCC)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/licencias_leame.txt.in" "${_avisos}/LEAME.txt"
                   @ONLY)
    install(DIRECTORY "${_avisos}/" DESTINATION "${ARG_DESTINO}/LICENCIAS")
endfunction()
