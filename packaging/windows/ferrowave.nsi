; The Windows installer: the VST3 and the CLAP into the shared folders Windows hosts scan, the
; standalone app and the renderer into Program Files, a Start-menu entry, and an uninstaller that
; Windows lists under installed apps. Built by the Windows build's `installer` target:
;   makensis -DVERSION=x.y.z -DVST3_BUNDLE=... -DCLAP_FILE=... -DAPP_EXE=... -DRENDER_EXE=...
;            -DLICENSE_FILE=... -DLIBRARY_LICENCES=... -DFONT_LICENCES=... -DCLAP_SOURCES=...
;            -DOUTFILE=... ferrowave.nsi
; LIBRARY_LICENCES holds a folder per library linked into the binaries; FONT_LICENCES the fonts';
; CLAP_SOURCES is the vendored CLAP code, whose three MIT licences go with the CLAP.

; A 64-bit installer for a 64-bit plug-in: it runs only on 64-bit Windows, and sees the 64-bit
; Program Files folders and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"

!define PRODUCT "Ferrowave"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The Start-menu entry is for every user of the machine, like the plug-in.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=Ferrowave.exe" "${APP_EXE}"
  File "/oname=ferrowave-render.exe" "${RENDER_EXE}"
  File "/oname=LICENSE.txt" "${LICENSE_FILE}"
  SetOutPath "$INSTDIR\licences"
  File /r "${LIBRARY_LICENCES}/*"
  SetOutPath "$INSTDIR\licences\fonts"
  File "${FONT_LICENCES}/*-OFL.txt"
  SetOutPath "$INSTDIR\licences\clap"
  File "/oname=clap-juce-extensions-LICENSE.md" "${CLAP_SOURCES}/LICENSE.md"
  File "/oname=clap-LICENSE.txt" "${CLAP_SOURCES}/clap-libs/clap/LICENSE"
  File "/oname=clap-helpers-LICENSE.txt" "${CLAP_SOURCES}/clap-libs/clap-helpers/LICENSE"

  ; The bundle is replaced whole, so no file of an older version stays inside it.
  RMDir /r "$COMMONFILES64\VST3\${PRODUCT}.vst3"
  SetOutPath "$COMMONFILES64\VST3\${PRODUCT}.vst3"
  File /r "${VST3_BUNDLE}/*"

  SetOutPath "$COMMONFILES64\CLAP"
  File "/oname=${PRODUCT}.clap" "${CLAP_FILE}"

  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Ferrowave.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Ferrowave.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes exactly what the installer put there: other plug-ins in the VST3 and CLAP folders and
; files the user added to the program folder stay.
Section "Uninstall"
  Delete "$INSTDIR\Ferrowave.exe"
  Delete "$INSTDIR\ferrowave-render.exe"
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir /r "$COMMONFILES64\VST3\${PRODUCT}.vst3"
  Delete "$COMMONFILES64\CLAP\${PRODUCT}.clap"
  RMDir "$COMMONFILES64\CLAP"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
