#!/usr/bin/env bash
# scripts/prepare-workdir fills a working folder without touching what the
# teacher already has there.
set -euo pipefail
ROOT="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$WORK/Classes" "$WORK/Ressources"
printf 'DUPONT Jean;1\r\n' > "$WORK/Classes/3A.csv"
printf 'mon logo' > "$WORK/Ressources/Logo_Aide.png"
printf 'ma fiche' > "$WORK/Exemple_Fiche_reponses.docx"

"$ROOT/scripts/prepare-workdir" "$WORK"
"$ROOT/scripts/prepare-workdir" "$WORK"   # a second run changes nothing either

fail() { echo "FAIL: $*"; exit 1; }
[ "$(cat "$WORK/Classes/3A.csv")" = "$(printf 'DUPONT Jean;1\r\n')" ] || fail "class file changed"
[ "$(cat "$WORK/Ressources/Logo_Aide.png")" = "mon logo" ] || fail "teacher's picture replaced"
for d in Classes Bilans Baremes "Résultats" Prompts QCM Images_QCM Images_QCM_Corrections Images_QCM_Corrections_vide; do
  [ -d "$WORK/$d" ] || fail "folder $d missing"
done
[ -f "$WORK/Ressources/Logo_Sauver.png" ] || fail "missing picture not added"
[ "$(cat "$WORK/Exemple_Fiche_reponses.docx")" = "ma fiche" ] || fail "teacher's answer sheet replaced"
for f in Manuel.pdf Exemple_Fiche_reponses.pdf exemple_fiche_reponse.odt; do
  [ -f "$ROOT/share/$f" ] && { [ -f "$WORK/$f" ] || fail "$f not copied"; }
done
for m in model_localisation model_Entete_place model_ID_2 model_ABO model_8_rep_double model_type_rep_2; do
  [ -f "$ROOT/share/$m.tflite" ] && { [ -f "$WORK/$m.tflite" ] || fail "$m not copied"; }
done
echo "prepare-workdir keeps the teacher's files"
