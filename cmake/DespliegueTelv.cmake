# What a Windows program of this build needs beside it once installed: the Qt DLLs and the
# plug-ins that Qt loads at run time (the platform plug-in, the image formats for the emblem and
# the window icon, the SVG icon engine, the native style). Included by the top-level
# CMakeLists.txt in the Windows builds with the window.
#
# With windeployqt (an MSVC build with vcpkg's Qt) Qt's own deployment script gathers them.
# Debian's Qt has no windeployqt, so the MinGW cross build copies them itself, from the lists
# below; a DLL or plug-in that the launcher starts to load is one more line there. DLLs of the
# project's own targets are installed with install(TARGETS ... RUNTIME DESTINATION <folder>).

# The Qt libraries, as their imported targets.
set(TELV_QT_JUNTO_AL_EJECUTABLE
    Qt6::Core
    Qt6::Gui
    Qt6::Widgets
    Qt6::Svg
    Qt6::Network)
# <subfolder>:<imported plug-in target>, in the subfolders where Qt looks beside the executable.
set(TELV_PLUGINS_JUNTO_AL_EJECUTABLE
    platforms:Qt6::QWindowsIntegrationPlugin
    imageformats:Qt6::QWebpPlugin
    imageformats:Qt6::QICOPlugin
    imageformats:Qt6::QSvgPlugin
    iconengines:Qt6::QSvgIconPlugin
    styles:Qt6::QWindowsVistaStylePlugin)
# MinGW's C++ runtime, which the Qt DLLs link (the project's programs link it statically).
set(TELV_RUNTIME_MINGW libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

# telv_desplegar_qt(<target> DESTINO <folder> [COMPONENTE <component>])
# Installs what <target>, installed into <folder> of the prefix, loads from Qt.
function(telv_desplegar_qt objetivo)
    cmake_parse_arguments(ARG "" "DESTINO;COMPONENTE" "" ${ARGN})
    # A component of its own is installed only when asked for by name.
    set(_aparte "")
    if(ARG_COMPONENTE)
        set(_aparte EXCLUDE_FROM_ALL)
    else()
        set(ARG_COMPONENTE Unspecified)
    endif()
    if(TARGET Qt6::windeployqt)
        # qt_generate_deploy_app_script would put the DLLs into bin/ (CMAKE_INSTALL_BINDIR),
        # not beside an executable installed elsewhere: the folders are named here.
        set(_contenido "qt6_deploy_runtime_dependencies(
    EXECUTABLE \"${ARG_DESTINO}/$<TARGET_FILE_NAME:${objetivo}>\"
    BIN_DIR \"${ARG_DESTINO}\" PLUGINS_DIR \"${ARG_DESTINO}\")")
        if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
            qt_generate_deploy_script(TARGET ${objetivo} OUTPUT_SCRIPT _guion
                                      CONTENT "${_contenido}")
        else()
            # Qt 6.4 has no qt_generate_deploy_script, and its qt_generate_deploy_app_script
            # takes FILENAME_VARIABLE and always deploys into bin/: the script is written here.
            set(_guion "${CMAKE_CURRENT_BINARY_DIR}/despliegue_${objetivo}.cmake")
            file(GENERATE OUTPUT "${_guion}"
                 CONTENT "include(\"${QT_DEPLOY_SUPPORT}\")\n${_contenido}\n")
        endif()
        install(SCRIPT "${_guion}" COMPONENT ${ARG_COMPONENTE} ${_aparte})
        return()
    endif()

    foreach(_qt IN LISTS TELV_QT_JUNTO_AL_EJECUTABLE)
        if(NOT TARGET ${_qt})
            message(FATAL_ERROR "Falta ${_qt}, que ${objetivo} necesita a su lado para instalarse")
        endif()
        install(FILES "$<TARGET_FILE:${_qt}>" DESTINATION "${ARG_DESTINO}"
                COMPONENT ${ARG_COMPONENTE} ${_aparte})
    endforeach()
    foreach(_par IN LISTS TELV_PLUGINS_JUNTO_AL_EJECUTABLE)
        string(REGEX REPLACE "^([^:]+):(.+)$" "\\1" _carpeta "${_par}")
        string(REGEX REPLACE "^([^:]+):(.+)$" "\\2" _plugin "${_par}")
        if(NOT TARGET ${_plugin})
            message(FATAL_ERROR "Falta el plug-in ${_plugin}, que ${objetivo} carga en tiempo de ejecución")
        endif()
        install(FILES "$<TARGET_FILE:${_plugin}>" DESTINATION "${ARG_DESTINO}/${_carpeta}"
                COMPONENT ${ARG_COMPONENTE} ${_aparte})
    endforeach()
    if(MINGW)
        foreach(_dll IN LISTS TELV_RUNTIME_MINGW)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                            OUTPUT_VARIABLE _ruta OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${_ruta}" OR NOT EXISTS "${_ruta}")
                message(FATAL_ERROR "El compilador de MinGW no tiene ${_dll}")
            endif()
            install(FILES "${_ruta}" DESTINATION "${ARG_DESTINO}" COMPONENT ${ARG_COMPONENTE} ${_aparte})
        endforeach()
    endif()
endfunction()
