#!/usr/bin/env bash
# corpus.sh - builds the benchmark corpus from data that ships in Debian packages.
#
# Usage: bench/corpus.sh DIR full|quick|scaling
#
# Writes the corpus files into DIR and a manifest DIR/manifest.tsv with one line
# per file: name, kind (tar, text or binary), Debian package and version, and a
# description. The files are made only once: when DIR/manifest.tsv exists and was
# made by the same recipe, nothing is done. The packages named below must be
# installed (bench/run installs them).
#
# Every input is real data that this project did not write: two GNU tar archives
# of parts of the Linux 6.1 source tree, the large American English word list,
# and the GCC C++ compiler proper, a large real executable. The tar files keep
# their ".tar" names, so that the compressor takes them member by member.
#
# The scaling corpus (mode scaling, for bench/scaling.sh) holds inputs large
# enough to give every core blocks of the default size: the large tar of the
# full corpus, the same bytes under a name without ".tar" (a hard link, so that
# the compressor takes them as one plain file), and a large text: every text
# file of the kernel's Documentation/ tree, joined in name order.
set -euo pipefail

# Raise this when the recipe changes, so that cached corpora are rebuilt.
readonly RECIPE=3

dir=${1:?usage: corpus.sh DIR full|quick|scaling}
mode=${2:?usage: corpus.sh DIR full|quick|scaling}
case $mode in full|quick|scaling) ;; *) echo "corpus.sh: mode must be full, quick or scaling" >&2; exit 2 ;; esac

readonly KERNEL_ARCHIVE=/usr/src/linux-source-6.1.tar.xz
readonly KERNEL_TOP=linux-source-6.1
readonly WORD_LIST=/usr/share/dict/american-english-huge

manifest=$dir/manifest.tsv
if [[ -f $manifest && "$(head -n 1 "$manifest")" == "# recipe $RECIPE $mode" ]]; then
    exit 0
fi

package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }

for f in "$KERNEL_ARCHIVE" "$WORD_LIST"; do
    [[ -f $f ]] || { echo "corpus.sh: $f is missing (is its package installed?)" >&2; exit 1; }
done
cc1plus=$(g++ -print-prog-name=cc1plus)
[[ -x $cc1plus ]] || { echo "corpus.sh: cannot find cc1plus (is g++ installed?)" >&2; exit 1; }
cc1plus_package=$(dpkg-query -S "$(readlink -f "$cc1plus")" 2>/dev/null | head -n 1 | cut -d: -f1)
cc1plus_package=${cc1plus_package:-g++}

rm -rf "$dir"
mkdir -p "$dir"
tree=$dir/tree
mkdir -p "$tree"

# The kernel subtrees of each archive: the large one is the core of the kernel
# (file systems, headers, networking, scheduler and friends, memory management,
# library code); the small one is kernel/ and mm/ alone.
if [[ $mode == full ]]; then
    large_dirs=(fs include kernel mm net lib)
    small_dirs=(kernel mm)
elif [[ $mode == scaling ]]; then
    large_dirs=(fs include kernel mm net lib)
    small_dirs=(Documentation)
else
    large_dirs=()
    small_dirs=(mm)
fi

wanted=()
declare -A seen=()
for d in "${large_dirs[@]}" "${small_dirs[@]}"; do
    [[ -n ${seen[$d]:-} ]] || wanted+=("$KERNEL_TOP/$d")
    seen[$d]=1
done
echo "corpus: unpacking ${wanted[*]} from $KERNEL_ARCHIVE"
tar -xJf "$KERNEL_ARCHIVE" -C "$tree" "${wanted[@]}"

# Names are sorted and owners fixed, so the same package version always gives
# the same archive bytes.
make_tar() {
    local out=$1; shift
    local members=()
    for d in "$@"; do members+=("$KERNEL_TOP/$d"); done
    tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
        -cf "$out" -C "$tree" "${members[@]}"
}

join_comma() { local out=$1; shift; for x in "$@"; do out+=", $x"; done; echo "$out"; }

kernel_version=$(package_version linux-source-6.1)
{
    echo "# recipe $RECIPE $mode"
    if [[ $mode == full ]]; then
        make_tar "$dir/linux-core.tar" "${large_dirs[@]}"
        printf 'linux-core.tar\ttar\tlinux-source-6.1 %s\tGNU tar of %s of the Linux 6.1 source tree\n' \
            "$kernel_version" "$(join_comma "${large_dirs[@]}")"
        make_tar "$dir/linux-kernel-mm.tar" "${small_dirs[@]}"
        printf 'linux-kernel-mm.tar\ttar\tlinux-source-6.1 %s\tGNU tar of %s of the Linux 6.1 source tree\n' \
            "$kernel_version" "$(join_comma "${small_dirs[@]}")"
        cp "$WORD_LIST" "$dir/american-english-huge"
        printf 'american-english-huge\ttext\twamerican-huge %s\tword list, one word per line\n' \
            "$(package_version wamerican-huge)"
        cp "$cc1plus" "$dir/cc1plus"
        printf 'cc1plus\tbinary\t%s %s\tthe GCC C++ compiler proper, x86-64 ELF executable\n' \
            "$cc1plus_package" "$(package_version "$cc1plus_package")"
    elif [[ $mode == scaling ]]; then
        make_tar "$dir/linux-core.tar" "${large_dirs[@]}"
        printf 'linux-core.tar\ttar\tlinux-source-6.1 %s\tGNU tar of %s of the Linux 6.1 source tree\n' \
            "$kernel_version" "$(join_comma "${large_dirs[@]}")"
        ln "$dir/linux-core.tar" "$dir/linux-core.plain"
        printf 'linux-core.plain\tplain\tlinux-source-6.1 %s\tthe bytes of linux-core.tar under a name without ".tar"\n' \
            "$kernel_version"
        # Text files only (grep -I skips binary ones), joined in byte order of their names.
        (cd "$tree" && LC_ALL=C find "$KERNEL_TOP/Documentation" -type f -print0 | LC_ALL=C sort -z |
            xargs -0 grep -Il '' | tr '\n' '\0' | xargs -0 cat) > "$dir/linux-docs.txt"
        printf 'linux-docs.txt\ttext\tlinux-source-6.1 %s\tevery text file of Documentation/ in the Linux 6.1 source tree, joined in name order\n' \
            "$kernel_version"
    else
        make_tar "$dir/linux-mm.tar" "${small_dirs[@]}"
        printf 'linux-mm.tar\ttar\tlinux-source-6.1 %s\tGNU tar of %s of the Linux 6.1 source tree\n' \
            "$kernel_version" "$(join_comma "${small_dirs[@]}")"
        head -c 1048576 "$WORD_LIST" > "$dir/american-english-huge-1m"
        printf 'american-english-huge-1m\ttext\twamerican-huge %s\tfirst MiB of the word list\n' \
            "$(package_version wamerican-huge)"
        head -c 4194304 "$cc1plus" > "$dir/cc1plus-4m"
        printf 'cc1plus-4m\tbinary\t%s %s\tfirst 4 MiB of the GCC C++ compiler proper\n' \
            "$cc1plus_package" "$(package_version "$cc1plus_package")"
    fi
} > "$manifest.new"

rm -rf "$tree"
mv "$manifest.new" "$manifest"
echo "corpus: ready in $dir"
