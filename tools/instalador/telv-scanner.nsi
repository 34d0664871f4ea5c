; The per-user installer of TELV Scanner, built with Debian's makensis by
; scripts/empaquetar_windows.sh from a launcher folder that cmake --install laid out:
;   makensis -DVERSION=X.Y.Z -DARCHIVOS=archivos.nsh -DICONO=telv.ico -DTAMANO_KB=N
;            -DSALIDA=TELV-Scanner-X.Y.Z-instalador.exe [-DFIRMA=<command>] telv-scanner.nsi
; archivos.nsh (tools/instalador/empaquetar.py nsis) lists the launcher folder's files in three
; macros: TELV_EXTRAER, TELV_COLOCAR and TELV_QUITAR. FIRMA, when given, signs the uninstaller
; before it is packed into the installer and then the installer itself.
;
; No elevation: it installs for the user who runs it, into
; %LOCALAPPDATA%\Programs\TELV Scanner, the launcher folder that the launcher then updates by
; itself (the relay); the MSI is the administrators' machine-wide installation.

; Wine here is 64-bit only, and a 32-bit installer would do nothing there, silently; Windows
; runs either.
Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!ifndef VERSION | ARCHIVOS | ICONO | TAMANO_KB | SALIDA
  !error "faltan VERSION, ARCHIVOS, ICONO, TAMANO_KB o SALIDA (véase scripts/empaquetar_windows.sh)"
!endif

!define PRODUCTO "TELV Scanner"
!define EMPRESA "TELV"
!define LAUNCHER "zevuderudado.exe"
!define DESINSTALADOR "desinstalar.exe"
; The entry of "Apps & features" for this user. The launcher brings its DisplayVersion up to its
; own version after it has replaced itself (CLAVE_DESINSTALACION in src/launcher/constantes.h).
!define CLAVE_DESINSTALACION "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCTO}"
; The launcher's data folder (rutas::directorio_datos): the scanner versions it installed and its
; log.
!define CARPETA_DATOS "$LOCALAPPDATA\VARUVavoduv"

Name "${PRODUCTO}"
OutFile "${SALIDA}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCTO}"
; Over an installation, the same folder: an upgrade in place.
InstallDirRegKey HKCU "${CLAVE_DESINSTALACION}" "InstallLocation"
BrandingText "${PRODUCTO} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1034 "ProductName" "${PRODUCTO}"
VIAddVersionKey /LANG=1034 "CompanyName" "${EMPRESA}"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${PRODUCTO}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "© ${EMPRESA}"

!ifdef FIRMA
  !uninstfinalize '${FIRMA} "%1"' = 0
  !finalize '${FIRMA} "%1"' = 0
!endif

!include "${ARCHIVOS}"

; ---- Pages, in Spanish, speaking to the user as the launcher does -------------------------------
!define MUI_ICON "${ICONO}"
!define MUI_UNICON "${ICONO}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "¿Seguro que quieres cancelar la instalación de ${PRODUCTO}?"

!define MUI_WELCOMEPAGE_TITLE "Instalar ${PRODUCTO} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Este asistente instala ${PRODUCTO} para tu usuario, sin pedir permisos de administrador.$\r$\n$\r$\nEl launcher busca las versiones nuevas del escáner, las instala y lo inicia. Si ya está instalado, se actualiza en su carpeta y conserva tus versiones del escáner.$\r$\n$\r$\nPulsa Siguiente para continuar."
!insertmacro MUI_PAGE_WELCOME

