#!/bin/sh
# Builds one module file and the boot stub object from two copies of the tree
# in different folders (one built inside its copy, one outside) and requires
# the two builds to give the same bytes: no recorded path may name a folder.
# usage: same_bytes_test.sh <source tree> <work folder> [module]
set -eu
src=$(cd "$1" && pwd)
work=$2
module=${3:-oxa_dsp}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Copies the tree without its build folders and version-control data.
copy_tree() {
    mkdir -p "$1"
    (cd "$src" && tar --exclude=./.git --exclude='./build*' --exclude="./${work#"$src"/}" -cf - .) |
        tar -C "$1" -xf -
}

# Configures only the arm64 half and builds only the two products. Debug
# information everywhere (RelWithDebInfo) gives every source its recorded paths.
build() {
    tree=$1 out=$2
    cmake -S "$tree" -B "$out" -G Ninja -DTAVRO_HALF=arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/toolchain_aarch64.cmake" \
        -DTAVRO_PACKER=/bin/false >"$out.configure.log" 2>&1 ||
        { cat "$out.configure.log"; return 1; }
    cmake --build "$out" -j3 --target "module_$module" stub_object >"$out.build.log" 2>&1 ||
        { cat "$out.build.log"; return 1; }
}

copy_tree "$work/a/tree"
copy_tree "$work/second_copy/of/the/tree"
build "$work/a/tree" "$work/a/tree/build" &
first=$!
build "$work/second_copy/of/the/tree" "$work/elsewhere" &
second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ] || { echo "a build failed"; exit 1; }

for product in "modules/$module.ko" stub/stub.o; do
    a=$work/a/tree/build/out/$product b=$work/elsewhere/out/$product
    if ! cmp "$a" "$b"; then
        echo "$product differs between the two folders"
        status=1
    fi
    for f in "$a" "$b"; do
        if grep -q -a -F -e "$work" "$f"; then
            echo "$f names its build folder"
            status=1
        fi
    done
done
if [ $status -ne 0 ]; then
    echo "both builds are left in $work"
    exit 1
fi
echo "$module.ko and stub.o are byte-identical"
rm -rf "$work"
