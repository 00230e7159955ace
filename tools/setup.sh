#!/usr/bin/env bash
# Installs what Kwerdal needs on Debian 12 and puts the font files in place.
# Safe to run again: it only installs what is missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libmupdf-dev mupdf-tools libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libjpeg-dev libharfbuzz-dev libfreetype-dev zlib1g-dev
  libpcre2-dev libeigen3-dev libgtest-dev libgmock-dev
  tesseract-ocr tesseract-ocr-pol
  fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea
  fonts-dejavu-core fonts-dejavu-extra
  python3 xauth xvfb
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Debian's npm conflicts with a Node.js installed another way, so it is only
# added when no npm is on PATH at all.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Instalowanie pakietów: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

FONTS="$ROOT/resources/fonts"
mkdir -p "$FONTS"

copy_font() {  # source-file target-name
  local src="$1" dst="$FONTS/$2"
  if [ ! -f "$dst" ] && [ -f "$src" ]; then cp "$src" "$dst"; fi
}

LIB=/usr/share/fonts/truetype/liberation2
[ -d "$LIB" ] || LIB=/usr/share/fonts/truetype/liberation
for fam in Sans Serif Mono; do
  for st in Regular Bold Italic BoldItalic; do
    copy_font "$LIB/Liberation$fam-$st.ttf" "Liberation$fam-$st.ttf"
  done
done
for st in Regular Bold Italic BoldItalic; do
  copy_font "/usr/share/fonts/truetype/crosextra/Carlito-$st.ttf" "Carlito-$st.ttf"
  copy_font "/usr/share/fonts/truetype/crosextra/Caladea-$st.ttf" "Caladea-$st.ttf"
done
for f in DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSans-Oblique.ttf DejaVuSans-BoldOblique.ttf; do
  copy_font "/usr/share/fonts/truetype/dejavu/$f" "$f"
done

need_poppins=0
for st in Regular Bold Italic BoldItalic; do
  [ -f "$FONTS/Poppins-$st.ttf" ] || need_poppins=1
done
if [ "$need_poppins" -eq 1 ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent @expo-google-fonts/poppins@0.4.1 >/dev/null 2>&1 || npm pack --silent @expo-google-fonts/poppins >/dev/null)
  tar -xzf "$tmp"/*.tgz -C "$tmp"
  pick() { find "$tmp/package" -name "$1" | head -n 1; }
  copy_font "$(pick 'Poppins_400Regular.ttf')" Poppins-Regular.ttf
  copy_font "$(pick 'Poppins_700Bold.ttf')" Poppins-Bold.ttf
  copy_font "$(pick 'Poppins_400Regular_Italic.ttf')" Poppins-Italic.ttf
  copy_font "$(pick 'Poppins_700Bold_Italic.ttf')" Poppins-BoldItalic.ttf
fi

missing_fonts=()
for f in \
  LiberationSans-Regular.ttf LiberationSans-Bold.ttf LiberationSans-Italic.ttf LiberationSans-BoldItalic.ttf \
  LiberationSerif-Regular.ttf LiberationSerif-Bold.ttf LiberationSerif-Italic.ttf LiberationSerif-BoldItalic.ttf \
  LiberationMono-Regular.ttf LiberationMono-Bold.ttf LiberationMono-Italic.ttf LiberationMono-BoldItalic.ttf \
  Carlito-Regular.ttf Carlito-Bold.ttf Carlito-Italic.ttf Carlito-BoldItalic.ttf \
  Caladea-Regular.ttf Caladea-Bold.ttf Caladea-Italic.ttf Caladea-BoldItalic.ttf \
  DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSans-Oblique.ttf DejaVuSans-BoldOblique.ttf \
  Poppins-Regular.ttf Poppins-Bold.ttf Poppins-Italic.ttf Poppins-BoldItalic.ttf; do
  [ -f "$FONTS/$f" ] || missing_fonts+=("$f")
done
if [ "${#missing_fonts[@]}" -gt 0 ]; then
  echo "Błąd: brak plików czcionek w $FONTS: ${missing_fonts[*]}" >&2
  exit 1
fi
echo "Zależności i czcionki gotowe."
