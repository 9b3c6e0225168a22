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
# list when it starts and at every configuration reload. Installed, it lies
# beside the programs (<prefix>/lib/brimvale/access-list.sh).
#
# It takes the store's lock (store.lock) as the daemon's and the monitor's
# saves do, waiting up to 5 seconds, follows no link at a store name and
# uses no file of another user than the one running and the folder's owner.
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

# Whose files count: the running user's and those of the user the store's
# folder belongs to (who may replace any of them anyway). Nothing at a
# store name is followed if it is a link: a name is looked at, opened
# without creating anything, and the open file must be the one looked at.
me=$(id -u)
store_owner=$(stat -L -c %u -- "$root")
store_group=$(stat -L -c %g -- "$root")
# look NAME: sets f_kind, f_owner, f_group, f_mode and f_id of what stands at NAME
look() {
    local out
    out=$(stat -c '%F|%u|%g|%a|%d:%i' -- "$1" 2>/dev/null) || { f_kind=missing; return 0; }
    IFS='|' read -r f_kind f_owner f_group f_mode f_id <<<"$out"
}
# usable NAME: refuses, with one line, what is no ordinary file of ours
usable() {
    look "$1"
    case $f_kind in
    'regular file' | 'regular empty file') ;;
    *) echo "$0: $1 is not an ordinary file ($f_kind): not used" >&2; exit 1 ;;
    esac
    if [ "$f_owner" != "$me" ] && [ "$f_owner" != "$store_owner" ]; then
        echo "$0: $1 belongs to another user (uid $f_owner): not used" >&2
        exit 1
    fi
}
# same_file FD: the descriptor holds the file that usable() looked at
same_file() {
    [ "$(stat -L -c '%d:%i' "/proc/self/fd/$1")" = "$f_id" ] || {
        echo "$0: a store file was replaced while it was opened; try again" >&2
        exit 1
    }
}

# The store's lock, as every save takes it, with the same bound: a lock
# file only the store's owner may open, never the folder itself.
lock_file=$root/store.lock
[ -e "$lock_file" ] || [ -L "$lock_file" ] || (set -C; : >"$lock_file") 2>/dev/null || true
usable "$lock_file"
exec 9<"$lock_file"
same_file 9
[ "$f_owner" = "$store_owner" ] || [ "$me" != 0 ] || chown "$store_owner:$store_group" /proc/self/fd/9
[ $((0$f_mode & 077)) -eq 0 ] || chmod 600 /proc/self/fd/9
if ! flock -w 5 9; then
    echo "$0: the settings folder $root stayed locked by another program: nothing was written" >&2
    exit 1
fi

# The key: the first line of scrambler.key, blanks around it dropped. The
# daemon ignores a key file that other users may read or write. A new one
# is made only where nothing stands at its name (noclobber opens with
# O_EXCL, which no link passes).
key_file=$root/scrambler.key
if [ ! -e "$key_file" ] && [ ! -L "$key_file" ]; then
    key=
    while [ ${#key} -lt 20 ]; do key+=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9'); done
    if (set -C; printf '%s\n' "${key:0:20}" >"$key_file") 2>/dev/null; then
        # Run by root on an operator's store: the key is the operator's.
        [ "$me" != 0 ] || chown "$store_owner:$store_group" -- "$key_file"
        echo "Made a new scrambler key: $key_file" >&2
    fi
fi
usable "$key_file"
if [ $((0$f_mode & 066)) -ne 0 ]; then
    echo "$0: $key_file must be a file only its owner may read and write (chmod 600)" >&2
    exit 1
fi
exec 8<"$key_file"
same_file 8
IFS= read -r key <&8 || true
exec 8<&-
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
exists=
if [ -e "$file" ] || [ -L "$file" ]; then
    usable "$file"
    exists=1
    file_mode=$f_mode file_owner=$f_owner file_group=$f_group
    exec 7<"$file"
    same_file 7
fi
# Named as the store names its own temporaries, so that one a kill left
# behind goes with the next save of any program on the store.
tmp=$(mktemp --suffix=.tmp "$root/.${file##*/}.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
    if [ -n "$exists" ] && [ "$(stat -L -c %s /proc/self/fd/7)" -gt 0 ]; then cat <&7; else printf '%s\n' '# Software\Corvath\Brimvale\Daemon'; fi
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
if [ -n "$exists" ]; then
    chown "$file_owner:$file_group" "$tmp" 2>/dev/null || true
    chmod "$file_mode" "$tmp"
elif [ "$me" = 0 ]; then
    chown "$store_owner:$store_group" "$tmp"
fi
mv -f "$tmp" "$file"
trap - EXIT

if [ "$mode" = Deny ]; then
    echo "Only ${list:-nobody} may reach the daemon's UDP links (default Deny on $name)."
else
    echo "Everyone but ${list:-nobody} may reach the daemon's UDP links (default Grant on $name)."
fi
echo "Written to $file; the daemon reads it at its next start or configuration reload."
