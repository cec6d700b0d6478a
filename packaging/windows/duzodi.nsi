; The Windows installer of the receiver: a per-user installation, without
; administrator rights, of the same tree as the portable zip.
;
;   makensis -DVERSION=0.1.0 -DFILES=files.nsh -DLICENSE=LICENSE.txt -DOUTFILE=setup.exe duzodi.nsi
;
; LICENSE is the project's licence (the MIT licence) with Windows line ends:
; the installer shows it on its first page and installs it as LICENSE.txt.
; FILES is made by scripts/windows from the staged tree: the macro
; DUZODI_INSTALL_FILES (SetOutPath and File lines) and the macro
; DUZODI_UNINSTALL_FILES (a Delete line for each of those files, then an
; RMDir line for each of their folders, deepest first), and SIZE_KB, their
; size in KiB. The uninstaller
; removes exactly those, never a folder with something else in it.
;
; It installs into %LOCALAPPDATA%\Programs\Duzodi, sets ZIVOVIVI in the
; user's environment, makes the folder Duzodi in the user's Documents for the
; result files and a Start-menu shortcut that starts the receiver there, and
; registers its uninstaller in the user's list of apps. /S runs it silently.

!ifndef VERSION
  !error "VERSION is required (see the head of this file)"
!endif
!ifndef FILES
  !error "FILES is required (see the head of this file)"
!endif
!ifndef OUTFILE
  !error "OUTFILE is required (see the head of this file)"
!endif
!ifndef LICENSE
  !error "LICENSE is required (see the head of this file)"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true

!define PRODUCT "Duzodi"
!define PUBLISHER "Corvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Duzodi"
!define ENVIRONMENT_KEY "Environment"
!define SHORTCUT "$SMPROGRAMS\Duzodi.lnk"
!define RESULTS "$DOCUMENTS\Duzodi"
!define RECEIVER "$INSTDIR\bin\intel\win32\duzodi.exe"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "${FILES}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Duzodi"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT} trace receiver"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
; "Run Duzodi" on the last page starts the receiver as the shortcut does.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION RunReceiver
; The licence grants; nobody has to accept anything to use the program.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The program is yours to use, copy and change under these terms."
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Programs started after this (from Explorer, the Start menu) see the change.
!macro BROADCAST_ENVIRONMENT
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; The installer's own environment predates ZIVOVIVI: the receiver gets it
; here, and starts in the folder of the result files.
Function RunReceiver
  System::Call 'kernel32::SetEnvironmentVariableW(w "ZIVOVIVI", w "$INSTDIR") i'
  SetOutPath "${RESULTS}"
  Exec '"${RECEIVER}"'
FunctionEnd

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Duzodi"
  SetShellVarContext current
  ; An earlier installation in this folder goes first, through its own
  ; uninstaller, so that no file of an older version stays behind unlisted.
  ; Only the uninstaller this user's Apps entry names is run.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == "$INSTDIR"
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    DetailPrint "Removing the earlier installation in $INSTDIR"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  ${EndIf}
  !insertmacro DUZODI_INSTALL_FILES
  SetOutPath "$INSTDIR"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The receiver finds its translations and images below ZIVOVIVI.
  WriteRegStr HKCU "${ENVIRONMENT_KEY}" "ZIVOVIVI" "$INSTDIR"
  !insertmacro BROADCAST_ENVIRONMENT

  ; The receiver writes its result files into the folder it starts in: the
  ; shortcut starts it in the user's own folder, not beside the DLLs.
  CreateDirectory "${RESULTS}"
  SetOutPath "${RESULTS}"
  CreateShortCut "${SHORTCUT}" "${RECEIVER}" "" "${RECEIVER}" 0 SW_SHOWNORMAL "" \
    "Receive execution traces over TCP and sort them into result files"
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "${RECEIVER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"

  ; ZIVOVIVI goes only while it still names this installation: a value the
  ; user has pointed elsewhere since is theirs.
  ReadRegStr $0 HKCU "${ENVIRONMENT_KEY}" "ZIVOVIVI"
  ${If} $0 == "$INSTDIR"
    DeleteRegValue HKCU "${ENVIRONMENT_KEY}" "ZIVOVIVI"
    !insertmacro BROADCAST_ENVIRONMENT
  ${EndIf}

  ; The installed files, one by one; the result files in Documents\Duzodi,
  ; and anything else the user put anywhere, stay.
  !insertmacro DUZODI_UNINSTALL_FILES
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
