#!/usr/bin/env bash
# check_exports.sh NM LIBRARY INTERFACE_LIST
# Passes when LIBRARY exports every symbol of INTERFACE_LIST (demangled, one a
# line, # comments) and nothing outside the plug-in's own names: its two
# namespaces (with their type information), the operational mode's and the
# temperature wrapper's parser specialisations, and its free functions.
set -euo pipefail
nm_tool=$1 library=$2 list=$3

exported=$("$nm_tool" -DC --defined-only "$library" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | sort -u)
status=0

while IFS= read -r wanted; do
  case "$wanted" in ''|'#'*) continue ;; esac
  if ! grep -qxF -- "$wanted" <<<"$exported"; then
    echo "not exported: $wanted"
    status=1
  fi
done <"$list"

own='^((typeinfo|typeinfo name|vtable|VTT|construction vtable) for )?(Hal)?Sb820::'
# A function template's instance names its return type first.
own+='|^[^(]* (Hal)?Sb820::[^ (]*\('
own+='|^void Kiv::strepToValue<Sb820::[A-Za-z]+>\('
own+='|^(getTemp|setActiveLow|clearActiveLow|kivInitHalSb820|kivInitSb820Agent)\('
leaked=$(grep -vE -- "$own" <<<"$exported" || true)
if [ -n "$leaked" ]; then
  echo "exported but not the plug-in's own:"
  echo "$leaked"
  status=1
fi
exit $status
