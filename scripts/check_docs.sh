#!/usr/bin/env bash
# Runs the commands of the README and docs/ as a reader would, with the build's port.so. The rule
# (docs/development.md, "The documentation's commands"): a ```sh block runs; a ```console block
# does not, and the line before it says why (<!-- not run: REASON -->); a block after
# <!-- file: NAME --> is written to NAME for the blocks after it; a block without a language, or
# fenced bash or shell, is refused. Each page's blocks run in order, in a fresh copy of the tree
# whose build/ is the build folder, each by bash -e from the copy's top, with none of the caller's
# PORT_* variables, and with `php` loading the build's port.so as an installed module. Links to
# files that are not there fail too, as do commands of the repository's own that a block not run
# names but the tree does not have, and folders of the tree that the developers' guide's layout
# does not name.
# Usage: scripts/check_docs.sh [BUILD_FOLDER]    (default: build)
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$KELVAX_ROOT/build}" && pwd)
block_seconds=20
if [ ! -f "$build/php8/port.so" ]; then
    echo "check_docs: no $build/php8/port.so: build first" >&2
    exit 1
fi

work=$(mktemp -d /tmp/kelvax-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
# php as an installed module's user runs it: the build's port.so from the ini files it scans.
mkdir "$work/ini"
echo "extension=$build/php8/port.so" >"$work/ini/port.ini"
# The tree as it is now (tracked and new files, not the ignored build folders); outside a git
# checkout, every file but the build folders'.
tree_files() {
    cd "$KELVAX_ROOT"
    if git rev-parse --show-toplevel >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do
                if [ -e "$file" ]; then printf '%s\0' "$file"; fi
            done
    else
        find . \( -name 'build*' -o -name .git \) -prune -o -type f -print0
    fi
}
tree_files >"$work/files"
pages=(README.md docs/*.md)
failed=0
ran=0
not_run=0
fail() { # page line message [output file]
    echo "check_docs: $1:$2: $3" >&2
    [ -z "${4:-}" ] || sed 's/^/    /' "$4" >&2
    failed=1
}

# The anchors of a page's headings: lower case, without punctuation, spaces as hyphens.
anchors() {
    sed -n 's/^#\{1,6\} \{1,\}//p' "$1" | tr '[:upper:]' '[:lower:]' |
        sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

for page in "${pages[@]}"; do
    blocks="$work/blocks/$page"
    mkdir -p "$blocks"
    # Each fenced block to N.block, and a line "N <tab> line <tab> kind <tab> name" to index; what
    # breaks the rule to errors, as "line <tab> message".
    awk -v dir="$blocks" '
        function refuse(line, message) { printf "%d\t%s\n", line, message > (dir "/errors") }
        !inside && /^```/ {
            lang = substr($0, 4)
            sub(/[ \t]+$/, "", lang)
            inside = 1
            start = NR
            n++
            out = dir "/" n ".block"
            printf "" > out
            kind = "other"
            name = "-"
            if (lang == "" || lang == "bash" || lang == "shell")
                refuse(NR, "a block fenced \"" lang "\": fence it sh (run) or console (not run)")
            else if (lang == "sh" && previous ~ /^<!-- not run:/)
                refuse(NR, "a sh block marked not run: fence it console")
            else if (lang == "sh")
                kind = "run"
            else if (lang == "console" && previous !~ /^<!-- not run: .+ -->$/)
                refuse(NR, "a console block without <!-- not run: REASON --> on the line before")
            else if (lang == "console")
                kind = "skip"
            if (match(previous, /^<!-- file: [^ ]+ -->$/)) {
                name = substr(previous, 12, length(previous) - 15)
                if (kind != "other" || name ~ /^\// || name ~ /(^|\/)\.\.(\/|$)/)
                    refuse(NR, "a file block must be no shell block, named inside the tree")
                kind = "file"
            }
            next
        }
        inside && /^```[ \t]*$/ {
            inside = 0
            close(out)
            printf "%d\t%d\t%s\t%s\n", n, start, kind, name > (dir "/index")
            previous = $0
            next
        }
        inside { print > out; next }
        { previous = $0 }
        END { if (inside) refuse(start, "a block that never ends") }
    ' "$KELVAX_ROOT/$page"
    if [ -f "$blocks/errors" ]; then
        while IFS=$'\t' read -r line message; do
            fail "$page" "$line" "$message"
        done <"$blocks/errors"
        continue
    fi
    # Links within the tree, relative to the page (addresses aside): the file, and the heading an
    # anchor names, as GitHub makes anchors of headings.
    grep -on '](\([^):]*\))' "$KELVAX_ROOT/$page" | while IFS=: read -r line link; do
        link=${link#](}
        link=${link%)}
        file=${link%%#*}
        target=$(dirname "$KELVAX_ROOT/$page")/$file
        [ -n "$file" ] || target=$KELVAX_ROOT/$page
        if [ ! -e "$target" ]; then
            echo "$line	a link to $file, which is not there"
        elif [ "$file" != "$link" ] && ! anchors "$target" | grep -qxF "${link#*#}"; then
            echo "$line	a link to $link, which no heading there makes"
        fi
    done >"$blocks/links" || true
    while IFS=$'\t' read -r line message; do fail "$page" "$line" "$message"; done <"$blocks/links"
    [ -f "$blocks/index" ] || continue

    copy="$work/copy/$page"
    mkdir -p "$copy"
    tar -C "$KELVAX_ROOT" --null -T "$work/files" -cf - | tar -C "$copy" -xf -
    ln -s "$build" "$copy/build"
    while IFS=$'\t' read -r n line kind name; do
        case $kind in
        file)
            mkdir -p "$(dirname "$copy/$name")"
            cp "$blocks/$n.block" "$copy/$name"
            ;;
        skip)
            not_run=$((not_run + 1))
            # The repository's own commands it names are there, runnable.
            while read -r word _; do
                case $word in
                scripts/* | bench/* | fuzz/* | php8/* | examples/*)
                    [ -x "$KELVAX_ROOT/$word" ] ||
                        fail "$page" "$line" "a block not run names $word, no program of the tree"
                    ;;
                esac
            done <"$blocks/$n.block"
            ;;
        run)
            ran=$((ran + 1))
            status=0
            (
                cd "$copy"
                for variable in $(compgen -e); do
                    case $variable in PORT_* | RECORDER_*) unset "$variable" ;; esac
                done
                PHP_INI_SCAN_DIR="$work/ini" timeout "$block_seconds" bash -e "$blocks/$n.block"
            ) >"$blocks/$n.output" 2>&1 </dev/null || status=$?
            if [ "$status" -eq 124 ]; then
                fail "$page" "$line" "the block took more than $block_seconds s:" \
                    "$blocks/$n.output"
            elif [ "$status" -ne 0 ]; then
                fail "$page" "$line" "the block failed with status $status:" "$blocks/$n.output"
            fi
            ;;
        esac
    done <"$blocks/index"
done

# The developers' guide's layout names every folder of the tree.
layout=docs/development.md
tr '\0' '\n' <"$work/files" | sed -n 's|^\./||; s|/.*||p' | sort -u | while read -r folder; do
    grep -q "^${folder//./\\.}/" "$KELVAX_ROOT/$layout" || echo "$folder"
done >"$work/unnamed"
while read -r folder; do
    fail "$layout" "$(grep -n '^## Layout' "$KELVAX_ROOT/$layout" | cut -d: -f1)" \
        "the layout does not name the folder $folder/"
done <"$work/unnamed"

echo "check_docs: ${#pages[@]} pages, $ran blocks run, $not_run not run (each says why)"
exit $failed