!define MUI_PAGE_HEADER_TEXT "Carpeta de instalación"
!define MUI_PAGE_HEADER_SUBTEXT "Elige dónde instalar ${PRODUCTO}."
!define MUI_DIRECTORYPAGE_TEXT_TOP "${PRODUCTO} se instalará en esta carpeta. Para usar otra, pulsa Examinar y elígela. Pulsa Instalar para empezar."
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "Instalando"
!define MUI_PAGE_HEADER_SUBTEXT "Espera mientras se instala ${PRODUCTO}."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Instalación terminada"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "${PRODUCTO} se ha instalado."
; Defined once for both pages: MUI2 reads these where it writes the pages' common code.
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Interrumpido"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "No se ha terminado: vuelve a intentarlo."
!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TITLE "${PRODUCTO} está instalado"
!define MUI_FINISHPAGE_TEXT "Lo encontrarás en el menú Inicio como «${PRODUCTO}».$\r$\n$\r$\nPulsa Terminar para cerrar el asistente."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCHER}"
!define MUI_FINISHPAGE_RUN_TEXT "Iniciar ${PRODUCTO}"
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Crear un acceso directo en el escritorio"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION AccesoEnElEscritorio
!define MUI_FINISHPAGE_BUTTON "&Terminar"
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_HEADER_TEXT "Desinstalar ${PRODUCTO}"
!define MUI_PAGE_HEADER_SUBTEXT "Se quitará ${PRODUCTO} de tu usuario."
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Se desinstalará ${PRODUCTO} de esta carpeta. Los archivos tuyos que haya en ella se quedan. Pulsa Desinstalar para continuar."
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "Desinstalando"
!define MUI_PAGE_HEADER_SUBTEXT "Espera mientras se desinstala ${PRODUCTO}."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Desinstalación terminada"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "${PRODUCTO} se ha desinstalado."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Spanish"

; ---- Installation --------------------------------------------------------------------------------
Var Temporal

; Moves a file into place in one step, replacing the one there. A launcher goes in file by file
; this way only into a folder that holds none yet (there is no old launcher to keep whole), the
; executable last (tools/instalador/empaquetar.py), so that a folder left half-way has none to
; start; over an installed launcher the relay swaps it (Actualizar).
!macro TELV_MOVER ORIGEN DESTINO
  ${Do}
    System::Call 'kernel32::MoveFileExW(w "${ORIGEN}", w "${DESTINO}", i 9) i .r0'
    ${If} $0 <> 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "No se puede reemplazar ${DESTINO}.$\r$\n$\r$\nSi ${PRODUCTO} está abierto, ciérralo y pulsa Reintentar." /SD IDCANCEL IDRETRY +2
    Abort "No se pudo reemplazar ${DESTINO}"
  ${Loop}
!macroend

; A folder renamed in one step. Windows refuses it while something holds a file inside (an
; antivirus that reads what was just written, a window open in it): it is tried again.
!macro TELV_RENOMBRAR ORIGEN DESTINO
  ${Do}
    ClearErrors
    Rename "${ORIGEN}" "${DESTINO}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "No se puede crear ${DESTINO}.$\r$\n$\r$\nSi hay una ventana abierta en esa carpeta, ciérrala y pulsa Reintentar." /SD IDCANCEL IDRETRY +2
    Abort "No se pudo crear ${DESTINO}"
  ${Loop}
!macroend

; The launcher's own relay, from the new launcher in $INSTDIR.nuevo onto $INSTDIR, waited for:
; it replaces each file from a whole copy and keeps a journal in $INSTDIR.relevo, so that
; whatever stops it (a power cut, the user ending it) leaves the folder for the next launcher
; start or installer run to finish or undo. 0 (no launcher to wait for) and
; --sin-iniciar-launcher: the finish page offers to start it. $0: the relay's status, 0 when the
; new launcher is in place.
Function Relevar
  ClearErrors
  ExecWait '"$INSTDIR.nuevo\${LAUNCHER}" --relevar 0 "$INSTDIR" --sin-iniciar-launcher' $0
  ${If} ${Errors}
    StrCpy $0 "sin relevo"
  ${EndIf}
FunctionEnd

; An installation that stopped (a launcher that was not closed) leaves nothing of its unpacking,
; nor a new launcher that no relay is putting in place; the folder holds the old launcher whole.
Function .onInstFailed
  ${If} $Temporal != ""
    RMDir /r "$Temporal"
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR.relevo\diario"
    RMDir /r "$INSTDIR.nuevo"
  ${EndIf}
FunctionEnd

Function AccesoEnElEscritorio
  CreateShortcut "$DESKTOP\${PRODUCTO}.lnk" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
FunctionEnd

