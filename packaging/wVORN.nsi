; The wVORN installer: per machine, under Program Files, a Start-menu shortcut and an
; uninstaller. scripts/build-windows passes:
;   VERSION  the program's version (the one its main window shows)
;   DIST     the folder with the programs and the DLLs they load
;   FILES    an include file with the uninstaller's Delete/RMDir lines for DIST's content
;   OUTFILE  the installer to write
; Silent use: wVORN-setup-<version>.exe /S, uninstall.exe /S.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\wVORN"

Name "wVORN ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\wVORN"
BrandingText "wVORN ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "wVORN"
VIAddVersionKey "FileDescription" "wVORN setup"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
; Like the program's own version resource, the installer names no copyright holder.
!pragma warning disable 9100 ; no LegalCopyright key

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "wVORN"
  SetOutPath "$INSTDIR"
  File /r "${DIST}/*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\wVORN.lnk" "$INSTDIR\wVORN.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "wVORN"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "VORN"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\wVORN.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\wVORN.lnk"
  ; Only what the installer put there, so a folder chosen by mistake keeps other files.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
