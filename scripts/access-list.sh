#!/usr/bin/env bash
# Writes the daemon's remote access list into its settings store: the values
# AccessList and DefaultAccess under Software\Corvath\Brimvale\Daemon,
# scrambled with the installation's key (scrambler.key in the store's root)
# exactly as the daemon unscrambles them. Makes a key when there is none.
#
#   bash scripts/access-list.sh deny  '127.0.0.1;192.168.0.'  # only these may connect
#   bash scripts/access-list.sh grant '10.9.'                 # everyone but these
#
# An entry names whole parts of an address: "192.168.0." names 192.168.0.x,
# "127.0.0.1" that address alone. Run it as the user the daemon runs as
# (with sudo for a daemon run by root): the store is $BRIMVALE_REGISTRY when
# set, else /var/lib/brimvale/registry for root, else
# ${XDG_CONFIG_HOME:-$HOME/.config}/brimvale/registry. The daemon reads the
# list when it starts and at every configuration reload.
set -euo pipefail
export LC_ALL=C

usage() {
    echo "usage: $0 grant|deny [PREFIX[;PREFIX...]]" >&2
    exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
case $1 in
grant | Grant) mode=Grant ;;
deny | Deny) mode=Deny ;;
*) usage ;;
esac
list=${2-}
case $list in *[[:cntrl:]]*) echo "$0: the list holds control characters" >&2; exit 2 ;; esac

if [ -n "${BRIMVALE_REGISTRY-}" ]; then
    root=$BRIMVALE_REGISTRY
elif [ "$(id -u)" -eq 0 ]; then
    root=/var/lib/brimvale/registry
else
    root=${XDG_CONFIG_HOME:-$HOME/.config}/brimvale/registry
fi
umask 077
mkdir -p "$root"

# The key: the first line of scrambler.key, blanks around it dropped. The
# daemon ignores a key file that other users may read or write.
key_file=$root/scrambler.key
if [ ! -e "$key_file" ]; then
    key=
    while [ ${#key} -lt 20 ]; do key+=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9'); done
    printf '%s\n' "${key:0:20}" >"$key_file"
    echo "Made a new scrambler key: $key_file" >&2
fi
if [ ! -f "$key_file" ] || [ $((0$(stat -c %a "$key_file") & 077)) -ne 0 ]; then
    echo "$0: $key_file must be an ordinary file only its owner may read and write (chmod 600)" >&2
    exit 1
fi
IFS= read -r key <"$key_file" || true
key=${key%%$'\r'*}
key=${key#"${key%%[![:space:]]*}"}
key=${key%"${key##*[![:space:]]}"}
[ -n "$key" ] || { echo "$0: $key_file holds no key on its first line" >&2; exit 1; }

codes() { printf '%s' "$1" | od -An -v -tu1; }
# shellcheck disable=SC2207 # od's numbers, split on blanks
key_codes=($(codes "$key"))
# Each byte plus the key byte one place further on (wrapping), modulo 256,
# as two upper-case hex digits.
scramble() {
    local -a text
    # shellcheck disable=SC2207
    text=($(codes "$1"))
    local i out='' hex
    for i in "${!text[@]}"; do
        printf -v hex '%02X' $(((text[i] + key_codes[(i + 1) % ${#key_codes[@]}]) & 255))
        out+=$hex
    done
    printf '%s' "$out"
}

# The default rule is bound to this computer's name, in upper case.
name=$(uname -n)
[ -n "$name" ] || name=N/A
name=$(printf '%s' "$name" | tr 'a-z' 'A-Z')
access_value=$(scramble "$list")
default_value=$(scramble "$name$mode")

# The key file of the daemon's settings, changed in place: the first entry of
# each name gets the new value (the operator's spelling and comments stay),
# later ones would only contradict it and go; a missing one is added.
file=$root/software#corvath#brimvale#daemon.reg
if [ -L "$file" ] || { [ -e "$file" ] && [ ! -f "$file" ]; }; then
    echo "$0: $file is not an ordinary file" >&2
    exit 1
fi
exec 9<"$root"
command -v flock >/dev/null && flock 9
# Named as the store names its own temporaries, so that one a kill left
# behind goes with the next save of any program on the store.
tmp=$(mktemp --suffix=.tmp "$root/.${file##*/}.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
    [ -s "$file" ] || printf '%s\n' '# Software\Corvath\Brimvale\Daemon'
    [ ! -s "$file" ] || cat "$file"
} | awk -v access="$access_value" -v default_access="$default_value" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    function set(line, value,   eq, rest) {
        eq = index(line, "=")
        rest = substr(line, eq + 1)
        match(rest, /^[ \t]*/)
        return substr(line, 1, eq + RLENGTH) value
    }
    {
        line = $0
        cr = sub(/\r$/, "", line) ? "\r" : ""
        bare = line
        if (NR == 1) sub(/^\357\273\277/, "", bare)
        lead = trim(bare)
        eq = index(bare, "=")
        name = eq ? tolower(trim(substr(bare, 1, eq - 1))) : ""
        if (lead ~ /^[#;]/ || name == "") { print $0; next }
        if (name == "accesslist") { if (!seen_access++) print set(line, access) cr; next }
        if (name == "defaultaccess") { if (!seen_default++) print set(line, default_access) cr; next }
        print $0
    }
    END {
        if (!seen_access) print "AccessList=" access
        if (!seen_default) print "DefaultAccess=" default_access
    }' >"$tmp"
if [ -e "$file" ]; then
    chmod --reference="$file" "$tmp"
    chown --reference="$file" "$tmp" 2>/dev/null || true
fi
mv -f "$tmp" "$file"
trap - EXIT

if [ "$mode" = Deny ]; then
    echo "Only ${list:-nobody} may reach the daemon's UDP links (default Deny on $name)."
else
    echo "Everyone but ${list:-nobody} may reach the daemon's UDP links (default Grant on $name)."
fi
echo "Written to $file; the daemon reads it at its next start or configuration reload."
