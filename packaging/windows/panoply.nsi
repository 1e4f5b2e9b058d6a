; The Windows installer of Panoply. The program starts it for an update as
;   setup.exe /P /R /UPDATE /ARGS <the program's own arguments>   (passive)
;   setup.exe /S /R /UPDATE /ARGS <the program's own arguments>   (quiet; /S is NSIS's silent switch)
;   setup.exe /UPDATE /ARGS <the program's own arguments>         (basic user interface)
; /P shows only the progress and closes by itself, /R starts the program again afterwards with
; everything after /ARGS, /UPDATE keeps the installed place and asks nothing.
;
; makensis -DVERSION=1.2.2 -DPAYLOAD=<folder holding panoply.exe and its files> [-DOUTFILE=…] panoply.nsi

; A 64-bit installer for the 64-bit program (and a 64-bit-only wine can run it).
Target amd64-unicode
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=1.2.2)"
!endif
!ifndef PAYLOAD
  !error "PAYLOAD is not defined (-DPAYLOAD=<folder with panoply.exe>)"
!endif
!ifndef OUTFILE
  !define OUTFILE "Panoply-${VERSION}-setup.exe"
!endif
!define PRODUCT "Panoply"
!define COMPANY "Brindle"
!define REGKEY "Software\${COMPANY}\${PRODUCT}"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Per user, no elevation: an unattended screen's account can update its own player.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${REGKEY}" "InstallDir"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

Var Passive
Var Relaunch
Var Update
Var ProgramArgs

Page directory SkipWhenAsked
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Splits $R0 at the first "/ARGS" standing as a word: $R1 gets what comes before, $R2 what
; comes after it (without the blank that follows).
Function SplitAtArgs
  StrLen $R3 $R0
  StrCpy $R4 0
  ${Do}
    ${If} $R4 >= $R3
      StrCpy $R1 $R0
      StrCpy $R2 ""
      Return
    ${EndIf}
    StrCpy $R5 $R0 5 $R4
    ${If} $R5 S== "/ARGS"
      IntOp $R6 $R4 - 1
      StrCpy $R7 " "
      ${If} $R4 > 0
        StrCpy $R7 $R0 1 $R6
      ${EndIf}
      IntOp $R6 $R4 + 5
      StrCpy $R8 $R0 1 $R6
      ${If} $R8 == ""
        StrCpy $R8 " "
      ${EndIf}
      ${If} $R7 == " "
      ${AndIf} $R8 == " "
        StrCpy $R1 $R0 $R4
        IntOp $R6 $R6 + 1
        StrCpy $R2 $R0 "" $R6
        Return
      ${EndIf}
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd

; Whether the switch $R9 stands as a word in $R1 (case matters): $R9 becomes 1 or 0.
Function HasSwitch
  StrCpy $R6 " $R1 "
  StrCpy $R7 " $R9 "
  StrLen $R3 $R7
  StrLen $R5 $R6
  StrCpy $R4 0
  ${Do}
    ${If} $R4 >= $R5
      StrCpy $R9 0
      Return
    ${EndIf}
    StrCpy $R8 $R6 $R3 $R4
    ${If} $R8 S== $R7
      StrCpy $R9 1
      Return
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd

Function .onInit
  ${GetParameters} $R0
  Call SplitAtArgs
  StrCpy $ProgramArgs $R2
  StrCpy $R9 "/P"
  Call HasSwitch
  StrCpy $Passive $R9
  StrCpy $R9 "/R"
  Call HasSwitch
  StrCpy $Relaunch $R9
  StrCpy $R9 "/UPDATE"
  Call HasSwitch
  StrCpy $Update $R9
FunctionEnd

Function SkipWhenAsked
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The program ends right after starting this installer; give it a moment to let go of its file.
  StrCpy $0 0
  ${DoWhile} ${FileExists} "$INSTDIR\panoply.exe"
    Delete "$INSTDIR\panoply.exe"
    ${If} $0 >= 20
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    Sleep 250
  ${Loop}
  File /r "${PAYLOAD}/*"
  ; The program reads the installer kind it was packaged as from here.
  FileOpen $1 "$INSTDIR\bundle-type" w
  FileWrite $1 "nsis$\r$\n"
  FileClose $1
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${REGKEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\panoply.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
  ${IfNot} $Update == 1
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\panoply.exe"
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\panoply.exe" $ProgramArgs'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The program registers itself to start at login; that goes with it.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTKEY}"
  DeleteRegKey HKCU "${REGKEY}"
SectionEnd
