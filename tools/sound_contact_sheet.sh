#!/usr/bin/env bash
# Review aid, run by hand: one spectrogram per generated sound, laid out in a
# labelled contact sheet, so a glance shows hats with energy at the bottom,
# kicks without a pitch drop or notes at the wrong height.
#
#   tools/sound_contact_sheet.sh <resource-dir> <out.png>
#
# <resource-dir> is the generated store (the folder that holds sound/).
# Needs sox and ImageMagick's montage. Its companion for levels is
# build/tools/pattern_loudness <resource-dir>: a pattern's loudness in every
# kit, and the bassline voices' against it.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <resource-dir> <out.png>" >&2
  exit 2
fi
sound_dir="$1/sound"
out="$2"
[[ -d "$sound_dir" ]] || { echo "$0: no folder $sound_dir" >&2; exit 1; }
for tool in sox montage; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

# Item names by id, so each tile says what it should sound like.
declare -A names=(
  [168]=BASS [169]=SNARE [170]=CLOSEDHAT [171]=CYM [172]=HT [173]=LT [174]=OPENHAT
  [175]=Kicklong [176]=Hatopen [177]=Tomlo [178]=Ride [179]=crashsnare [180]=Sound3
  [181]=Sound4 [182]=stab [183]=Sound2 [184]=Sound1 [185]=jcymbal [186]=Snarea21
  [187]=Tomhi [188]=Hatclosed [189]=closedhat808 [190]=cowbell808 [191]=cymbal808
  [192]=clap808 [193]=hitom808 [194]=rim808 [195]=kick808 [196]=lowtom808
  [197]=openhat808 [198]=snare808 [199]=linnclap [200]=closedlinn [201]=crashlinn
  [202]=linnrimshot [203]=linncowbell [204]=kicklinn [205]=lowtomlinn [206]=openlinn
  [207]=snarelinn [208]=tomlinn [209]=a [210]=a2 [211]=b [212]=c [213]=c2 [214]=d
  [215]=d2 [216]=e [217]=f [218]=f2 [219]=g [220]=g2 [221]=a1 [222]=a21 [223]=b1
  [224]=c1 [225]=c21 [226]=d1 [227]=d21 [228]=e1 [229]=f1 [230]=f21 [231]=g1 [232]=g21
  [233]=clap909 [234]=rimshot909 [235]=cowbell909 [236]=minimalcowbell [237]=minimalclap
  [238]=minimalrimshot [252]=BassDrum1 [254]=CowBell7 [255]=Crash [256]=HandClap
  [257]=HhC [258]=HhO [259]=HiTom7 [260]=LowTom7 [263]=RimShot7 [264]=Snare1
  [267]=a2p [268]=ap [269]=bp [270]=cp [271]=c2p [272]=d2p [273]=dp [274]=ep
  [275]=f2p [276]=fp [277]=g2p [278]=gp
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each tile: the whole band (0 to 22 kHz) above a zoom on 0 to 2 kHz, where
# a kick's pitch drop, a tom's tuning and a note's harmonics show. Every
# tile is the same width whatever the sound's length; the label gives it.
args=()
while IFS= read -r wav; do
  id="$(basename "$wav" .wav)"
  seconds="$(soxi -D "$wav")"
  label="$(printf '%s %s  %.2f s' "$id" "${names[$id]:-?}" "$seconds")"
  sox "$wav" -n spectrogram -r -x 240 -y 129 -z 90 -o "$work/$id-full.png"
  sox "$wav" -n gain -3 rate 4k spectrogram -r -x 240 -y 97 -z 90 -o "$work/$id-low.png"
  montage "$work/$id-full.png" "$work/$id-low.png" -tile 1x -geometry +0+1 \
    -background gray50 "$work/$id.png"
  args+=(-label "$label" "$work/$id.png")
done < <(find "$sound_dir" -maxdepth 1 -name '*.wav' | sort -V)

if [[ ${#args[@]} -eq 0 ]]; then
  echo "$0: no sounds in $sound_dir" >&2
  exit 1
fi

montage "${args[@]}" -tile 8x -geometry +6+4 -pointsize 13 -background white -depth 8 \
  -title "top: 0-22 kHz, bottom: 0-2 kHz; 90 dB range" "$out"
echo "wrote $out ($(( ${#args[@]} / 3 )) sounds)"
