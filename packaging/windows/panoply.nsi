; The Windows installer of Panoply. The program starts it for an update as
;   setup.exe /P /R /UPDATE /ARGS <the program's own arguments>   (passive)
;   setup.exe /S /R /UPDATE /ARGS <the program's own arguments>   (quiet; /S is NSIS's silent switch)
;   setup.exe /UPDATE /ARGS <the program's own arguments>         (basic user interface)
; /P shows only the progress and closes by itself, /R starts the program again afterwards with
; everything after /ARGS, /UPDATE keeps the installed place and asks nothing.
;
; /WAITPID=N names the program's process: the installer waits for it to end (and ends it after
; a while) before it touches the installed files. The process may have ended long before and its
; id gone to another: only the installed program is waited for, and with /WAITSTART=T (its start
; time, a FILETIME as one number) only the one that started then.
;
; makensis -DVERSION=1.2.2 -DPAYLOAD=<folder holding panoply.exe and its files>
;          -DFILELIST=<uninstall.nsh, the list of those files> [-DOUTFILE=…] panoply.nsi
;
; The program lives in a folder of its own (…\Panoply, whatever folder is chosen). An install or
; update unpacks beside it and swaps the two folders, so a failed update (a file in use, a full
; disk) leaves the old installation whole, is reported by the exit code and never waits for a
; click; the uninstaller removes exactly the files it installed.

; A 64-bit installer for the 64-bit program (and a 64-bit-only wine can run it).
Target amd64-unicode
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=1.2.2)"
!endif
!ifndef PAYLOAD
  !error "PAYLOAD is not defined (-DPAYLOAD=<folder with panoply.exe>)"
!endif
!ifndef FILELIST
  !error "FILELIST is not defined (-DFILELIST=<uninstall.nsh written by deploy.sh>)"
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
!include "${FILELIST}"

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
Var WaitPid
Var WaitStart

Page directory SkipWhenAsked "" LeafFolder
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
  ClearErrors
  ${GetOptions} $R1 "/WAITPID=" $WaitPid
  ${If} ${Errors}
    StrCpy $WaitPid ""
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/WAITSTART=" $WaitStart
  ${If} ${Errors}
    StrCpy $WaitStart ""
  ${EndIf}
  Call LeafFolder
FunctionEnd

; The program's files go into a folder of its own: a chosen folder that is not named after the
; program gets one inside it, so that uninstalling never empties someone else's folder.
Function LeafFolder
  ${GetFileName} "$INSTDIR" $R0
  ${If} $R0 != "${PRODUCT}"
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
  ${EndIf}
FunctionEnd

; The program that started an update ends by itself; one that hangs in its exit is ended.
Function WaitForProgram
  ${If} $WaitPid == ""
    Return
  ${EndIf}
  ; SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION
  System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i $WaitPid) p .r0'
  ${If} $0 P<> 0
    ; Held from here on, the id names this process alone: is it the program that asked?
    System::Call 'kernel32::GetProcessTimes(p r0, *l .r2, *l .r3, *l .r3, *l .r3) i .r1'
    System::Call 'kernel32::QueryFullProcessImageNameW(p r0, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r5'
    StrCpy $6 1
    ${If} $5 == 0
    ${OrIf} $4 != "$INSTDIR\panoply.exe"
      StrCpy $6 0
    ${EndIf}
    ${If} $WaitStart != ""
    ${AndIf} $2 != $WaitStart
      StrCpy $6 0
    ${EndIf}
    ${If} $6 == 0
      DetailPrint "Process $WaitPid is not the program that started the update: left alone"
      System::Call 'kernel32::CloseHandle(p r0)'
      Return
    ${EndIf}
    System::Call 'kernel32::WaitForSingleObject(p r0, i 10000) i .r1'
    ${If} $1 != 0
      DetailPrint "The program did not end: ending it"
      System::Call 'kernel32::TerminateProcess(p r0, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r0, i 10000) i .r1'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
FunctionEnd

; Ends a failed install: the old installation is whole, it runs again when it was running, and
; the exit code tells. Nothing waits for a click.
Function Failed
  DetailPrint "$R9"
  SetOutPath "$TEMP"
  RMDir /r "$INSTDIR.new"
  ${If} $Relaunch == 1
  ${AndIf} ${FileExists} "$INSTDIR\panoply.exe"
    Exec '"$INSTDIR\panoply.exe" $ProgramArgs'
  ${EndIf}
  SetErrorLevel 2
  Quit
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
  Call LeafFolder
  ; Unpacked beside the installed program first: nothing of the old one is touched yet.
  RMDir /r "$INSTDIR.new"
  ClearErrors
  CreateDirectory "$INSTDIR.new"
  SetOutPath "$INSTDIR.new"
  SetOverwrite try
  File /r "${PAYLOAD}/*"
  ; The program reads the installer kind it was packaged as from here.
  FileOpen $1 "$INSTDIR.new\bundle-type" w
  FileWrite $1 "nsis$\r$\n"
  FileClose $1
  WriteUninstaller "$INSTDIR.new\uninstall.exe"
  ${If} ${Errors}
    StrCpy $R9 "Cannot unpack into $INSTDIR.new"
    Call Failed
  ${EndIf}
  SetOutPath "$TEMP"

  ; The swap: the old folder moves aside (only once nothing in it is in use), the new one takes
  ; its place, and the old one goes. A file in use blocks the move on Windows; it is looked for
  ; first as well, so that no system lets a held file be swapped away under its holder.
  Call WaitForProgram
  RMDir /r "$INSTDIR.old"
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $0 0
    ${Do}
      !insertmacro PANOPLY_FIND_FILE_IN_USE
      ${If} $R9 == ""
        ClearErrors
        Rename "$INSTDIR" "$INSTDIR.old"
        ${IfNot} ${Errors}
          ${Break}
        ${EndIf}
        StrCpy $R9 "$INSTDIR"
      ${EndIf}
      ${If} $0 >= 40
        StrCpy $R9 "$R9 is in use: the installed program was left as it was"
        Call Failed
      ${EndIf}
      IntOp $0 $0 + 1
      Sleep 250
    ${Loop}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR.new" "$INSTDIR"
  ${If} ${Errors}
    Rename "$INSTDIR.old" "$INSTDIR"
    StrCpy $R9 "Cannot move the new program into $INSTDIR"
    Call Failed
  ${EndIf}
  RMDir /r "$INSTDIR.old"
  SetOutPath "$INSTDIR"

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
  ; Exactly what was installed; the folder itself only when nothing else is left in it.
  !insertmacro PANOPLY_REMOVE_FILES
  Delete "$INSTDIR\bundle-type"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTKEY}"
  DeleteRegKey HKCU "${REGKEY}"
SectionEnd
