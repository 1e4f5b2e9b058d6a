#!/usr/bin/env bash
# Makes the folder the Windows program runs from, as windeployqt would: panoply.exe, the player
# module panoply-player.dll, the Qt and other DLLs they link and the ones those link, the plugins
# and QML modules it loads, the mingw runtime and qt.conf; nothing else. Then checks that every DLL each binary there imports is in
# the folder or is part of Windows, and writes uninstall.nsh, the installer's list of exactly
# what it installs.
# usage: deploy.sh SDK_PREFIX BUILD_DIR OUT_DIR
set -euo pipefail
SDK=${1:?usage: deploy.sh SDK_PREFIX BUILD_DIR OUT_DIR}
BUILD=${2:?}
OUT=${3:?}
OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
MINGW_RUNTIME=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)
WINDOWS_DLLS=${WINDOWS_DLLS:-/usr/lib/x86_64-linux-gnu/wine/x86_64-windows}

rm -rf "$OUT"
mkdir -p "$OUT"
cp "$BUILD/src/panoply.exe" "$BUILD/src/panoply-player.dll" "$BUILD/src/panoply-wayback.exe" "$OUT/"

# Plugins the program loads: the window system, the picture formats of the media table beyond
# PNG (JPEG, GIF, WebP) and SVG (the on-screen keyboard's symbols), TLS through Windows' own
# Schannel, Media Foundation for video, and the on-screen keyboard's input context.
plugins=(platforms/qwindows.dll imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qwebp.dll
         imageformats/qsvg.dll tls/qschannelbackend.dll multimedia/windowsmediaplugin.dll
         platforminputcontexts/qtvirtualkeyboardplugin.dll)
for p in "${plugins[@]}"; do
    mkdir -p "$OUT/plugins/$(dirname "$p")"
    cp "$SDK/plugins/$p" "$OUT/plugins/$p"
done

# QML modules it imports: QtQuick with Layouts, Window and the virtual keyboard (its styles and
# layouts included), QtMultimedia, and Qt.labs.folderlistmodel, which the keyboard's layouts
# import. The tooling and type-description files are for development only.
qml_modules=(QtQml/qmldir QtQml/qmlplugin.dll QtQml/Models QtQml/WorkerScript
             QtQuick/qmldir QtQuick/qtquick2plugin.dll QtQuick/Layouts QtQuick/Window QtQuick/VirtualKeyboard
             QtMultimedia Qt/labs/folderlistmodel)
for m in "${qml_modules[@]}"; do
    mkdir -p "$OUT/qml/$(dirname "$m")"
    cp -r "$SDK/qml/$m" "$OUT/qml/$m"
done
find "$OUT/qml" \( -name '*.qmltypes' -o -name 'tooling' \) -prune -exec rm -rf {} +
printf '[Paths]\nPlugins = plugins\nQmlImports = qml\n' > "$OUT/qt.conf"

# The DLLs: whatever the binaries import, found in the SDK, its extra libraries or the mingw
# runtime, until nothing new is imported. What is found nowhere must be part of Windows.
imports() { "$OBJDUMP" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
find_dll() {
    local d
    for d in "$SDK/bin" "$SDK/ext/bin" "${MINGW_RUNTIME[@]}"; do
        [[ -f "$d/$1" ]] && { echo "$d/$1"; return 0; }
    done
    return 1
}
missing=()
queue=()
while IFS= read -r f; do queue+=("$f"); done < <(find "$OUT" -name '*.exe' -o -name '*.dll')
declare -A seen=()
while ((${#queue[@]})); do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r dll; do
        key=${dll,,}
        [[ -n "${seen[$key]:-}" ]] && continue
        seen[$key]=1
        if [[ -f "$OUT/$dll" ]]; then
            continue
        elif src=$(find_dll "$dll"); then
            cp "$src" "$OUT/$dll"
            queue+=("$OUT/$dll")
        elif [[ $key == api-ms-win-* || -f "$WINDOWS_DLLS/$key" ]]; then
            continue
        else
            missing+=("$dll (imported by ${f#"$OUT"/})")
        fi
    done < <(imports "$f")
done
if ((${#missing[@]})); then
    printf 'deploy: found neither beside the program nor in Windows: %s\n' "${missing[@]}" >&2
    exit 1
fi

# The uninstaller removes these and nothing else.
bash "$(dirname "$0")/filelist.sh" "$OUT" > "$BUILD/uninstall.nsh"
echo "deploy: $(find "$OUT" -type f | wc -l) files, $(du -sh "$OUT" | cut -f1) in $OUT"
