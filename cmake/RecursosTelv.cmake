# The resources of a Windows program of the project: the application icon as its first icon
# group, a VERSIONINFO block and the application manifest, what Explorer's Properties > Details,
# a shortcut and the taskbar show and what Windows reads before the program runs. The programs
# share one resource script and one manifest (aplicacion.rc.in, aplicacion.manifest.in beside
# this file), whose fields come from here, the version from the build's one version, so that
# nothing is written twice.
#
# telv_recursos_windows(<target> VERSION <X.Y.Z> DESCRIPCION <text>
#                       IDENTIDAD <manifest assembly name>)
# Nothing off Windows.
function(telv_recursos_windows objetivo)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(ARG "" "VERSION;DESCRIPCION;IDENTIDAD" "" ${ARGN})
    if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "telv_recursos_windows: «${ARG_VERSION}» no es una versión X.Y.Z")
    endif()
    set(TELV_RC_VERSION "${ARG_VERSION}")
    set(TELV_RC_VERSION_COMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
    set(TELV_RC_VERSION_CUATRO "${ARG_VERSION}.0")
    set(TELV_RC_DESCRIPCION "${ARG_DESCRIPCION}")
    set(TELV_RC_IDENTIDAD "${ARG_IDENTIDAD}")
    get_target_property(_nombre ${objetivo} OUTPUT_NAME)
    if(NOT _nombre)
        set(_nombre ${objetivo})
    endif()
    get_target_property(_sufijo ${objetivo} SUFFIX)
    if(NOT _sufijo)
        set(_sufijo "${CMAKE_EXECUTABLE_SUFFIX}")
    endif()
    set(TELV_RC_NOMBRE_INTERNO "${_nombre}")
    set(TELV_RC_ARCHIVO "${_nombre}${_sufijo}")
    set(TELV_RC_EMPRESA "TELV")
    set(TELV_RC_PRODUCTO "TELV Scanner")
    # The year of the sources' date when the build is given one (SOURCE_DATE_EPOCH, which
    # string(TIMESTAMP) follows), so that a release made again is the same byte for byte.
    string(TIMESTAMP _anio "%Y" UTC)
    set(TELV_RC_DERECHOS "© ${_anio} TELV")
    set(TELV_RC_ICONO "${PROJECT_SOURCE_DIR}/src/assets/telv.ico")
    set(_carpeta "${CMAKE_CURRENT_BINARY_DIR}/recursos_${objetivo}")
    set(TELV_RC_MANIFIESTO "${_carpeta}/${objetivo}.manifest")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/aplicacion.manifest.in ${TELV_RC_MANIFIESTO} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/aplicacion.rc.in ${_carpeta}/${objetivo}.rc @ONLY)
    target_sources(${objetivo} PRIVATE ${_carpeta}/${objetivo}.rc)
    # windres does not know that the script includes the icon and the manifest.
    set_source_files_properties(${_carpeta}/${objetivo}.rc PROPERTIES
        OBJECT_DEPENDS "${TELV_RC_ICONO};${TELV_RC_MANIFIESTO}")
endfunction()
