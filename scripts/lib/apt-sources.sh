# Sourced by scripts/install-deps and scripts/windows-deps: the deb-src entries
# they add when the machine's apt has no source index. Expects `sudo` (an array,
# empty as root) and `say` (prints one line) from the sourcing script.

# apt's source entries these scripts add when the machine has none.
deb_src_name=updater-deb-src

# The machine's apt entries of type deb, as deb-src: the deb822 stanzas of
# *.sources on standard output, the one-line entries in `$1`.
deb_src_entries() {
  local one_line=$1 list_file sources_file
  for list_file in "$apt_source_list" "$apt_source_parts"*.list; do
    [ -f "$list_file" ] || continue
    case $list_file in */"$deb_src_name".list) continue ;; esac
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$list_file" >>"$one_line"
  done
  for sources_file in "$apt_source_parts"*.sources; do
    [ -f "$sources_file" ] || continue
    case $sources_file in */"$deb_src_name".sources) continue ;; esac
    # A stanza of type deb (and not deb-src already, nor disabled) is printed
    # with the type deb-src and its other fields as they are; comments go.
    awk '
      function flush() {
        if (has_deb && !has_src && !disabled) printf "%s\n", stanza
        stanza = ""; has_deb = has_src = disabled = 0
      }
      /^#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      tolower($1) == "types:" {
        for (i = 2; i <= NF; ++i) { if ($i == "deb") has_deb = 1; if ($i == "deb-src") has_src = 1 }
        stanza = stanza "Types: deb-src\n"; next
      }
      tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$sources_file"
  done
}

# Writes the machine's deb entries as deb-src into files named after this
# project in apt's sources.list.d (kept afterwards, so later runs and
# `apt-get update` keep the index), then updates apt's lists. The caller checks
# that the source packages it needs are now known.
add_deb_src_entries() {
  eval "$(apt-config shell apt_source_list Dir::Etc::sourcelist/f apt_source_parts Dir::Etc::sourceparts/d)"
  local written name
  written=$(mktemp -d)
  deb_src_entries "$written/$deb_src_name.list" >"$written/$deb_src_name.sources"
  for name in "$deb_src_name.sources" "$deb_src_name.list"; do
    if [ -s "$written/$name" ] && ! cmp -s "$written/$name" "$apt_source_parts$name"; then
      say "adding apt's source entries in $apt_source_parts$name"
      "${sudo[@]}" install -m 644 "$written/$name" "$apt_source_parts$name"
    fi
  done
  rm -rf "$written"
  say "updating apt's lists for the source index"
  "${sudo[@]}" apt-get update || say "apt-get update reported failures; going on" >&2
}