; Over an installed launcher: the whole new launcher goes to $INSTDIR.nuevo and the relay swaps it
; in. The data folder and every file of the user's beside the launcher stay as they are.
Function Actualizar
  StrCpy $R6 ""
  ${If} ${FileExists} "$INSTDIR.relevo\diario"
    ; A swap that a relay left half done (an earlier run or a self-update stopped in the middle):
    ; $INSTDIR.nuevo is what it was putting in place, and its relay finishes it or puts the old
    ; launcher back. Without a launcher there, ours takes its place: its relay, finding another
    ; launcher than the journal's, puts the old one back.
    ${IfNot} ${FileExists} "$INSTDIR.nuevo\${LAUNCHER}"
      RMDir /r "$INSTDIR.nuevo"
      !insertmacro TELV_RENOMBRAR "$Temporal" "$INSTDIR.nuevo"
      StrCpy $R6 "nuestro"
    ${EndIf}
    ${Do}
      Call Relevar
      ${IfNot} ${FileExists} "$INSTDIR.relevo\diario"
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "No se puede terminar la actualización de ${PRODUCTO} que quedó a medias en $INSTDIR.$\r$\n$\r$\nSi ${PRODUCTO} está abierto, ciérralo y pulsa Reintentar. El motivo queda en ${CARPETA_DATOS}\launcher.log." /SD IDCANCEL IDRETRY +2
      Abort "No se pudo terminar la actualización que quedó a medias"
    ${Loop}
  ${EndIf}
  ${If} $R6 == ""
    RMDir /r "$INSTDIR.nuevo"
    !insertmacro TELV_RENOMBRAR "$Temporal" "$INSTDIR.nuevo"
  ${EndIf}
  ${Do}
    Call Relevar
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "No se puede actualizar ${PRODUCTO} en $INSTDIR.$\r$\n$\r$\nSi ${PRODUCTO} está abierto, ciérralo y pulsa Reintentar. El motivo queda en ${CARPETA_DATOS}\launcher.log." /SD IDCANCEL IDRETRY +2
    Abort "No se pudo actualizar $INSTDIR"
  ${Loop}
  ; The swap is done: the new launcher's unpacking, and the old launcher's files that the relay
  ; set aside (the new launcher's paths; what else is there stays).
  RMDir /r "$INSTDIR.nuevo"
  !insertmacro TELV_QUITAR "$INSTDIR.viejo"
  RMDir "$INSTDIR.viejo"
FunctionEnd

Section
  SetShellVarContext current
  ${GetParent} "$INSTDIR" $R0
  ${GetFileName} "$INSTDIR" $R1
  CreateDirectory "$R0"
  ; What earlier runs that were stopped left of their unpacking.
  FindFirst $R4 $R5 "$R0\.$R1.instalador.*.instalando"
  ${DoWhile} $R5 != ""
    RMDir /r "$R0\$R5"
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4
  ; The new launcher is unpacked whole beside its folder first, under a name of this run's own.
  System::Call 'kernel32::GetCurrentProcessId() i .r2'
  StrCpy $Temporal "$R0\.$R1.instalador.$2.instalando"
  RMDir /r "$Temporal"
  !insertmacro TELV_EXTRAER "$Temporal"
  ; Out of it: Windows neither renames nor removes a process's current folder.
  SetOutPath "$R0"
  ${If} ${FileExists} "$INSTDIR\${LAUNCHER}"
    Call Actualizar
  ${ElseIf} ${FileExists} "$INSTDIR\*.*"
    ; A folder of the user's that holds no launcher: file by file beside what is there.
    !insertmacro TELV_COLOCAR "$Temporal" "$INSTDIR"
    RMDir /r "$Temporal"
  ${Else}
    ; A first installation: the folder appears in one rename, complete.
    !insertmacro TELV_RENOMBRAR "$Temporal" "$INSTDIR"
  ${EndIf}

  SetOutPath "$INSTDIR"
  ; Written beside it and then put in its place in one step: "Apps & features" never finds half
  ; an uninstaller.
  WriteUninstaller "$INSTDIR\${DESINSTALADOR}.nuevo"
  !insertmacro TELV_MOVER "$INSTDIR\${DESINSTALADOR}.nuevo" "$INSTDIR\${DESINSTALADOR}"
  CreateShortcut "$SMPROGRAMS\${PRODUCTO}.lnk" "$INSTDIR\${LAUNCHER}" "" "$INSTDIR\${LAUNCHER}" 0
  ; /ESCRITORIO: the desktop shortcut of the finish page, for a silent installation.
  ${GetParameters} $R2
  ClearErrors
  ${GetOptions} $R2 "/ESCRITORIO" $R3
  ${IfNot} ${Errors}
    Call AccesoEnElEscritorio
  ${EndIf}

  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "DisplayName" "${PRODUCTO}"
  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "Publisher" "${EMPRESA}"
  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "DisplayIcon" "$INSTDIR\${LAUNCHER},0"
  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
  WriteRegStr HKCU "${CLAVE_DESINSTALACION}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
  WriteRegDWORD HKCU "${CLAVE_DESINSTALACION}" "EstimatedSize" ${TAMANO_KB}
  WriteRegDWORD HKCU "${CLAVE_DESINSTALACION}" "NoModify" 1
  WriteRegDWORD HKCU "${CLAVE_DESINSTALACION}" "NoRepair" 1
SectionEnd

; ---- Removal -------------------------------------------------------------------------------------
; Only what it installed goes: the launcher's files (also those that a self-update moved aside to
; <folder>.viejo), what the launcher itself made beside its folder, the shortcuts and the entry.
; A file that the user put in the launcher folder stays, and with it the folder.
Section Uninstall
  SetShellVarContext current
  ; A launcher that is open holds its files; Windows removes none of them until it has closed.
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${LAUNCHER}"
      ${Break}
    ${EndIf}
    ClearErrors
    Delete "$INSTDIR\${LAUNCHER}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCTO} está abierto. Ciérralo y pulsa Reintentar." /SD IDCANCEL IDRETRY +2
    Abort "${PRODUCTO} está abierto"
  ${Loop}

  StrCpy $R3 "no"
  MessageBox MB_YESNO|MB_ICONQUESTION "¿Quieres borrar también las versiones del escáner que instaló el launcher y su registro (launcher.log)?$\r$\n$\r$\nLas grabaciones del escáner se quedan siempre en ${CARPETA_DATOS}." /SD IDNO IDNO +2
  StrCpy $R3 "si"

  !insertmacro TELV_QUITAR "$INSTDIR"
  Delete "$INSTDIR\${DESINSTALADOR}"
  Delete "$INSTDIR\${DESINSTALADOR}.nuevo"
  RMDir "$INSTDIR"
  !insertmacro TELV_QUITAR "$INSTDIR.viejo"
  RMDir "$INSTDIR.viejo"
  ; The new launcher that a self-update or the installer unpacked and had not swapped in yet, and
  ; what an unpacking that did not finish left (the engine's, .<folder>.nuevo.<pid>.instalando,
  ; and the installer's, .<folder>.instalador.<pid>.instalando): all of it is the launcher
  ; package's. So is the journal of
  ; a swap that a relay left half done, with the copies it had on their way.
  RMDir /r "$INSTDIR.nuevo"
  RMDir /r "$INSTDIR.relevo"
  ${GetParent} "$INSTDIR" $R0
  ${GetFileName} "$INSTDIR" $R1
  FindFirst $R4 $R5 "$R0\.$R1.*.instalando"
  ${DoWhile} $R5 != ""
    RMDir /r "$R0\$R5"
    FindNext $R4 $R5
  ${Loop}
  FindClose $R4

  Delete "$SMPROGRAMS\${PRODUCTO}.lnk"
  Delete "$DESKTOP\${PRODUCTO}.lnk"
  DeleteRegKey HKCU "${CLAVE_DESINSTALACION}"

  ${If} $R3 == "si"
    RMDir /r "${CARPETA_DATOS}\versiones"
    RMDir /r "${CARPETA_DATOS}\descargas"
    Delete "${CARPETA_DATOS}\launcher.log"
    Delete "${CARPETA_DATOS}\launcher.cerrojo"
    RMDir "${CARPETA_DATOS}"
  ${EndIf}
SectionEnd
